#include "platform/fake/fake_desktop.h"

namespace veltrax::platform::fake {

void FakeWindow::setState(WindowState value) {
    windowState = value;
    actions.push_back(value == WindowState::Minimized ? "minimized" : "normal");
    if (onResize) {
        onResize();
    }
}

void FakeWindow::show() {
    visible = true;
    actions.emplace_back("show");
}

void FakeWindow::hide() {
    visible = false;
    actions.emplace_back("hide");
}

void FakeWindow::setForeground() {
    actions.emplace_back("foreground");
}

int FakeWindow::setTopMost(bool value) {
    topMost = value;
    return value ? 1 : 0;
}

void FakeWindow::unload() {
    unloaded = true;
    if (onUnload) {
        onUnload();
    }
}

void FakeWindow::popupMenu() {
    actions.emplace_back("menu");
}

void FakeAboutWindow::load() {
    loaded = true;
    ++loads;
    text = designText;
    if (onLoad) {
        onLoad();
    }
}

std::uintptr_t FakeKeyboardHookApi::setHook(Procedure procedure, void* context, long& lastError) {
    if (failWith != 0) {
        lastError = failWith;
        return 0;
    }
    m_procedure = procedure;
    m_context = context;
    return 0xBEEF;
}

bool FakeKeyboardHookApi::send(KeyEvent event) {
    return m_procedure != nullptr && m_procedure(m_context, event);
}

}  // namespace veltrax::platform::fake
