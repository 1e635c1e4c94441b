#pragma once

// The program's two windows and its notification-area icon, as the core
// drives them. Operations may throw platform::Error.

#include <cstdint>
#include <deque>
#include <string>

namespace veltrax::platform {

enum class WindowState { Normal, Minimized };

class Window {
public:
    virtual ~Window() = default;

    virtual std::uint32_t handle() const = 0;
    virtual void setCaption(const std::string& caption) = 0;
    virtual void applySkin() = 0;
    // Edges in twips (1/1440 inch).
    virtual int top() const = 0;
    virtual int left() const = 0;
    virtual void setTop(int twips) = 0;
    virtual void setLeft(int twips) = 0;
    virtual WindowState state() const = 0;
    virtual void setState(WindowState state) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void refresh() = 0;
    virtual void setForeground() = 0;
    // The result of the platform call when making it top-most.
    virtual int setTopMost(bool topMost) = 0;
    // Closes the window; the main window's unload handling then runs.
    virtual void unload() = 0;
    // Mouse-move coordinates: pixels, or twips to divide by this.
    virtual bool scaleModeIsPixels() const = 0;
    virtual double twipsPerPixelX() const = 0;
    // Opens the tray menu at the mouse pointer.
    virtual void popupMenu() = 0;
};

// The images of the image list, by their index.
enum class TrayImage { Toolbar = 1, Enabled = 2, Disabled = 3, Kill = 4 };

enum class TrayMessage { Add = 0, Modify = 1, Delete = 2 };

// The notification-area record, filled completely for every call.
struct TrayIconData {
    std::uint32_t cbSize = 88;
    std::uint32_t hWnd = 0;
    std::uint32_t uID = 1;
    std::uint32_t uFlags = 7;
    std::uint32_t uCallbackMessage = 0x200;
    TrayImage image = TrayImage::Enabled;
    std::string szTip;
};

class Tray {
public:
    virtual ~Tray() = default;

    // The result is not looked at: a refused call leaves the icon as it was.
    virtual void notify(TrayMessage message, const TrayIconData& data) = 0;
    // Whether the desktop shows a notification area at all.
    virtual bool available() const = 0;
};

// The About window's widgets.
class AboutWindow {
public:
    virtual ~AboutWindow() = default;

    // Loaded: created and not yet closed.
    virtual bool isLoaded() const = 0;
    // Creates the window; its load handling then runs.
    virtual void load() = 0;
    // Shows it without making it modal.
    virtual void show() = 0;
    virtual void close() = 0;
    virtual void applySkin() = 0;
    virtual void setVersionLabel(const std::string& text) = 0;
    virtual std::string disclaimer() const = 0;
    virtual void setDisclaimer(const std::string& text) = 0;
    virtual void showHandCursor() = 0;
};

// A system-wide observer of key events.
struct KeyEvent {
    std::uint32_t vkCode = 0;
    std::uint32_t scanCode = 0;
    std::uint32_t flags = 0;  // 0x20: Alt is down
    std::uint32_t time = 0;
    std::uint32_t dwExtraInfo = 0;
};

inline constexpr std::uint32_t kAltDownFlag = 0x20;

class KeyboardHookApi {
public:
    virtual ~KeyboardHookApi() = default;

    // The procedure runs inside the system's delivery of the event and must
    // answer at once: true swallows the event. Whatever else the event calls
    // for it asks of afterEvent. Returns a handle, or 0 with the system's
    // error number in lastError.
    using Procedure = bool (*)(void* context, KeyEvent& event);
    virtual std::uintptr_t setHook(Procedure procedure, void* context, long& lastError) = 0;
    virtual void unhook(std::uintptr_t handle) = 0;

    // Asked from inside the procedure: runs work(context, note) from the
    // message loop once the system's call has returned. Work asked for
    // several events runs in the order asked.
    using Work = void (*)(void* context, std::uint32_t note);
    virtual void afterEvent(Work work, void* context, std::uint32_t note) = 0;

    // Whether the hook is still in place: the system may remove one without
    // a word (Windows removes a low-level hook whose procedure answered too
    // slowly). Finding out may install it afresh; the handle stays good. Gone,
    // it answers false with the system's error number in lastError; the hook
    // must then be set again.
    virtual bool hookInPlace(std::uintptr_t handle, long& lastError) = 0;
};

// Work that key events asked for, waiting for their system calls to return.
class KeyEventWork {
public:
    void add(KeyboardHookApi::Work work, void* context, std::uint32_t note) {
        m_pending.push_back({work, context, note});
    }
    // Runs what is waiting, oldest first, including work asked for meanwhile.
    // Each item leaves the queue before it runs, so a run inside one (a
    // handler that yields) goes on in the same order.
    void run() {
        while (!m_pending.empty()) {
            const Item item = m_pending.front();
            m_pending.pop_front();
            item.work(item.context, item.note);
        }
    }
    void clear() { m_pending.clear(); }

private:
    struct Item {
        KeyboardHookApi::Work work;
        void* context;
        std::uint32_t note;
    };
    std::deque<Item> m_pending;
};

}  // namespace veltrax::platform
