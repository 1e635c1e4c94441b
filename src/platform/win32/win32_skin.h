#pragma once

// Veltrax's own look on Windows, worn by both windows: a pale blue-grey
// window with a lighter settings frame, dark blue text and headings, the
// blocked list in red and the whitelist in blue on light grey, Tahoma for the
// controls and Arial for the lists, the panels and the tabs.

#include <cstdint>

namespace veltrax::platform::win32 {

// What a control stands on, for its colours.
enum class Surface {
    Window,        // the window's own background
    Frame,         // inside the settings frame
    BlockedList,   // red text on light grey
    WhiteList,     // blue text on light grey
    ExclusionBox,  // dark text on light grey
    Edit,          // an ordinary edit box
};

class Win32Skin {
public:
    // Fonts are made for a screen of this many dots per inch.
    explicit Win32Skin(int dpi);
    ~Win32Skin();
    Win32Skin(const Win32Skin&) = delete;
    Win32Skin& operator=(const Win32Skin&) = delete;

    // Pixels of a 96 dots-per-inch screen on this one.
    int scale(int pixels) const;
    int dpi() const { return m_dpi; }

    // HFONTs.
    void* controlFont() const { return m_controlFont; }
    void* listFont() const { return m_listFont; }
    void* headingFont() const { return m_headingFont; }
    void* frameCaptionFont() const { return m_frameCaptionFont; }

    // COLORREFs.
    static std::uint32_t windowColour();
    static std::uint32_t frameColour();
    static std::uint32_t frameBorderColour();
    static std::uint32_t textColour();
    static std::uint32_t headingColour();
    static std::uint32_t tabColour();

    // Sets a control's colours on its device context and answers the brush
    // to fill it with (the answer to WM_CTLCOLOR...).
    std::intptr_t colours(Surface surface, void* dc) const;
    // Fills a rectangle with a surface's colour (an HDC and a RECT*).
    void fill(Surface surface, void* dc, const void* rect) const;
    // The settings frame: a rounded border, a lighter inside, a bold caption.
    void paintFrame(void* dc, const void* rect, const wchar_t* caption) const;

private:
    void* brush(Surface surface) const;

    int m_dpi;
    void* m_controlFont;
    void* m_listFont;
    void* m_headingFont;
    void* m_frameCaptionFont;
    void* m_windowBrush;
    void* m_frameBrush;
    void* m_listBrush;
    void* m_editBrush;
};

}  // namespace veltrax::platform::win32
