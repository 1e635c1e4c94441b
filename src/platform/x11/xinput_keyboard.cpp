#include "platform/x11/xinput_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <optional>

namespace veltrax::platform::x11 {
namespace {

unsigned long keysymOf(Display* display, int keycode) {
    return XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
}

bool isDown(const char (&keys)[32], int code) {
    return code >= 0 && code < 256 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// How many Alt keys are held now, read once from the keyboard map.
int altKeysDown(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    int down = 0;
    for (int code = 8; code < 256; ++code) {
        if (isDown(keys, code) && isAltKey(keysymOf(display, code))) {
            ++down;
        }
    }
    return down;
}

// The keyboard's repeat interval, when the display reports one.
std::optional<unsigned> keyboardRepeatMs(Display* display) {
    unsigned delay = 0;
    unsigned interval = 0;
    if (XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval)) {
        return interval;
    }
    return std::nullopt;
}

}  // namespace

XInputKeyboardHook::XInputKeyboardHook() {
    connect(&m_repeat, &QTimer::timeout, this, &XInputKeyboardHook::repeatHeldKeys);
}

XInputKeyboardHook::~XInputKeyboardHook() {
    close();
}

std::uintptr_t XInputKeyboardHook::setHook(Procedure procedure, void* context, long& lastError) {
    close();
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr) {
        lastError = kNoDisplay;
        return 0;
    }
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error) ||
        XIQueryVersion(m_display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        close();
        lastError = kNoXInput2;
        return 0;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    if (XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1) != Success) {
        close();
        lastError = kSelectFailed;
        return 0;
    }
    XSync(m_display, False);
    m_alt.seed(altKeysDown(m_display));
    // Repeats follow the interval, not the keyboard's longer first delay: that
    // delay keeps typing from doubling letters, and here it would only open a
    // gap in the hold during which blocking comes back on.
    m_repeat.setInterval(repeatIntervalMs(keyboardRepeatMs(m_display)));
    m_clock.start();
    m_procedure = procedure;
    m_context = context;
    m_notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XInputKeyboardHook::drain);
    return reinterpret_cast<std::uintptr_t>(this);  // NOLINT: an opaque, non-zero handle
}

void XInputKeyboardHook::unhook(std::uintptr_t handle) {
    if (handle == reinterpret_cast<std::uintptr_t>(this)) {  // NOLINT
        close();
    }
}

bool XInputKeyboardHook::hookInPlace(std::uintptr_t handle, long& lastError) {
    if (handle == reinterpret_cast<std::uintptr_t>(this) && m_display != nullptr) {  // NOLINT
        return true;
    }
    lastError = kNoDisplay;
    return false;
}

void XInputKeyboardHook::close() {
    m_notifier.reset();
    m_repeat.stop();
    m_held.clear();
    m_procedure = nullptr;
    m_work.clear();
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

// Runs inside whatever the program is doing when events arrive (a yield of
// a pass, say): it hands each key to the filter and never yields itself.
void XInputKeyboardHook::drain() {
    while (m_display != nullptr && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode ||
            !XGetEventData(m_display, cookie)) {
            continue;
        }
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            const unsigned long keysym = keysymOf(m_display, raw->detail);
            if (cookie->evtype == XI_RawKeyPress) {
                m_alt.press(keysym);
                m_held.press(raw->detail, static_cast<std::uint32_t>(raw->time), m_clock.elapsed());
                if (!m_repeat.isActive()) {
                    m_repeat.start();
                }
            } else {
                m_alt.release(keysym);
                m_held.release(raw->detail);
                if (m_held.empty()) {
                    m_repeat.stop();
                }
            }
            deliver(raw->detail, static_cast<std::uint32_t>(raw->time));
        }
        XFreeEventData(m_display, cookie);
    }
}

void XInputKeyboardHook::deliver(int keycode, std::uint32_t time) {
    KeyEvent key;
    key.vkCode = virtualKeyFor(keysymOf(m_display, keycode));
    key.scanCode = static_cast<std::uint32_t>(keycode);
    key.flags = m_alt.down() ? kAltDownFlag : 0;
    key.time = time;
    if (m_procedure != nullptr && key.vkCode != 0) {
        // The answer is not acted on: an observer cannot swallow a key.
        (void)m_procedure(m_context, key);
        m_work.run();
    }
}

void XInputKeyboardHook::repeatHeldKeys() {
    // Releases already on their way come first.
    drain();
    if (m_display == nullptr) {
        return;
    }
    char keys[32];
    XQueryKeymap(m_display, keys);
    m_held.keepIf([&](int keycode) { return isDown(keys, keycode); });
    // A copy: the filter may run anything, this observer's own events included.
    const auto held = m_held.keys();
    for (const auto& key : held) {
        if (m_display == nullptr) {
            return;
        }
        deliver(key.keycode, HeldKeys::repeatTime(key, m_clock.elapsed()));
    }
    if (m_held.empty()) {
        m_repeat.stop();
    }
    // Events read while waiting for the key map's answer raise no notifier.
    drain();
}

}  // namespace veltrax::platform::x11
