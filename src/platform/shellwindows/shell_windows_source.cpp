#include "platform/shellwindows/shell_windows_source.h"

#include <limits>
#include <utility>

namespace veltrax::platform::shellwindows {

struct ShellWindowsSource::Shared {
    std::unique_ptr<Automation> automation;
    Report report;
    // What the user was last told; a state is told once, not at every pass.
    std::string lastReport;

    void tell(const std::string& sentence) {
        if (sentence != lastReport) {
            lastReport = sentence;
            if (report && !sentence.empty()) {
                report(sentence);
            }
        }
    }
};

namespace {

using SharedPtr = std::shared_ptr<ShellWindowsSource::Shared>;

Failure sourceFailure(std::string description) {
    return {-2147467259, std::move(description), "ShellWindows"};
}

class Document final : public BrowserDocument {
public:
    explicit Document(std::unique_ptr<AutomationObject> object) : m_object(std::move(object)) {}

    Result<bool> isHtml() override { return m_object->isHtmlDocument(); }

    // The opener of the document's window: an object when another page opened it.
    Result<bool> hasOpener() override {
        auto window = m_object->property("parentWindow");
        if (!window) {
            return window.failure();
        }
        if (*window == nullptr) {
            // A document without a window has nothing to ask for its opener.
            return sourceFailure("the document has no window");
        }
        auto opener = (*window)->property("opener");
        if (!opener) {
            return opener.failure();
        }
        return *opener != nullptr;
    }

private:
    std::unique_ptr<AutomationObject> m_object;
};

class Window final : public BrowserWindow {
public:
    explicit Window(std::unique_ptr<AutomationBrowser> browser) : m_browser(std::move(browser)) {}

    Result<std::unique_ptr<BrowserDocument>> document() override {
        auto object = m_browser->document();
        if (!object) {
            return object.failure();
        }
        if (*object == nullptr) {
            return std::unique_ptr<BrowserDocument>();
        }
        return std::unique_ptr<BrowserDocument>(std::make_unique<Document>(std::move(*object)));
    }
    Result<std::string> locationUrl() override { return m_browser->locationUrl(); }
    Result<std::string> locationName() override { return m_browser->locationName(); }
    Result<WindowHandle> hwnd() override {
        auto handle = m_browser->hwnd();
        if (!handle) {
            return handle.failure();
        }
        // Top-level handles fit in 32 bits; anything else cannot be compared.
        if (*handle == 0 || *handle > std::numeric_limits<WindowHandle>::max()) {
            return sourceFailure("the window has no usable handle");
        }
        return static_cast<WindowHandle>(*handle);
    }
    Result<std::string> statusText() override { return m_browser->statusText(); }
    Result<void> stop() override { return m_browser->stop(); }
    Result<void> quit() override { return m_browser->quit(); }

private:
    std::unique_ptr<AutomationBrowser> m_browser;
};

class Collection final : public BrowserWindows {
public:
    Collection(SharedPtr shared, std::unique_ptr<AutomationCollection> collection)
        : m_shared(std::move(shared)), m_collection(std::move(collection)) {}

    Result<WindowList> walk() override {
        auto items = m_collection->items();
        if (!items) {
            m_shared->tell("Veltrax - ShellWindows: the browser's windows cannot be listed (" +
                           items.failure().description + "); no pop-up is closed");
            return items.failure();
        }
        m_shared->tell("Veltrax - ShellWindows: watching the browser's windows");
        WindowList windows;
        windows.reserve(items->size());
        for (auto& item : *items) {
            if (item != nullptr) {
                windows.push_back(std::make_unique<Window>(std::move(item)));
            }
        }
        return windows;
    }

private:
    SharedPtr m_shared;
    std::unique_ptr<AutomationCollection> m_collection;
};

}  // namespace

ShellWindowsSource::ShellWindowsSource(std::unique_ptr<Automation> automation, Report report)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->automation = std::move(automation);
    m_shared->report = std::move(report);
}

Result<std::unique_ptr<BrowserWindows>> ShellWindowsSource::createCollection() {
    auto created = m_shared->automation->createShellWindows();
    if (!created) {
        m_shared->tell(
            "Veltrax - ShellWindows: the browser's window collection cannot be created (" +
            created.failure().description + ")");
        return created.failure();
    }
    return std::unique_ptr<BrowserWindows>(
        std::make_unique<Collection>(m_shared, std::move(*created)));
}

}  // namespace veltrax::platform::shellwindows
