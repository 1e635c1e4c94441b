#pragma once

// What the windows and the browser report, routed to the program's handlers.
// Each view (Qt, Win32) turns its own events into WindowEvents calls, so which
// handler answers which event, and that nothing but the unload's own steps
// run once the unload has begun, is decided here once.

#include <functional>
#include <string>

#include "platform/browser_windows.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/window_events.h"

namespace veltrax {

class ProgramEvents final : public WindowEvents, public platform::BrowserEvents {
public:
    // Shows a line about the browser link where the user sees it (stderr);
    // the log gets it too.
    using TellUser = std::function<void(const std::string&)>;

    ProgramEvents(Program& program, TellUser tellUser)
        : m_program(&program), m_tellUser(std::move(tellUser)) {}
    // Reaches no program until attach(): the windows, which report here, are
    // made before the program they serve.
    explicit ProgramEvents(TellUser tellUser) : m_tellUser(std::move(tellUser)) {}

    // From now on the events reach `program`; nullptr: nothing reaches a
    // program any more (before it goes).
    void attach(Program* program) { m_program = program; }
    // Runs once the unload has stored everything.
    void setAfterUnload(std::function<void()> afterUnload) {
        m_afterUnload = std::move(afterUnload);
    }

    // WindowEvents. Exit is taken at any time: asked again during the unload,
    // it closes the boxes the unload may wait on. The About window's loading
    // and closing are part of the unload too.
    void checkClicked(int index) override;
    void hotKeyChosen() override;
    void exclusionsEdited() override;
    void toolbarClicked() override;
    void tabClicked() override;
    void blockedDoubleClicked() override;
    void whitelistDoubleClicked() override;
    void panelClicked(int panel) override;
    void scanTick() override;
    void hotKeyTick() override;
    void flashTick() override;
    void resized() override;
    void trayMessage(int message) override;
    void mouseMove(int button, int shift, double x, double y) override;
    void menuOptions() override;
    void menuEnable() override;
    void menuDisable() override;
    void menuAbout() override;
    void menuExit() override;
    void unloading() override;
    void sessionEnding() override;
    void exitRequested() override;
    void aboutLoaded() override;
    void aboutClose() override;
    void aboutDonate() override;
    void aboutDonateHover() override;

    // BrowserEvents: a pass at once, the state of the link, and a snapshot of
    // the windows a browser showed when it linked.
    void windowsChanged() override;
    void linkChanged(const platform::BrowserLink& link) override;
    void browserJoined() override;
    void userAsked(const platform::BrowserRequest& request) override;

private:
    // Runs a handler of the core unless the unload has begun.
    // The window source then learns of any change of the popup policy.
    template <class Handler>
    void handle(Handler&& handler) {
        if (m_program != nullptr && handlesEvents(*m_program)) {
            handler(*m_program);
            publishPolicy();
        }
    }
    // Runs a handler of the core whatever the program's state: the unload and
    // what it closes.
    template <class Handler>
    void always(Handler&& handler) {
        if (m_program != nullptr) {
            handler(*m_program);
        }
    }
    void publishPolicy();

    Program* m_program = nullptr;
    TellUser m_tellUser;
    std::function<void()> m_afterUnload;
};

}  // namespace veltrax
