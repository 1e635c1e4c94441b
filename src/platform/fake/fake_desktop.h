#pragma once

// The windows, the tray and the keyboard hook in memory.

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace veltrax::platform::fake {

class FakeWindow final : public Window {
public:
    std::uint32_t handle() const override { return hwnd; }
    void setCaption(const std::string& text) override { caption = text; }
    void applySkin() override { ++skinned; }
    int top() const override { return topTwips; }
    int left() const override { return leftTwips; }
    void setTop(int twips) override { topTwips = twips; }
    void setLeft(int twips) override { leftTwips = twips; }
    WindowState state() const override { return windowState; }
    void setState(WindowState value) override;
    void show() override;
    void hide() override;
    void refresh() override { ++refreshes; }
    void setForeground() override;
    int setTopMost(bool value) override;
    void unload() override;
    bool scaleModeIsPixels() const override { return pixels; }
    double twipsPerPixelX() const override { return 15.0; }
    void popupMenu() override;

    std::uint32_t hwnd = 0x1234;
    std::string caption = "VeltraxXP-Free";
    int skinned = 0;
    int topTwips = 1200;
    int leftTwips = 2400;
    WindowState windowState = WindowState::Normal;
    bool visible = false;
    bool topMost = false;
    bool pixels = false;
    bool unloaded = false;
    int refreshes = 0;
    // What the window did, in order: "show", "hide", "foreground", "menu", "normal", "minimized".
    std::vector<std::string> actions;
    // Raised by setState, as the window's resize handling.
    std::function<void()> onResize;
    // Raised by unload, as the window's unload handling.
    std::function<void()> onUnload;
};

class FakeTray final : public Tray {
public:
    struct Call {
        TrayMessage message;
        TrayIconData data;
    };

    void notify(TrayMessage message, const TrayIconData& data) override {
        calls.push_back({message, data});
        if (onNotify) {
            onNotify(message);
        }
    }
    bool available() const override { return present; }

    const TrayIconData& last() const { return calls.back().data; }

    std::vector<Call> calls;
    bool present = true;
    // Runs after each call is recorded.
    std::function<void(TrayMessage)> onNotify;
};

class FakeAboutWindow final : public AboutWindow {
public:
    bool isLoaded() const override { return loaded; }
    void load() override;
    void show() override { ++shows; }
    void close() override { loaded = false; }
    void applySkin() override { ++skinned; }
    void setVersionLabel(const std::string& label) override { versionLabel = label; }
    std::string disclaimer() const override { return text; }
    void setDisclaimer(const std::string& value) override { text = value; }
    void showHandCursor() override { handCursor = true; }

    // The design text, restored at every load as a new window would have it.
    std::string designText;
    std::function<void()> onLoad;
    bool loaded = false;
    int loads = 0;
    int shows = 0;
    int skinned = 0;
    std::string versionLabel;
    std::string text;
    bool handCursor = false;
};

class FakeKeyboardHookApi final : public KeyboardHookApi {
public:
    std::uintptr_t setHook(Procedure procedure, void* context, long& lastError) override;
    void unhook(std::uintptr_t handle) override { unhooked.push_back(handle); }
    void afterEvent(Work work, void* context, std::uint32_t note) override {
        m_work.add(work, context, note);
    }
    bool hookInPlace(std::uintptr_t handle, long& lastError) override;

    // Delivers an event as the system would, then runs the work it asked
    // for, as the message loop would next; true when it was swallowed.
    bool send(KeyEvent event);
    // The system drops the hook without a word: events no longer reach it.
    void removeBySystem();

    long failWith = 0;
    std::vector<std::uintptr_t> unhooked;
    int installs = 0;
    int checks = 0;
    // Runs when the procedure has answered, before the work it asked for.
    std::function<void()> afterProcedure;

private:
    Procedure m_procedure = nullptr;
    void* m_context = nullptr;
    bool m_removed = false;
    KeyEventWork m_work;
};

}  // namespace veltrax::platform::fake
