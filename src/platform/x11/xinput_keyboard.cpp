#include "platform/x11/xinput_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>

namespace veltrax::platform::x11 {
namespace {

unsigned long keysymOf(Display* display, int keycode) {
    return XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
}

// How many Alt keys are held now, read once from the keyboard map.
int altKeysDown(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    int down = 0;
    for (int code = 8; code < 256; ++code) {
        if ((keys[code / 8] & (1 << (code % 8))) != 0 && isAltKey(keysymOf(display, code))) {
            ++down;
        }
    }
    return down;
}

}  // namespace

XInputKeyboardHook::XInputKeyboardHook() = default;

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

void XInputKeyboardHook::close() {
    m_notifier.reset();
    m_procedure = nullptr;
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
            } else {
                m_alt.release(keysym);
            }
            KeyEvent key;
            key.vkCode = virtualKeyFor(keysym);
            key.scanCode = static_cast<std::uint32_t>(raw->detail);
            key.flags = m_alt.down() ? kAltDownFlag : 0;
            key.time = static_cast<std::uint32_t>(raw->time);
            if (m_procedure != nullptr && key.vkCode != 0) {
                // The answer is not acted on: an observer cannot swallow a key.
                (void)m_procedure(m_context, key);
            }
        }
        XFreeEventData(m_display, cookie);
    }
}

}  // namespace veltrax::platform::x11
