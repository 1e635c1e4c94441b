#pragma once

#include <string>

struct ca_context;

namespace veltrax::platform::canberra {

// Plays wave files through the desktop's sound service without waiting.
class CanberraSound {
public:
    CanberraSound();
    ~CanberraSound();
    CanberraSound(const CanberraSound&) = delete;
    CanberraSound& operator=(const CanberraSound&) = delete;

    // Nothing plays for a missing file; libcanberra itself cannot tell a
    // missing file from a missing sound device, so the file is checked first.
    void play(const std::string& path);

private:
    ca_context* m_context = nullptr;
    unsigned m_nextId = 1;
};

}  // namespace veltrax::platform::canberra
