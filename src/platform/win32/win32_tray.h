#pragma once

#include <array>

#include "platform/desktop.h"

namespace veltrax::platform::win32 {

// The notification-area icon through Shell_NotifyIconA with the first,
// 88-byte version of its record. The images are icon resources of the
// program (resource_ids.h), loaded at the small-icon size.
//
// When Explorer (the notification area) starts again, every icon is gone and
// it broadcasts the registered message "TaskbarCreated" to every top-level
// window: the icon is then added again with the record as last handed over,
// so it shows its current look. An icon whose first add failed (no
// notification area yet) is added the same way once one appears.
class Win32Tray final : public Tray {
public:
    Win32Tray();
    ~Win32Tray() override;
    Win32Tray(const Win32Tray&) = delete;
    Win32Tray& operator=(const Win32Tray&) = delete;

    void notify(TrayMessage message, const TrayIconData& data) override;
    // Whether the shell's notification area window exists.
    bool available() const override;

    // What the last call answered; the program itself never looks.
    bool lastResult() const { return m_lastResult; }
    // The icon handle (HICON) shown for an image.
    void* icon(TrayImage image) const;

private:
    friend struct TrayListener;
    void areaCreated();

    std::array<void*, 4> m_icons{};
    bool m_lastResult = false;
    // Hears the notification area start again.
    void* m_listener = nullptr;
    // The record as last handed over, and whether the icon is to be shown
    // (added and not deleted since).
    TrayIconData m_record;
    bool m_wanted = false;
};

// The tip as the record holds it: the text in the system code page, one NUL,
// then blanks to 64 bytes. Text beyond 63 bytes is cut.
std::array<char, 64> tipField(const std::string& tip);

}  // namespace veltrax::platform::win32
