#pragma once

#include <string>

namespace veltrax::platform::win32 {

// Plays wave files with sndPlaySoundA. That call answers true even for a
// missing file, so the file is checked first and a missing one is not tried.
class Win32Sound {
public:
    using PlayCall = int(__stdcall*)(const char* path, unsigned flags);

    explicit Win32Sound(PlayCall call = nullptr);

    // flags: the runtime's kSoundAsync and kSoundNoDefault, which are the
    // system's SND_ASYNC and SND_NODEFAULT. False when nothing was started.
    bool play(const std::string& path, unsigned flags);

private:
    PlayCall m_play;
};

}  // namespace veltrax::platform::win32
