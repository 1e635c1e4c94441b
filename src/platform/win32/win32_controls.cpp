/*
 * Puts the core's controls onto Win32 controls by sending window messages to the held handles.
 * Where a control would lose bytes, the adapter keeps its own copy: list entries and status panel
 * texts are stored as the core gave them, and only the decoded, shortened form from shownText
 * reaches the control. The owning window calls the notice methods, and these raise onEdit or
 * onClick only when the tracked state has really changed. The list box answers find from a map of
 * entry to positions, which it rebuilds lazily after a removal.
 */
#include "platform/win32/win32_controls.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "platform/failure.h"
#include "platform/win32/text_encoding.h"
#include "shell/inventory.h"

namespace veltrax::platform::win32 {
namespace {

HWND hwnd(void* control) {
    return static_cast<HWND>(control);
}

Error invalidValue() {
    return Error(380, "Invalid property value", "Veltrax");
}

// Bytes of a well-formed UTF-8 sequence starting at text[at], or 0.
std::size_t utf8Sequence(std::string_view text, std::size_t at) {
    // Precondition: at < text.size(). A stray continuation byte (0x80–0xBF), the leads 0xC0 and
    // 0xC1, and leads from 0xF5 up all give 0; only the top two bits of the following bytes are
    // checked, so C3 A9 gives 2.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    // A sequence running past the end gives 0, which isUtf8 may still accept as a cut tail.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Whether the text is UTF-8; a sequence cut by the end counts as UTF-8 when
// cutEnd says the text was cut there.
bool isUtf8(std::string_view text, bool cutEnd, std::size_t& wholeLength) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8Sequence(text, at);
        if (length == 0) {
            // A bad sequence is forgiven only at a cut end, fewer than 4 bytes from it, on a lead
            // byte. For example, part ending in E2 82 stops two bytes early with wholeLength =
            // size - 2, so the broken character is dropped instead of making the whole text read
            // as the code page.
            if (cutEnd && text.size() - at < 4 &&
                (static_cast<unsigned char>(text[at]) & 0xC0) == 0xC0) {
                break;
            }
            return false;
        }
        at += length;
    }
    // wholeLength is written only when the result is true.
    wholeLength = at;
    return true;
}

std::wstring decode(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    // The first call only measures the UTF-16 length; a failed measure gives 0 and so an empty
    // string.
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return wide;
}

std::wstring windowText(HWND control) {
    // The +1 leaves room for the terminator that GetWindowTextW writes; resizing to its returned
    // count drops it.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

std::wstring shownText(std::string_view bytes, int maxCharacters) {
    // Only what can be shown is decoded.
    const auto limit = static_cast<std::size_t>(maxCharacters) * 4;
    const bool cut = bytes.size() > limit;
    std::string_view part = bytes.substr(0, std::min(bytes.size(), limit));
    std::size_t whole = 0;
    std::wstring text =
        isUtf8(part, cut, whole) ? decode(CP_UTF8, part.substr(0, whole)) : decode(CP_ACP, part);
    // Sizes here count UTF-16 units. For example, 3000 ASCII bytes with the limit 500: 2000 bytes
    // are decoded, cut to 500, then the ellipsis is added, giving 501 units. 600 bytes are not cut
    // by bytes but still exceed 500 characters.
    if (cut || text.size() > static_cast<std::size_t>(maxCharacters)) {
        text.resize(static_cast<std::size_t>(maxCharacters));
        text += L'\x2026';
    }
    return text;
}

std::string Win32ListBox::item(int index) const {
    // An out-of-range index gives an empty string rather than an error; a valid one gives the
    // stored bytes, never the shortened text shown.
    if (index < 0 || index >= count()) {
        return {};
    }
    return m_entries[static_cast<std::size_t>(index)];
}

void Win32ListBox::rebuildIndex() const {
    m_positions.clear();
    for (int i = 0; i < count(); ++i) {
        // Positions go in as i rises, so each vector stays sorted, which find's lower_bound needs;
        // duplicate entries share one key with several positions.
        m_positions[m_entries[static_cast<std::size_t>(i)]].push_back(i);
    }
    m_indexStale = false;
}

// The search covers [first, last). With "a" at 1, 4 and 7, find("a", 2, 6) gives 4, and find("a",
// 5, 7) gives -1, because 7 is not below last.
int Win32ListBox::find(std::string_view text, int first, int last) const {
    if (m_indexStale) {
        rebuildIndex();
    }
    if (const auto it = m_positions.find(std::string(text)); it != m_positions.end()) {
        const auto at = std::lower_bound(it->second.begin(), it->second.end(), first);
        if (at != it->second.end() && *at < last) {
            return *at;
        }
    }
    // Places past the end read as "".
    const int end = count();
    // With 3 entries and no "" among them, find("", 1, 5) gives 3, and find("", 4, 6) gives 4.
    if (text.empty() && last > end && last > first) {
        return std::max(first, end);
    }
    return -1;
}

void Win32ListBox::addItem(const std::string& text) {
    const std::wstring shown = shownText(text);
    const LRESULT added =
        SendMessageW(hwnd(m_control), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    // The entry is stored only after the control took it, so m_entries stays index for index with
    // the control's lines.
    if (added == LB_ERR || added == LB_ERRSPACE) {
        throw Error(7, "Out of memory", "Veltrax");
    }
    m_entries.push_back(text);
    ++m_revision;
    // A stale index is rebuilt whole on the next find; a fresh one stays sorted because count() -
    // 1 is the largest position.
    if (!m_indexStale) {
        m_positions[text].push_back(count() - 1);
    }
    // Long addresses scroll sideways rather than being cut at the edge.
    if (HDC dc = GetDC(hwnd(m_control))) {
        const auto font = reinterpret_cast<HFONT>(  // NOLINT(performance-no-int-to-ptr)
            SendMessageW(hwnd(m_control), WM_GETFONT, 0, 0));
        // The control's font is selected so that the measure matches what the control draws; the
        // old object is put back before the DC is released.
        const HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(hwnd(m_control), dc);
        if (size.cx + 8 > m_widest) {
            m_widest = size.cx + 8;
            SendMessageW(hwnd(m_control), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(m_widest), 0);
        }
    }
}

void Win32ListBox::removeItem(int index) {
    if (index < 0 || index >= count()) {
        throw Error(5, "Invalid procedure call or argument", "Veltrax");
    }
    // The vector is erased after the control so both lose the same line; every later position then
    // drops by one (removing 1 from 0..4 turns 2, 3 and 4 into 1, 2 and 3), hence the index is
    // marked stale.
    SendMessageW(hwnd(m_control), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    m_entries.erase(m_entries.begin() + index);
    ++m_revision;
    m_indexStale = true;
}

int Win32ListBox::listIndex() const {
    const LRESULT selected = SendMessageW(hwnd(m_control), LB_GETCURSEL, 0, 0);
    // No selection comes back as LB_ERR and reads as -1.
    return selected == LB_ERR ? -1 : static_cast<int>(selected);
}

void Win32ListBox::setVisible(bool visible) {
    ShowWindow(hwnd(m_control), visible ? SW_SHOW : SW_HIDE);
}

Win32TextBox::Win32TextBox(void* control) : m_control(control) {
    // As long as the user and the stored settings want: the default limit
    // would cut a long exclusion list.
    SendMessageW(hwnd(m_control), EM_SETLIMITTEXT, 0, 0);
}

std::string Win32TextBox::text() const {
    return narrow(windowText(hwnd(m_control)));
}

void Win32TextBox::setText(const std::string& text) {
    // The control reports the change while SetWindowTextW runs, and the flag makes changed() skip
    // onEdit for it. The cap of 1 << 24 characters lets up to 64 MiB of bytes through before
    // anything is cut.
    m_settingText = true;
    SetWindowTextW(hwnd(m_control), shownText(text, 1 << 24).c_str());
    m_settingText = false;
}

void Win32TextBox::setVisible(bool visible) {
    ShowWindow(hwnd(m_control), visible ? SW_SHOW : SW_HIDE);
}

void Win32TextBox::changed() {
    if (!m_settingText && onEdit) {
        onEdit();
    }
}

void Win32CheckBox::setValue(int value) {
    // Values 0, 1 and 2 index this table directly, so the range check must come first.
    static constexpr WPARAM kStates[] = {BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE};
    if (value < 0 || value > 2) {
        throw invalidValue();
    }
    SendMessageW(hwnd(m_control), BM_SETCHECK, kStates[value], 0);
    // The control is set even when the value is the same, but onClick runs only on a real change,
    // whether the user or the program made it.
    if (value != m_value) {
        m_value = value;
        if (onClick) {
            onClick();
        }
    }
}

void Win32CheckBox::clicked() {
    // The user only ticks and clears; grey is the program's.
    setValue(m_value == 1 ? 0 : 1);
}

int Win32ComboBox::count() const {
    return static_cast<int>(SendMessageW(hwnd(m_control), CB_GETCOUNT, 0, 0));
}

void Win32ComboBox::addItem(const std::string& text) {
    // Adding selects nothing, as the program expects of an empty box.
    SendMessageW(hwnd(m_control), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(shownText(text).c_str()));
}

int Win32ComboBox::listIndex() const {
    const LRESULT selected = SendMessageW(hwnd(m_control), CB_GETCURSEL, 0, 0);
    return selected == CB_ERR ? -1 : static_cast<int>(selected);
}

void Win32ComboBox::setListIndex(int index) {
    // -1 is allowed and clears the selection; cast to WPARAM it is the all-ones value that
    // CB_SETCURSEL takes for this.
    if (index < -1 || index >= count()) {
        throw invalidValue();
    }
    SendMessageW(hwnd(m_control), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Program-made changes raise onClick too, but only through the m_lastIndex check, so setting
    // the same index twice raises it once.
    selectionChanged();
}

void Win32ComboBox::selectionChanged() {
    const int index = listIndex();
    // m_lastIndex starts at -1, so the first selection of any entry raises onClick.
    if (index != m_lastIndex) {
        m_lastIndex = index;
        if (onClick) {
            onClick();
        }
    }
}

std::string Win32TabStrip::selectedKey() const {
    const auto selected = SendMessageW(hwnd(m_control), TCM_GETCURSEL, 0, 0);
    // The tab's position indexes inventory::kTabs; no selection (-1) or a position past the table
    // gives an empty key.
    if (selected < 0 || selected >= static_cast<LRESULT>(inventory::kTabs.size())) {
        return {};
    }
    return std::string(inventory::kTabs[static_cast<std::size_t>(selected)].key);
}

void Win32MenuItem::setChecked(bool checked) {
    CheckMenuItem(static_cast<HMENU>(m_menu), m_id,
                  MF_BYCOMMAND | static_cast<UINT>(checked ? MF_CHECKED : MF_UNCHECKED));
}

void Win32MenuItem::setEnabled(bool enabled) {
    EnableMenuItem(static_cast<HMENU>(m_menu), m_id,
                   MF_BYCOMMAND | static_cast<UINT>(enabled ? MF_ENABLED : MF_GRAYED));
}

bool Win32MenuItem::checked() const {
    // The item is looked up by its command id, not its position.
    return (GetMenuState(static_cast<HMENU>(m_menu), m_id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

bool Win32MenuItem::enabled() const {
    return (GetMenuState(static_cast<HMENU>(m_menu), m_id, MF_BYCOMMAND) & MF_GRAYED) == 0;
}

std::string Win32StatusBar::panelText(int panel) const {
    // The core numbers panels 1 to 4 and they are stored at 0 to 3; a read out of range gives an
    // empty string, while a write throws.
    if (panel < 1 || panel > 4) {
        return {};
    }
    return m_texts[static_cast<std::size_t>(panel - 1)];
}

void Win32StatusBar::setPanelText(int panel, const std::string& text) {
    if (panel < 1 || panel > 4) {
        throw Error(35600, "Index out of bounds", "Veltrax");
    }
    // The stored text carries no tab and no shortening, so panelText returns exactly what was set.
    m_texts[static_cast<std::size_t>(panel - 1)] = text;
    // The state panel's text stands in its middle.
    const std::wstring shown = (panel == 4 ? L"\t" : L"") + shownText(text);
    SendMessageW(hwnd(m_control), SB_SETTEXTW, static_cast<WPARAM>(panel - 1),
                 reinterpret_cast<LPARAM>(shown.c_str()));
}

}  // namespace veltrax::platform::win32
