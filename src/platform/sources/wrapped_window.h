#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/browser_windows.h"

namespace veltrax::platform {

// A window that answers as another one does: a wrapper changes only what it
// must.
class WrappedWindow : public BrowserWindow {
public:
    explicit WrappedWindow(std::unique_ptr<BrowserWindow> inner) : m_inner(std::move(inner)) {}

    Result<std::unique_ptr<BrowserDocument>> document() override { return m_inner->document(); }
    Result<std::string> locationUrl() override { return m_inner->locationUrl(); }
    Result<std::string> locationName() override { return m_inner->locationName(); }
    Result<WindowHandle> hwnd() override { return m_inner->hwnd(); }
    Result<std::string> statusText() override { return m_inner->statusText(); }
    Result<void> stop() override { return m_inner->stop(); }
    Result<void> quit() override { return m_inner->quit(); }
    bool openedByUser() const override { return m_inner->openedByUser(); }

private:
    std::unique_ptr<BrowserWindow> m_inner;
};

}  // namespace veltrax::platform
