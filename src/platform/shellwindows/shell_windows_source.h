#pragma once

// The browser's windows as the shell's window collection gives them: every
// element of the collection is a window; its document is an HTML page when it
// offers the HTML document interface, and it was opened by another page when
// the document's window has an opener object.

#include <functional>
#include <memory>
#include <string>

#include "platform/browser_windows.h"
#include "platform/shellwindows/automation.h"

namespace veltrax::platform::shellwindows {

class ShellWindowsSource final : public BrowserShell {
public:
    // Told once whenever the collection goes from walkable to not (or back),
    // with a sentence for the user; a walk that keeps failing says nothing more.
    using Report = std::function<void(const std::string& sentence)>;

    ShellWindowsSource(std::unique_ptr<Automation> automation, Report report);

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace veltrax::platform::shellwindows
