#pragma once

// Loads a scripted browsing session from JSON:
// {"windows":[{"hwnd":101,"url":"http://a.test/","title":"A","html":true,
//   "opener":false,"status":"","open_ms":0,"close_ms":null,"fail":[]}]}

#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/script/scripted_browser.h"

namespace veltrax::platform::script {

// Reads the script's windows into the browser. Fails with a message naming
// the window and the field that are wrong.
Result<void> loadScript(const std::string& json, ScriptedBrowser& browser);
Result<void> loadScriptFile(const std::string& path, ScriptedBrowser& browser);

}  // namespace veltrax::platform::script
