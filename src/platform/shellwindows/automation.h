#pragma once

// The browser's automation objects, as thin as the shell's window walk needs
// them: the collection of open browser windows, each window's properties and
// operations, and the document objects read by name. The Windows program
// implements these over COM; tests implement them in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace veltrax::platform::shellwindows {

// An object reached through automation (a document, a window of a document).
class AutomationObject {
public:
    virtual ~AutomationObject() = default;

    // Whether the object offers the HTML document interface.
    virtual Result<bool> isHtmlDocument() = 0;
    // A property read by name at run time. Null when the property holds no
    // object (empty, null, or a value that is not an object).
    virtual Result<std::unique_ptr<AutomationObject>> property(const std::string& name) = 0;
};

// One browser window of the collection.
class AutomationBrowser {
public:
    virtual ~AutomationBrowser() = default;

    // The page shown; null when the window shows none.
    virtual Result<std::unique_ptr<AutomationObject>> document() = 0;
    virtual Result<std::string> locationUrl() = 0;
    virtual Result<std::string> locationName() = 0;
    // The top-level window's handle as the browser reports it (0 when it has none).
    virtual Result<std::uint64_t> hwnd() = 0;
    virtual Result<std::string> statusText() = 0;
    virtual Result<void> stop() = 0;
    virtual Result<void> quit() = 0;
};

using AutomationBrowsers = std::vector<std::unique_ptr<AutomationBrowser>>;

// The live collection of open browser windows.
class AutomationCollection {
public:
    virtual ~AutomationCollection() = default;

    // The windows open now, in the collection's order. Elements that are not
    // browser windows are left out.
    virtual Result<AutomationBrowsers> items() = 0;
};

class Automation {
public:
    virtual ~Automation() = default;

    virtual Result<std::unique_ptr<AutomationCollection>> createShellWindows() = 0;
};

}  // namespace veltrax::platform::shellwindows
