#pragma once

// The main window, the About window and the tray menu on plain Win32 controls
// and Common Controls 6. Every text comes from the inventory
// (shell/inventory.h), every place from win32_layout.h; the program's
// handlers are reached through WindowEvents.

#include <array>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/win32/win32_controls.h"
#include "platform/win32/win32_skin.h"
#include "platform/win32/win32_timer.h"
#include "shell/window_events.h"

namespace veltrax::platform::win32 {

// Window messages of our own.
inline constexpr unsigned kExitRequestMessage = 0x8000 + 0x51;  // WM_APP + 0x51

class Win32MainWindow final : public Window {
public:
    Win32MainWindow(WindowEvents& events, const Win32Skin& skin);
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    // Window
    std::uint32_t handle() const override;
    void setCaption(const std::string& caption) override;
    void applySkin() override;
    int top() const override;
    int left() const override;
    void setTop(int twips) override;
    void setLeft(int twips) override;
    WindowState state() const override;
    void setState(WindowState state) override;
    void show() override;
    void hide() override;
    void refresh() override;
    void setForeground() override;
    int setTopMost(bool topMost) override;
    void unload() override;
    bool scaleModeIsPixels() const override { return true; }
    double twipsPerPixelX() const override;
    void popupMenu() override;

    // The HWND.
    void* hwnd() const { return m_window; }
    bool unloaded() const { return m_unloaded; }
    // Runs the keyboard interface of the window (Tab between controls) for a
    // message taken from the queue; true when it was used up.
    bool dialogMessage(void* msg);
    // A control's HWND by its inventory name (tests, screenshots), or null.
    void* control(const std::string& name) const;
    // The tray menu (an HMENU).
    void* menu() const { return m_menu; }
    // Shows the window minimised without activating it (no notification area).
    void showMinimized();

    // The adapters the core works with.
    std::unique_ptr<Win32StatusBar> StatusBar1;
    std::unique_ptr<Win32Timer> Timer1;
    std::unique_ptr<Win32Timer> Timer2;
    std::unique_ptr<Win32Timer> KillFlashTimer;
    std::array<std::unique_ptr<Win32CheckBox>, 5> Checks;
    std::unique_ptr<Win32ComboBox> Combo1;
    std::unique_ptr<Win32TextBox> Text1;
    std::unique_ptr<Win32TextBox> Text2;
    std::unique_ptr<Win32TabStrip> TabStrip1;
    std::unique_ptr<Win32ListBox> lstBlockedUrls;
    std::unique_ptr<Win32ListBox> lstWhiteList;
    std::unique_ptr<Win32MenuItem> mnuEnable;
    std::unique_ptr<Win32MenuItem> mnuDisable;

private:
    struct Controls;
    struct ChildMaker;
    friend struct MainProcedure;
    std::intptr_t handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // The window and its parts, in the order they are made.
    void create();
    void createFrame();
    void makeTabs(const ChildMaker& child);
    void makeOptions(const ChildMaker& child);
    void makeLists(const ChildMaker& child);
    void makeStatusBar(const ChildMaker& child);
    void makeMenu();
    // The controls as the core sees them, wired to the events.
    void makeAdapters();
    void command(unsigned id, unsigned code);
    std::intptr_t notify(const void* header);
    void paint();
    bool isOwnWindowUnderCursor() const;
    bool toolbarKey(const void* msg);
    void beginUnload();

    WindowEvents& m_events;
    const Win32Skin& m_skin;
    void* m_window = nullptr;
    void* m_menu = nullptr;
    void* m_tooltips = nullptr;
    void* m_toolbarImages = nullptr;
    std::unique_ptr<Controls> m_controls;
    bool m_unloaded = false;
    bool m_destroying = false;
    // Minimised while hidden: told by the settings before the window shows.
    bool m_minimizedHidden = false;
};

// The About window: owned by the main window, so it always stands above it.
class Win32AboutWindow final : public AboutWindow {
public:
    Win32AboutWindow(WindowEvents& events, const Win32Skin& skin, const Win32MainWindow& owner);
    ~Win32AboutWindow() override;
    Win32AboutWindow(const Win32AboutWindow&) = delete;
    Win32AboutWindow& operator=(const Win32AboutWindow&) = delete;

    bool isLoaded() const override { return m_window != nullptr; }
    void load() override;
    void show() override;
    void close() override;
    void applySkin() override;
    void setVersionLabel(const std::string& text) override;
    std::string disclaimer() const override;
    void setDisclaimer(const std::string& text) override;
    void showHandCursor() override;

    void* hwnd() const { return m_window; }
    void* control(const std::string& name) const;
    bool dialogMessage(void* msg);

private:
    friend struct AboutProcedure;
    std::intptr_t handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    WindowEvents& m_events;
    const Win32Skin& m_skin;
    const Win32MainWindow& m_owner;
    void* m_window = nullptr;
    void* m_label = nullptr;
    void* m_text = nullptr;
    void* m_donate = nullptr;
    void* m_close = nullptr;
    void* m_tooltips = nullptr;
    void* m_picture = nullptr;
    bool m_handCursor = false;
};

// The donation picture (an HBITMAP of 110 by 23 pixels at 96 dots per inch),
// drawn by the program: no image file is shipped.
void* makeDonationPicture(const Win32Skin& skin);

// Registers the common controls the windows use (tab, bar, tooltip classes).
void initCommonControls();

}  // namespace veltrax::platform::win32
