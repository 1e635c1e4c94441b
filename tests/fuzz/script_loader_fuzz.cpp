// Feeds arbitrary bytes to the scripted-session loader. Whatever the input, it
// loads or fails with a reason, without crashing; a script it accepts gives
// each of its windows once, under a non-zero handle of its own, with what the
// script says about it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/script/script_loader.h"

namespace {

using veltrax::platform::script::ScriptedWindow;
using Json = nlohmann::json;

std::string textOr(const Json& entry, const char* name, const std::string& fallback) {
    const auto it = entry.find(name);
    return it == entry.end() ? fallback : it->get<std::string>();
}
bool flagOr(const Json& entry, const char* name, bool fallback) {
    const auto it = entry.find(name);
    return it == entry.end() ? fallback : it->get<bool>();
}

bool sameAsScripted(const Json& entry, const ScriptedWindow& window) {
    const auto closes = entry.find("close_ms");
    const auto opens = entry.find("open_ms");
    return window.url == textOr(entry, "url", "") && window.title == textOr(entry, "title", "") &&
           window.status == textOr(entry, "status", "") &&
           window.html == flagOr(entry, "html", true) &&
           window.opener == flagOr(entry, "opener", false) &&
           window.openMs ==
               (opens == entry.end() || opens->is_null() ? 0 : opens->get<std::int64_t>()) &&
           window.closeMs.has_value() == (closes != entry.end() && !closes->is_null()) &&
           window.fail.size() <= entry.value("fail", Json::array()).size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    veltrax::platform::script::ScriptedBrowser browser;
    const auto loaded = veltrax::platform::script::loadScript(input, browser);
    if (!loaded) {
        if (loaded.failure().description.empty()) {
            __builtin_trap();  // a refusal always says why
        }
        return 0;
    }
    const Json script = Json::parse(input);
    std::set<std::uint64_t> handles;
    for (const auto& entry : script.at("windows")) {
        const auto hwnd = entry.at("hwnd").get<std::uint64_t>();
        const ScriptedWindow* window =
            browser.find(static_cast<veltrax::platform::WindowHandle>(hwnd));
        if (hwnd == 0 || window == nullptr || window->hwnd != hwnd ||
            !handles.insert(hwnd).second || !sameAsScripted(entry, *window)) {
            __builtin_trap();
        }
    }
    return 0;
}
