#pragma once

// The files of the platform the tests run on.

#ifdef _WIN32
#include "platform/win32/win32_files.h"
#else
#include "platform/posix/posix_files.h"
#endif

#include <string>

namespace veltrax::test {

#ifdef _WIN32
using PlatformFiles = platform::win32::Win32Files;
#else
using PlatformFiles = platform::posix::PosixFiles;
#endif

// A file the program wrote, read back as the program's text: on Windows its
// files are in the system code page. Empty when it cannot be read.
inline std::string readText(const std::string& path) {
    PlatformFiles files;
    std::string text;
    if (!files.readAll(path, text)) {
        return {};
    }
    return text;
}

}  // namespace veltrax::test
