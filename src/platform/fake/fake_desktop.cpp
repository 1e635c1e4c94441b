/*
 * Windows, the tray and the keyboard hook are kept in memory. Each window call records a word in
 * actions, in order, and the state change and unload also run the test's onResize and onUnload
 * hooks. The hook fake keeps the procedure and context that setHook was given. send passes an
 * event to that procedure, then runs afterProcedure, then runs the work queued through afterEvent.
 */
#include "platform/fake/fake_desktop.h"

namespace veltrax::platform::fake {

void FakeWindow::setState(WindowState value) {
    windowState = value;
    // Any state other than Minimized is logged as "normal".
    actions.push_back(value == WindowState::Minimized ? "minimized" : "normal");
    // The new state is stored before onResize runs, so a handler that calls state() sees it.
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
    // A nonzero failWith makes every install fail. The previous procedure, m_removed and installs
    // stay as they were.
    if (failWith != 0) {
        lastError = failWith;
        return 0;
    }
    m_procedure = procedure;
    m_context = context;
    m_removed = false;
    ++installs;
    // The handle is nonzero because 0 is the failure answer.
    return 0xBEEF;
}

bool FakeKeyboardHookApi::hookInPlace(std::uintptr_t /*handle*/, long& lastError) {
    ++checks;
    // Only removeBySystem sets m_removed and only setHook clears it. unhook leaves it alone, so a
    // check after unhook still answers true.
    if (m_removed) {
        lastError = 1404;  // ERROR_INVALID_HOOK_HANDLE
        return false;
    }
    return true;
}

void FakeKeyboardHookApi::removeBySystem() {
    m_procedure = nullptr;
    m_removed = true;
}

bool FakeKeyboardHookApi::send(KeyEvent event) {
    // After removeBySystem the procedure is null, so the event reaches nothing and is not
    // swallowed.
    const bool swallowed = m_procedure != nullptr && m_procedure(m_context, event);
    if (afterProcedure) {
        afterProcedure();
    }
    // Work queued through afterEvent during the procedure runs only after the procedure has
    // answered.
    m_work.run();
    return swallowed;
}

}  // namespace veltrax::platform::fake
