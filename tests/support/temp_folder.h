#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace veltrax::test {

// Paths are UTF-8 text in the program. std::filesystem::path reads a plain
// string in the system code page on Windows, so go through char8_t.
inline std::filesystem::path fsPath(const std::string& utf8) {
    return {std::u8string(utf8.begin(), utf8.end())};
}
inline std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// A fresh folder for one test, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder() {
#ifdef _WIN32
        // No mkdtemp here: a random name, created only if it is new.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("veltrax-test-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                m_path = candidate;
            }
        }
        if (m_path.empty()) {
            std::abort();
        }
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veltrax-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
#endif
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const {
        return m_path;
    }
    std::string file(const std::string& name) const {
        return utf8Path(m_path / fsPath(name));
    }

private:
    std::filesystem::path m_path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace veltrax::test
