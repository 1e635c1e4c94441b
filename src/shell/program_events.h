#pragma once

// What the windows and the browser report, routed to the program's handlers.
// Each view (Qt, Win32) turns its own events into these calls, so which
// handler answers which event, and that nothing but the unload's own steps
// run once the unload has begun, is decided here once.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/browser_windows.h"
#include "shell/main_window.h"
#include "shell/program.h"

namespace veltrax {

class ProgramEvents final : public platform::BrowserEvents {
public:
    // tellUser shows a line about the browser link where the user sees it
    // (stderr); the log gets it too.
    ProgramEvents(Program& program, std::function<void(const std::string&)> tellUser)
        : m_program(program), m_tellUser(std::move(tellUser)) {}

    // Controls of the main window; index 0 to 4 is Check1 to Check5.
    void checkClicked(int index);
    void hotKeyChosen();
    void exclusionsEdited();
    void scanTick();
    void hotKeyTick();
    void flashTick();
    void panelClicked(int panel);
    void toolbarClicked();
    void tabClicked();
    void blockedDoubleClicked();
    void whitelistDoubleClicked();
    void resized();
    // The tray icon's mouse message, or a mouse move that carries one.
    void trayMessage(int message);
    void mouseMove(int button, int shift, double x, double y);
    // The tray menu. Exit is taken at any time: asked again during the
    // unload, it closes the boxes the unload may wait on.
    void menuOptions();
    void menuEnable();
    void menuDisable();
    void menuAbout();
    void menuExit();
    // The About window. Its loading and closing are part of the unload too.
    void aboutLoaded();
    void aboutClose();
    void aboutDonate();
    void aboutDonateHover();

    // BrowserEvents: a pass at once, and the state of the link.
    void windowsChanged() override;
    void linkChanged(const platform::BrowserLink& link) override;

private:
    // Runs a handler of the core unless the unload has begun.
    // The window source then learns of any change of the popup policy.
    template <class Handler>
    void handle(Handler&& handler) {
        if (handlesEvents(m_program)) {
            handler(m_program);
            publishPolicy();
        }
    }
    void publishPolicy();

    Program& m_program;
    std::function<void(const std::string&)> m_tellUser;
};

// Connects the main window's controls that report through callbacks
// (onClick, onEdit, onTick) to `events`; nullptr disconnects them, as a view
// must before the program goes. Every view's window names these controls as
// the inventory does.
template <class MainWindowView>
void connectControls(MainWindowView& window, ProgramEvents* events) {
    auto to = [events](void (ProgramEvents::*event)()) -> std::function<void()> {
        if (events == nullptr) {
            return nullptr;
        }
        return [events, event] { (events->*event)(); };
    };
    for (int i = 0; i < 5; ++i) {
        window.Checks[static_cast<std::size_t>(i)]->onClick =
            events == nullptr ? std::function<void()>() : [events, i] { events->checkClicked(i); };
    }
    window.Combo1->onClick = to(&ProgramEvents::hotKeyChosen);
    window.Text2->onEdit = to(&ProgramEvents::exclusionsEdited);
    window.Timer1->onTick = to(&ProgramEvents::scanTick);
    window.Timer2->onTick = to(&ProgramEvents::hotKeyTick);
    window.KillFlashTimer->onTick = to(&ProgramEvents::flashTick);
}

}  // namespace veltrax
