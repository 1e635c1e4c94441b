#include "platform/win32/win32_tray.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/message_window.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/text_encoding.h"

namespace veltrax::platform::win32 {
namespace {

// The record's first version, field for field.
struct NotifyIconDataV1 {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};

static_assert(sizeof(void*) != 4 || sizeof(NotifyIconDataV1) == 88,
              "the first NOTIFYICONDATAA is 88 bytes on 32-bit Windows");
static_assert(sizeof(NotifyIconDataV1) == NOTIFYICONDATAA_V1_SIZE);
static_assert(offsetof(NotifyIconDataV1, szTip) == offsetof(NOTIFYICONDATAA, szTip));

constexpr std::array<int, 4> kIconIds = {VELTRAX_ICON_TOOLBAR, VELTRAX_ICON_ENABLED,
                                         VELTRAX_ICON_DISABLED, VELTRAX_ICON_KILL};

std::size_t slot(TrayImage image) {
    return static_cast<std::size_t>(static_cast<int>(image) - 1);
}

UINT taskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

}  // namespace

struct TrayListener {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* tray = reinterpret_cast<Win32Tray*>(  // NOLINT(performance-no-int-to-ptr)
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (tray != nullptr && message != 0 && message == taskbarCreatedMessage()) {
            tray->areaCreated();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

std::array<char, 64> tipField(const std::string& tip) {
    std::array<char, 64> field;
    field.fill(' ');
    const std::string text = toSystemCodePage(tip);
    const std::size_t length = std::min<std::size_t>(text.size(), field.size() - 1);
    std::memcpy(field.data(), text.data(), length);
    field[length] = '\0';
    return field;
}

Win32Tray::Win32Tray() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    const int width = GetSystemMetrics(SM_CXSMICON);
    const int height = GetSystemMetrics(SM_CYSMICON);
    for (std::size_t i = 0; i < kIconIds.size(); ++i) {
        m_icons[i] = LoadImageW(module, MAKEINTRESOURCEW(kIconIds[i]), IMAGE_ICON, width, height,
                                LR_DEFAULTCOLOR);
    }
    taskbarCreatedMessage();
    try {
        m_listener = createBroadcastWindow(L"VeltraxTrayListener", &TrayListener::procedure, this,
                                           "The notification area's listener");
    } catch (const Error&) {
        // The icon works as ever; it only cannot come back by itself.
    }
}

Win32Tray::~Win32Tray() {
    if (m_listener != nullptr) {
        DestroyWindow(static_cast<HWND>(m_listener));
    }
    for (void* icon : m_icons) {
        if (icon != nullptr) {
            DestroyIcon(static_cast<HICON>(icon));
        }
    }
}

void* Win32Tray::icon(TrayImage image) const {
    const std::size_t index = slot(image);
    return index < m_icons.size() ? m_icons[index] : nullptr;
}

void Win32Tray::notify(TrayMessage message, const TrayIconData& data) {
    m_record = data;
    if (message == TrayMessage::Add) {
        m_wanted = true;
    } else if (message == TrayMessage::Delete) {
        m_wanted = false;
    }
    NotifyIconDataV1 record{};
    record.cbSize = sizeof record;
    record.hWnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(data.hWnd));  // NOLINT
    record.uID = data.uID;
    record.uFlags = data.uFlags;
    record.uCallbackMessage = data.uCallbackMessage;
    record.hIcon = static_cast<HICON>(icon(data.image));
    const auto tip = tipField(data.szTip);
    std::memcpy(record.szTip, tip.data(), tip.size());
    m_lastResult = Shell_NotifyIconA(static_cast<DWORD>(message),
                                     reinterpret_cast<NOTIFYICONDATAA*>(&record)) != 0;
}

void Win32Tray::areaCreated() {
    if (m_wanted) {
        notify(TrayMessage::Add, m_record);
    }
}

bool Win32Tray::available() const {
    return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

}  // namespace veltrax::platform::win32
