#include "platform/win32/win32_skin.h"

#include <windows.h>

#include "platform/win32/text_encoding.h"
#include "shell/inventory.h"

namespace veltrax::platform::win32 {
namespace {

constexpr COLORREF kWindow = RGB(0xDF, 0xE6, 0xF1);
constexpr COLORREF kFrame = RGB(0xEE, 0xF2, 0xF8);
constexpr COLORREF kFrameBorder = RGB(0x8A, 0x9B, 0xB8);
constexpr COLORREF kText = RGB(0x1C, 0x2A, 0x44);
constexpr COLORREF kHeading = RGB(0x1C, 0x37, 0x64);
constexpr COLORREF kListBack = RGB(0xEC, 0xEC, 0xEC);
constexpr COLORREF kBlocked = RGB(0xB0, 0x10, 0x10);
constexpr COLORREF kWhite = RGB(0x10, 0x30, 0xB0);
constexpr COLORREF kEditBack = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kTab = RGB(0xC9, 0xD3, 0xE4);

HFONT makeFont(const wchar_t* face, int points, int dpi, int weight) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(points, dpi, 72);
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

}  // namespace

Win32Skin::Win32Skin(int dpi)
    : m_dpi(dpi > 0 ? dpi : 96),
      m_controlFont(makeFont(L"Tahoma", 8, m_dpi, FW_NORMAL)),
      m_listFont(makeFont(widen(inventory::kListFont).c_str(), 9, m_dpi, FW_NORMAL)),
      m_headingFont(makeFont(widen(inventory::kListFont).c_str(), 12, m_dpi, FW_BOLD)),
      m_frameCaptionFont(makeFont(L"Tahoma", 8, m_dpi, FW_BOLD)),
      m_windowBrush(CreateSolidBrush(kWindow)),
      m_frameBrush(CreateSolidBrush(kFrame)),
      m_listBrush(CreateSolidBrush(kListBack)),
      m_editBrush(CreateSolidBrush(kEditBack)) {}

Win32Skin::~Win32Skin() {
    for (void* object : {m_controlFont, m_listFont, m_headingFont, m_frameCaptionFont,
                         m_windowBrush, m_frameBrush, m_listBrush, m_editBrush}) {
        if (object != nullptr) {
            DeleteObject(static_cast<HGDIOBJ>(object));
        }
    }
}

int Win32Skin::scale(int pixels) const {
    return MulDiv(pixels, m_dpi, 96);
}

std::uint32_t Win32Skin::windowColour() {
    return kWindow;
}
std::uint32_t Win32Skin::frameColour() {
    return kFrame;
}
std::uint32_t Win32Skin::frameBorderColour() {
    return kFrameBorder;
}
std::uint32_t Win32Skin::textColour() {
    return kText;
}
std::uint32_t Win32Skin::headingColour() {
    return kHeading;
}
std::uint32_t Win32Skin::tabColour() {
    return kTab;
}

void* Win32Skin::brush(Surface surface) const {
    switch (surface) {
        case Surface::Window:
            return m_windowBrush;
        case Surface::Frame:
            return m_frameBrush;
        case Surface::BlockedList:
        case Surface::WhiteList:
        case Surface::ExclusionBox:
            return m_listBrush;
        case Surface::Edit:
            return m_editBrush;
    }
    return m_windowBrush;
}

std::intptr_t Win32Skin::colours(Surface surface, void* dc) const {
    const auto context = static_cast<HDC>(dc);
    COLORREF text = kText;
    COLORREF back = kWindow;
    switch (surface) {
        case Surface::Window:
            break;
        case Surface::Frame:
            back = kFrame;
            break;
        case Surface::BlockedList:
            text = kBlocked;
            back = kListBack;
            break;
        case Surface::WhiteList:
            text = kWhite;
            back = kListBack;
            break;
        case Surface::ExclusionBox:
            back = kListBack;
            break;
        case Surface::Edit:
            back = kEditBack;
            break;
    }
    SetTextColor(context, text);
    SetBkColor(context, back);
    return reinterpret_cast<std::intptr_t>(brush(surface));
}

void Win32Skin::fill(Surface surface, void* dc, const void* rect) const {
    FillRect(static_cast<HDC>(dc), static_cast<const RECT*>(rect),
             static_cast<HBRUSH>(brush(surface)));
}

void Win32Skin::paintFrame(void* dc, const void* rect, const wchar_t* caption) const {
    const auto context = static_cast<HDC>(dc);
    RECT box = *static_cast<const RECT*>(rect);
    const bool captioned = caption != nullptr && *caption != L'\0';
    // The border starts half the caption's height down, so the caption sits on it.
    const int captionHeight = scale(14);
    if (captioned) {
        box.top += captionHeight / 2;
    }
    const HPEN pen = CreatePen(PS_SOLID, 1, kFrameBorder);
    const HGDIOBJ oldPen = SelectObject(context, pen);
    const HGDIOBJ oldBrush = SelectObject(context, static_cast<HBRUSH>(m_frameBrush));
    const int round = scale(10);
    RoundRect(context, box.left, box.top, box.right, box.bottom, round, round);
    SelectObject(context, oldBrush);
    SelectObject(context, oldPen);
    DeleteObject(pen);
    if (captioned) {
        const HGDIOBJ oldFont = SelectObject(context, static_cast<HFONT>(m_frameCaptionFont));
        SetTextColor(context, kHeading);
        SetBkColor(context, kFrame);
        SetBkMode(context, OPAQUE);
        SIZE size{};
        const int length = lstrlenW(caption);
        GetTextExtentPoint32W(context, caption, length, &size);
        const int gap = scale(4);
        RECT text = {box.left + scale(10), static_cast<const RECT*>(rect)->top,
                     box.left + scale(10) + size.cx + 2 * gap,
                     static_cast<const RECT*>(rect)->top + captionHeight};
        ExtTextOutW(context, text.left + gap, text.top + (captionHeight - size.cy) / 2, ETO_OPAQUE,
                    &text, caption, static_cast<UINT>(length), nullptr);
        SelectObject(context, oldFont);
    }
}

}  // namespace veltrax::platform::win32
