#pragma once

// How X key symbols become the virtual-key codes the key filter compares,
// and the Alt state kept from the key events themselves.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltrax::platform::x11 {

// The virtual-key code for an X key symbol; 0 when it has none.
std::uint32_t virtualKeyFor(unsigned long keysym);

// Whether a key symbol is one of the Alt keys.
bool isAltKey(unsigned long keysym);

// Alt is down while any Alt key is held.
class AltState {
public:
    void seed(int altKeysDown) { m_down = altKeysDown; }
    void press(unsigned long keysym) {
        if (isAltKey(keysym)) {
            ++m_down;
        }
    }
    void release(unsigned long keysym) {
        if (isAltKey(keysym) && m_down > 0) {
            --m_down;
        }
    }
    bool down() const { return m_down > 0; }

private:
    int m_down = 0;
};

// Keys seen going down and not yet up, in the order they went down. X sends
// no raw event for a key that is held, while the system-wide keyboard hook of
// Windows sees a held key again and again until it is released: the observer
// delivers each held key's press again from this list.
class HeldKeys {
public:
    struct Key {
        int keycode;
        std::uint32_t time;      // the press's own time stamp (X server milliseconds)
        std::int64_t pressedMs;  // when it went down, on the observer's clock
    };

    // A second press of a held key (two keyboards) keeps the first.
    void press(int keycode, std::uint32_t time, std::int64_t nowMs) {
        if (!holds(keycode)) {
            m_keys.push_back({keycode, time, nowMs});
        }
    }
    void release(int keycode) {
        std::erase_if(m_keys, [&](const Key& key) { return key.keycode == keycode; });
    }
    // Keeps only the keys the keyboard still holds, for a release that never came.
    template <class IsDown>
    void keepIf(IsDown isDown) {
        std::erase_if(m_keys, [&](const Key& key) { return !isDown(key.keycode); });
    }
    bool holds(int keycode) const {
        return std::any_of(m_keys.begin(), m_keys.end(),
                           [&](const Key& key) { return key.keycode == keycode; });
    }
    bool empty() const { return m_keys.empty(); }
    void clear() { m_keys.clear(); }
    const std::vector<Key>& keys() const { return m_keys; }

    // The time stamp a repeat made now carries: the press's, moved on by the time held.
    static std::uint32_t repeatTime(const Key& key, std::int64_t nowMs) {
        return key.time +
               static_cast<std::uint32_t>(std::max<std::int64_t>(0, nowMs - key.pressedMs));
    }

private:
    std::vector<Key> m_keys;
};

// Milliseconds between two deliveries of a held key: the keyboard's own
// repeat interval when it reports a plausible one, else about 30 a second.
inline constexpr int kFallbackRepeatMs = 33;
inline int repeatIntervalMs(std::optional<unsigned> keyboardMs) {
    if (keyboardMs && *keyboardMs >= 5 && *keyboardMs <= 1000) {
        return static_cast<int>(*keyboardMs);
    }
    return kFallbackRepeatMs;
}

}  // namespace veltrax::platform::x11
