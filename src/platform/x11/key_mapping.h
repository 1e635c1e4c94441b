#pragma once

// How X key symbols become the virtual-key codes the key filter compares,
// and the Alt state kept from the key events themselves.

#include <cstdint>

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

}  // namespace veltrax::platform::x11
