/*
 * Turns a JSON text into scripted windows and adds them to a ScriptedBrowser, stopping at the
 * first wrong entry or field with a failure that names it. loadScript parses the text without
 * exceptions and checks for a top-level "windows" array. For each entry it fills a fresh
 * ScriptedWindow through readHandle, then readPage, readTimes and readFailures. The set of handles
 * seen is shared across entries, so a handle used twice is rejected, and windows read before a
 * failure stay added to the browser. loadScriptFile reads the file with C stdio and puts the path
 * in front of any failure from loadScript.
 */
#include "platform/script/script_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace veltrax::platform::script {
namespace {

using Json = nlohmann::json;

// All loader failures share code -1 and the "Script" source, so only the description tells one
// problem from another.
Failure scriptFailure(const std::string& description) {
    return {-1, description, "Script"};
}

// The window's handle: a whole number from 1 up, used by no window before it.
Result<void> readHandle(const Json& entry, const std::string& where, std::set<WindowHandle>& seen,
                        ScriptedWindow& window) {
    // is_number_unsigned rejects negatives, fractions and text alike. The upper bound is tested
    // before the narrowing get below, which could otherwise wrap a too-large number into a
    // valid-looking handle.
    const auto hwnd = entry.find("hwnd");
    if (hwnd == entry.end() || !hwnd->is_number_unsigned() || hwnd->get<std::uint64_t>() == 0 ||
        hwnd->get<std::uint64_t>() > std::numeric_limits<WindowHandle>::max()) {
        return scriptFailure(where + ": \"hwnd\" must be a whole number from 1 to 4294967295");
    }
    window.hwnd = hwnd->get<WindowHandle>();
    // insert reports false in .second for a handle already taken by an earlier entry. The set
    // lives for the whole script, so a duplicate between any two entries is caught.
    if (!seen.insert(window.hwnd).second) {
        return scriptFailure(where + ": handle " + std::to_string(window.hwnd) + " is used twice");
    }
    return {};
}

// What the window shows: texts and flags, each optional.
Result<void> readPage(const Json& entry, const std::string& where, ScriptedWindow& window) {
    // An absent field keeps the ScriptedWindow default (empty texts, html true, opener false). A
    // present field must have the exact JSON type, so "html": 1 fails.
    const auto text = [&](const char* name, std::string& out) -> Result<void> {
        if (auto it = entry.find(name); it != entry.end()) {
            if (!it->is_string()) {
                return scriptFailure(where + ": \"" + name + "\" must be text");
            }
            out = it->get<std::string>();
        }
        return {};
    };
    const auto flag = [&](const char* name, bool& out) -> Result<void> {
        if (auto it = entry.find(name); it != entry.end()) {
            if (!it->is_boolean()) {
                return scriptFailure(where + ": \"" + name + "\" must be true or false");
            }
            out = it->get<bool>();
        }
        return {};
    };
    // A braced list evaluates its elements left to right before the loop runs, so every present
    // field is assigned even after a wrong one. Only the first failure in list order is returned:
    // a bad "url" is reported over a bad "html".
    for (auto result :
         {text("url", window.url), text("title", window.title), text("status", window.status),
          flag("html", window.html), flag("opener", window.opener)}) {
        if (!result) {
            return result;
        }
    }
    return {};
}

// When the window opens and closes, in milliseconds from the start.
Result<void> readTimes(const Json& entry, const std::string& where, ScriptedWindow& window) {
    // An absent or null open_ms keeps 0, which means open from the start. A value such as 1.5 or
    // "10" fails is_number_integer.
    if (auto it = entry.find("open_ms"); it != entry.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
            return scriptFailure(where + ": \"open_ms\" must be a whole number of milliseconds");
        }
        window.openMs = it->get<std::int64_t>();
    }
    // An absent or null close_ms leaves closeMs empty, so the window never closes by time.
    // close_ms is not compared with open_ms, and a window whose close_ms is at or below its
    // open_ms is never open.
    if (auto it = entry.find("close_ms"); it != entry.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
            return scriptFailure(where +
                                 ": \"close_ms\" must be a whole number of milliseconds or null");
        }
        window.closeMs = it->get<std::int64_t>();
    }
    return {};
}

// The operations the window fails.
Result<void> readFailures(const Json& entry, const std::string& where, ScriptedWindow& window) {
    const auto it = entry.find("fail");
    if (it == entry.end()) {
        return {};
    }
    if (!it->is_array()) {
        return scriptFailure(where + ": \"fail\" must be a list of operation names");
    }
    for (const auto& name : *it) {
        // A non-string element also becomes nullopt, so both cases share one message. dump() shows
        // the element as JSON, e.g. 7 or "stp" with its quotes.
        auto operation =
            name.is_string() ? windowOperationFromName(name.get<std::string>()) : std::nullopt;
        if (!operation) {
            return scriptFailure(where + ": \"fail\" names an unknown operation " + name.dump() +
                                 " (document, html, opener, url, title, hwnd, status, stop, quit)");
        }
        window.fail.insert(*operation);
    }
    return {};
}

}  // namespace

Result<void> loadScript(const std::string& json, ScriptedBrowser& browser) {
    // With false as the third argument, parse returns a discarded value instead of throwing on
    // malformed JSON.
    const Json script = Json::parse(json, nullptr, false);
    if (script.is_discarded()) {
        return scriptFailure("the script is not valid JSON");
    }
    if (!script.is_object() || !script.contains("windows") || !script["windows"].is_array()) {
        return scriptFailure("the script needs a \"windows\" list");
    }
    std::set<WindowHandle> seen;
    // Entries are numbered from 0 in messages, so the third entry is reported as "window 2".
    int index = 0;
    for (const auto& entry : script["windows"]) {
        const std::string where = "window " + std::to_string(index++);
        if (!entry.is_object()) {
            return scriptFailure(where + " is not an object");
        }
        ScriptedWindow window;
        if (auto read = readHandle(entry, where, seen, window); !read) {
            return read;
        }
        // The handle is read on its own because only it needs the shared set. The other readers
        // share one signature and run in this order through function pointers.
        for (auto* read : {readPage, readTimes, readFailures}) {
            if (auto result = read(entry, where, window); !result) {
                return result;
            }
        }
        // Only a fully read window is added.
        browser.add(std::move(window));
    }
    return {};
}

Result<void> loadScriptFile(const std::string& path, ScriptedBrowser& browser) {
    // Plain reads: a folder or an unreadable file is a failure to report, not
    // an exception from a stream.
    const auto cannotRead = [&path](int error) {
        return scriptFailure("cannot read the script " + path + ": " + std::strerror(error));
    };
    // errno is cleared so that, after a read error, it shows whether the library set a cause.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return cannotRead(errno);
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    // fread returns 0 both at end of file and on error, and ferror below tells the two apart.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    // When the stream reports an error but errno stayed 0, EIO is used so the message always names
    // a cause.
    const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (error != 0) {
        return cannotRead(error);
    }
    auto loaded = loadScript(text, browser);
    if (!loaded) {
        // The path goes in front of the loader's text, e.g. "s.json: window 0: handle 5 is used
        // twice".
        return scriptFailure(path + ": " + loaded.failure().description);
    }
    return {};
}

}  // namespace veltrax::platform::script
