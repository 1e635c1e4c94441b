#include "platform/win32/win32_sound.h"

#include <windows.h>

#include <mmsystem.h>

#include "platform/runtime.h"
#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {

static_assert(kSoundAsync == SND_ASYNC && kSoundNoDefault == SND_NODEFAULT);

namespace {

int __stdcall systemPlay(const char* path, unsigned flags) {
    return sndPlaySoundA(path, flags);
}

// The path as the 8-bit call can take it: in the system code page, or the
// file's short name when the code page lacks one of its characters.
std::string eightBitPath(const std::wstring& wide, const std::string& utf8) {
    std::string text = toSystemCodePage(utf8);
    if (fromSystemCodePage(text) == utf8) {
        return text;
    }
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD length =
        GetShortPathNameW(wide.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size()) {
        return text;
    }
    shortPath.resize(length);
    return toSystemCodePage(narrow(shortPath));
}

}  // namespace

Win32Sound::Win32Sound(PlayCall call) : m_play(call != nullptr ? call : systemPlay) {}

bool Win32Sound::play(const std::string& path, unsigned flags) {
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    return m_play(eightBitPath(wide, path).c_str(), flags) != 0;
}

}  // namespace veltrax::platform::win32
