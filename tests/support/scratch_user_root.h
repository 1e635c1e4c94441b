#pragma once

// The user's registry root moved to a fresh key of its own for as long as
// this lives, so that a test starts empty and leaves nothing behind.

#include <windows.h>

#include <string>

namespace veltrax::test {

class ScratchUserRoot {
public:
    ScratchUserRoot() {
        static int count = 0;
        m_path = "Software\\VeltraxTests\\" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++count);
        RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &m_root, nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, m_root);
    }
    ~ScratchUserRoot() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_root);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
    }
    ScratchUserRoot(const ScratchUserRoot&) = delete;
    ScratchUserRoot& operator=(const ScratchUserRoot&) = delete;

private:
    std::string m_path;
    HKEY m_root = nullptr;
};

}  // namespace veltrax::test
