#include "platform/win32/win32_app.h"

#include "platform/win32/guarded.h"
#include "platform/win32/win32_paths.h"

namespace veltrax::platform::win32 {

Locations defaultLocations(Runtime& runtime) {
    return {logFilePath(), whitelistPath(runtime.programFolder())};
}

Win32App::Win32App(std::unique_ptr<BrowserShell> browser, KeyboardHookApi& keyboard,
                   const Locations& locations, Win32Runtime& runtime)
    : ProgramHost({runtime, files, registry, keyboard, locations.logFile, locations.whitelistFile},
                  std::move(browser), [&runtime](WindowEvents& events) {
                      return std::make_unique<Win32Face>(events, runtime);
                  }) {
    // A fault that escapes a handler is written as an error record.
    setEscapeReport([this](const std::string& where, const Failure& failure) {
        log().WriteLog(errorRecord(failure, "EXE Context: " + where) + "---\r\n", 0);
    });
}

Win32App::~Win32App() {
    setEscapeReport(nullptr);
}

}  // namespace veltrax::platform::win32
