#include "platform/win32/win32_windows.h"

#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <vector>

#include "hooks/hot_key.h"
#include "platform/failure.h"
#include "platform/win32/guarded.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_layout.h"
#include "platform/win32/win32_placement.h"
#include "shell/inventory.h"

namespace veltrax::platform::win32 {

namespace {

constexpr const wchar_t* kMainClass = L"VeltraxMain";
constexpr const wchar_t* kAboutClass = L"VeltraxAbout";

// Command ids of the controls and the menu items.
enum : unsigned {
    kIdFirstCheck = 101,  // Check1 to Check5: 101 to 105
    kIdCombo = 110,
    kIdText1 = 111,
    kIdToolbarButton = 112,
    kIdTabs = 113,
    kIdBlocked = 114,
    kIdText2 = 115,
    kIdWhite = 116,
    kIdStatus = 117,
    kIdToolbar = 118,
    kIdFirstMenu = 201,  // the tray menu's items in the inventory's order
    kIdAboutClose = IDOK,
    kIdAboutDonate = 301,
};

constexpr DWORD kMainStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = WS_EX_CONTROLPARENT;
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kAboutExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// The system's cursors (IDC_ARROW, IDC_HAND) for the wide calls.
constexpr WORD kArrowCursor = 32512;
constexpr WORD kHandCursor = 32649;

// A message parameter that carries a handle or a pointer, as the system
// passes them.
template <class T, class Value>
T fromParam(Value value) {
    const auto bits = static_cast<std::uintptr_t>(value);
    return reinterpret_cast<T>(bits);  // NOLINT(performance-no-int-to-ptr)
}

HWND asHwnd(void* window) {
    return static_cast<HWND>(window);
}

HFONT asFont(void* font) {
    return static_cast<HFONT>(font);
}

std::wstring wide(std::string_view text) {
    return widen(text);
}

// The outer size of a window whose inside is `client` pixels.
SIZE outerSize(SIZE client, DWORD style, DWORD exStyle) {
    RECT rect = {0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

RECT placed(const Win32Skin& skin, const layout::Placement& place) {
    return {skin.scale(place.x), skin.scale(place.y), skin.scale(place.x + place.width),
            skin.scale(place.y + place.height)};
}

void addTooltip(HWND tooltips, HWND owner, HWND control, std::string_view text) {
    if (tooltips == nullptr || text.empty()) {
        return;
    }
    std::wstring tip = wide(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = owner;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = tip.data();
    SendMessageW(tooltips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// The tips are a top-most window of their own, owned by no window: a top-most
// window owned by the main window keeps Wine from making the main window
// top-most. Their texts are fixed, so they need not talk to an owner.
HWND createTooltips(const Win32Skin& skin) {
    HWND tooltips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    if (tooltips != nullptr) {
        // Long tips wrap instead of running across the screen.
        SendMessageW(tooltips, TTM_SETMAXTIPWIDTH, 0, skin.scale(320));
        SendMessageW(tooltips, WM_SETFONT, reinterpret_cast<WPARAM>(skin.controlFont()), FALSE);
    }
    return tooltips;
}

Error creationFailed(const char* what) {
    return Error(static_cast<long>(GetLastError()), std::string(what) + " could not be created",
                 "Veltrax");
}

}  // namespace

void initCommonControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
}

// ---------------------------------------------------------------------------
// The main window

struct Win32MainWindow::Controls {
    std::map<std::string, HWND, std::less<>> byName;
    std::array<HWND, 5> checks{};
    HWND combo = nullptr;
    HWND text1 = nullptr;
    HWND toolbar = nullptr;
    HWND tabs = nullptr;
    HWND blocked = nullptr;
    HWND text2 = nullptr;
    HWND white = nullptr;
    HWND status = nullptr;
    // Labels standing inside the settings frame wear its colour.
    std::vector<HWND> onFrame;
    RECT frame{};
};

struct MainProcedure {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = fromParam<const CREATESTRUCTW*>(lParam);
            auto* self = static_cast<Win32MainWindow*>(create->lpCreateParams);
            self->m_window = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Win32MainWindow*>(  // NOLINT(performance-no-int-to-ptr)
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr || self->m_destroying) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        return self->handleMessage(message, wParam, lParam);
    }
};

Win32MainWindow::Win32MainWindow(WindowEvents& events, const Win32Skin& skin)
    : m_events(events), m_skin(skin), m_controls(std::make_unique<Controls>()) {
    initCommonControls();
    create();
}

Win32MainWindow::~Win32MainWindow() {
    m_destroying = true;
    if (m_tooltips != nullptr) {
        DestroyWindow(asHwnd(m_tooltips));
    }
    if (m_window != nullptr) {
        DestroyWindow(asHwnd(m_window));
    }
    if (m_menu != nullptr) {
        DestroyMenu(static_cast<HMENU>(m_menu));
    }
    if (m_toolbarImages != nullptr) {
        ImageList_Destroy(static_cast<HIMAGELIST>(m_toolbarImages));
    }
}

// Makes the main window's controls, each named, placed, dressed and tipped
// as the inventory and the layout say.
struct Win32MainWindow::ChildMaker {
    HWND window;
    HINSTANCE module;
    const Win32Skin& skin;
    HWND tooltips;
    Controls& c;

    HWND operator()(const char* name, const wchar_t* className, DWORD style, DWORD exStyle,
                    unsigned id, std::string_view text) const {
        const auto* place = layout::find(layout::kMain, name);
        const RECT r = place != nullptr ? placed(skin, *place) : RECT{};
        HWND control = CreateWindowExW(exStyle, className, wide(text).c_str(),
                                       WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, r.left,
                                       r.top, r.right - r.left, r.bottom - r.top, window,
                                       fromParam<HMENU>(id), module, nullptr);
        if (control == nullptr) {
            throw creationFailed(name);
        }
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(skin.controlFont()), FALSE);
        addTooltip(tooltips, window, control, inventory::mainControl(name).tooltip);
        c.byName.emplace(name, control);
        return control;
    }
    HWND label(const char* name, DWORD style) const {
        return (*this)(name, WC_STATICW, style, 0, 0, inventory::mainControl(name).text);
    }
};

void Win32MainWindow::create() {
    createFrame();
    const ChildMaker child{asHwnd(m_window), GetModuleHandleW(nullptr), m_skin, asHwnd(m_tooltips),
                           *m_controls};
    m_controls->frame = placed(m_skin, *layout::find(layout::kMain, "Frame1"));
    // The tab strip first: the lists that stand in its body lie above it.
    makeTabs(child);
    makeOptions(child);
    makeLists(child);
    makeStatusBar(child);
    makeMenu();
    makeAdapters();
}

void Win32MainWindow::createFrame() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &MainProcedure::procedure;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    windowClass.hIcon = LoadIconW(module, MAKEINTRESOURCEW(VELTRAX_ICON_ENABLED));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(VELTRAX_ICON_ENABLED), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.lpszClassName = kMainClass;
    RegisterClassExW(&windowClass);  // fails harmlessly once the class exists

    const SIZE outer = outerSize(
        {m_skin.scale(layout::kMainClient.width), m_skin.scale(layout::kMainClient.height)},
        kMainStyle, kMainExStyle);
    CreateWindowExW(kMainExStyle, kMainClass, wide(inventory::kMainCaption).c_str(), kMainStyle,
                    CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr, module,
                    this);
    if (m_window == nullptr) {
        throw creationFailed("The main window");
    }
    m_tooltips = createTooltips(m_skin);
}

void Win32MainWindow::makeTabs(const ChildMaker& child) {
    auto& c = *m_controls;
    c.tabs = child("TabStrip1", WC_TABCONTROLW, WS_TABSTOP, 0, kIdTabs, "");
    SendMessageW(c.tabs, WM_SETFONT, reinterpret_cast<WPARAM>(m_skin.listFont()), FALSE);
    for (std::size_t i = 0; i < inventory::kTabs.size(); ++i) {
        std::wstring caption = wide(inventory::kTabs[i].caption);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        SendMessageW(c.tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
}

void Win32MainWindow::makeOptions(const ChildMaker& child) {
    auto& c = *m_controls;
    for (std::size_t i = 0; i < c.checks.size(); ++i) {
        const auto& box = inventory::kCheckBoxes[i];
        c.checks[i] = child(std::string(box.name).c_str(), WC_BUTTONW, BS_3STATE | WS_TABSTOP, 0,
                            kIdFirstCheck + static_cast<unsigned>(i), box.text);
        c.onFrame.push_back(c.checks[i]);
    }
    c.onFrame.push_back(child.label("SkinLabel5", SS_LEFT | SS_CENTERIMAGE));
    c.combo =
        child("Combo1", WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, kIdCombo, "");
    c.onFrame.push_back(child.label("SkinLabel1", SS_LEFT | SS_CENTERIMAGE));
    c.text1 = child("Text1", WC_EDITW, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kIdText1,
                    inventory::mainControl("Text1").text);

    // The interval button: a toolbar of one, its picture the image list's first.
    c.toolbar = child("Toolbar1", TOOLBARCLASSNAMEW,
                      TBSTYLE_FLAT | TBSTYLE_CUSTOMERASE | CCS_NOPARENTALIGN | CCS_NORESIZE |
                          CCS_NODIVIDER | WS_TABSTOP,
                      0, kIdToolbar, "");
    const int size = m_skin.scale(16);
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 1, 0);
    m_toolbarImages = images;
    if (auto* icon = static_cast<HICON>(LoadImageW(
            child.module, MAKEINTRESOURCEW(VELTRAX_ICON_TOOLBAR), IMAGE_ICON, size, size, 0))) {
        ImageList_AddIcon(images, icon);
        DestroyIcon(icon);
    }
    SendMessageW(c.toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(c.toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    TBBUTTON button{};
    button.iBitmap = 0;
    button.idCommand = static_cast<int>(kIdToolbarButton);
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON;
    SendMessageW(c.toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
}

void Win32MainWindow::makeLists(const ChildMaker& child) {
    auto& c = *m_controls;
    c.blocked = child("lstBlockedUrls", WC_LISTBOXW,
                      LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                      WS_EX_CLIENTEDGE, kIdBlocked, "");
    c.text2 = child("Text2", WC_EDITW,
                    ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP,
                    WS_EX_CLIENTEDGE, kIdText2, inventory::mainControl("Text2").text);
    // Tab 1 is selected at start: the blocked list shows, the exclusion box waits.
    ShowWindow(c.text2, SW_HIDE);
    // Label6 lies under SkinLabel4 with the same text: one shows.
    ShowWindow(child.label("Label6", SS_LEFT), SW_HIDE);
    child.label("SkinLabel4", SS_LEFT | SS_CENTERIMAGE);
    c.white = child("lstWhiteList", WC_LISTBOXW,
                    LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                    WS_EX_CLIENTEDGE, kIdWhite, "");
    for (HWND list : {c.blocked, c.text2, c.white}) {
        SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(m_skin.listFont()), FALSE);
    }
    SetWindowPos(c.tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32MainWindow::makeStatusBar(const ChildMaker& child) {
    // Four panels that answer clicks, each with its tip.
    auto& c = *m_controls;
    c.status =
        child("StatusBar1", STATUSCLASSNAMEW, CCS_NOPARENTALIGN | CCS_NORESIZE, 0, kIdStatus, "");
    SendMessageW(c.status, WM_SETFONT, reinterpret_cast<WPARAM>(m_skin.listFont()), FALSE);
    std::array<int, 4> ends{};
    for (std::size_t i = 0; i < layout::kStatusPanelEnds.size(); ++i) {
        ends[i] = m_skin.scale(layout::kStatusPanelEnds[i]);
    }
    ends[3] = -1;
    SendMessageW(c.status, SB_SETPARTS, ends.size(), reinterpret_cast<LPARAM>(ends.data()));
    for (std::size_t i = 0; i < inventory::kStatusPanels.size(); ++i) {
        RECT part{};
        SendMessageW(c.status, SB_GETRECT, i, reinterpret_cast<LPARAM>(&part));
        std::wstring tip = wide(inventory::kStatusPanels[i].tooltip);
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = c.status;
        tool.uId = i + 1;
        tool.rect = part;
        tool.lpszText = tip.data();
        SendMessageW(asHwnd(m_tooltips), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void Win32MainWindow::makeMenu() {
    // The tray menu, never shown in a menu bar.
    m_menu = CreatePopupMenu();
    for (std::size_t i = 0; i < inventory::kTrayMenu.size(); ++i) {
        AppendMenuW(static_cast<HMENU>(m_menu), MF_STRING, kIdFirstMenu + static_cast<unsigned>(i),
                    wide(inventory::kTrayMenu[i].caption).c_str());
    }
}

void Win32MainWindow::makeAdapters() {
    auto& c = *m_controls;
    StatusBar1 = std::make_unique<Win32StatusBar>(c.status);
    for (std::size_t i = 0; i < inventory::kStatusPanels.size(); ++i) {
        StatusBar1->setPanelText(static_cast<int>(i) + 1,
                                 std::string(inventory::kStatusPanels[i].designText));
    }
    Timer1 = std::make_unique<Win32Timer>(true, inventory::kTimer1DesignInterval);
    Timer2 = std::make_unique<Win32Timer>(false, kHotKeyTimerMs);
    KillFlashTimer = std::make_unique<Win32Timer>(false, 0);
    for (std::size_t i = 0; i < Checks.size(); ++i) {
        Checks[i] = std::make_unique<Win32CheckBox>(c.checks[i]);
    }
    Combo1 = std::make_unique<Win32ComboBox>(c.combo);
    Text1 = std::make_unique<Win32TextBox>(c.text1);
    Text2 = std::make_unique<Win32TextBox>(c.text2);
    TabStrip1 = std::make_unique<Win32TabStrip>(c.tabs);
    lstBlockedUrls = std::make_unique<Win32ListBox>(c.blocked);
    lstWhiteList = std::make_unique<Win32ListBox>(c.white);
    mnuEnable = std::make_unique<Win32MenuItem>(m_menu, kIdFirstMenu + 1);
    mnuDisable = std::make_unique<Win32MenuItem>(m_menu, kIdFirstMenu + 2);

    reportControlEvents(*this, m_events);
}

std::uint32_t Win32MainWindow::handle() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_window));
}

void Win32MainWindow::setCaption(const std::string& caption) {
    SetWindowTextW(asHwnd(m_window), wide(caption).c_str());
}

void Win32MainWindow::applySkin() {
    // The skin's colours and fonts are the window's from its creation; a
    // repaint shows them everywhere.
    InvalidateRect(asHwnd(m_window), nullptr, TRUE);
}

void* Win32MainWindow::control(const std::string& name) const {
    const auto it = m_controls->byName.find(name);
    return it == m_controls->byName.end() ? nullptr : it->second;
}

double Win32MainWindow::twipsPerPixelX() const {
    return 1440.0 / m_skin.dpi();
}

// Edges of the whole window (its frame included) in screen coordinates, the
// ones setTop and setLeft take back.
int Win32MainWindow::top() const {
    return layout::twipsFromPixels(normalScreenRect(m_window).top, m_skin.dpi());
}

int Win32MainWindow::left() const {
    return layout::twipsFromPixels(normalScreenRect(m_window).left, m_skin.dpi());
}

void Win32MainWindow::setTop(int twips) {
    RECT r{};
    GetWindowRect(asHwnd(m_window), &r);
    SetWindowPos(asHwnd(m_window), nullptr, r.left, layout::pixelsFromTwips(twips, m_skin.dpi()), 0,
                 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32MainWindow::setLeft(int twips) {
    RECT r{};
    GetWindowRect(asHwnd(m_window), &r);
    SetWindowPos(asHwnd(m_window), nullptr, layout::pixelsFromTwips(twips, m_skin.dpi()), r.top, 0,
                 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowState Win32MainWindow::state() const {
    const HWND window = asHwnd(m_window);
    if (IsIconic(window) != 0 || (IsWindowVisible(window) == 0 && m_minimizedHidden)) {
        return WindowState::Minimized;
    }
    return WindowState::Normal;
}

void Win32MainWindow::setState(WindowState state) {
    const HWND window = asHwnd(m_window);
    if (IsWindowVisible(window) == 0) {
        // Told before the window shows: remembered, applied when it does.
        m_minimizedHidden = state == WindowState::Minimized;
        if (state == WindowState::Normal && IsIconic(window) != 0) {
            WINDOWPLACEMENT placement{};
            placement.length = sizeof placement;
            GetWindowPlacement(window, &placement);
            placement.showCmd = SW_HIDE;
            placement.flags = 0;
            SetWindowPlacement(window, &placement);
        }
        return;
    }
    if (state == WindowState::Minimized) {
        ShowWindow(window, SW_MINIMIZE);
    } else if (IsIconic(window) != 0) {
        ShowWindow(window, SW_RESTORE);
    }
}

void Win32MainWindow::show() {
    const HWND window = asHwnd(m_window);
    if (IsWindowVisible(window) != 0) {
        return;
    }
    // A place saved on a monitor that is gone no longer shows.
    keepReachable(m_window);
    if (m_minimizedHidden) {
        m_minimizedHidden = false;
        ShowWindow(window, SW_SHOWMINNOACTIVE);
        return;
    }
    ShowWindow(window, IsIconic(window) != 0 ? SW_RESTORE : SW_SHOW);
    UpdateWindow(window);
}

void Win32MainWindow::showMinimized() {
    keepReachable(m_window);
    m_minimizedHidden = false;
    ShowWindow(asHwnd(m_window), SW_SHOWMINNOACTIVE);
}

void Win32MainWindow::hide() {
    ShowWindow(asHwnd(m_window), SW_HIDE);
}

void Win32MainWindow::refresh() {
    RedrawWindow(asHwnd(m_window), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32MainWindow::setForeground() {
    SetForegroundWindow(asHwnd(m_window));
}

int Win32MainWindow::setTopMost(bool topMost) {
    // In place: the window keeps its handle, its controls and the focus.
    return SetWindowPos(asHwnd(m_window), topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32MainWindow::unload() {
    beginUnload();
}

void Win32MainWindow::beginUnload() {
    if (m_unloaded) {
        return;
    }
    m_unloaded = true;
    // A tray menu open now would hold the loop: it goes.
    EndMenu();
    // The window goes with the program, right after; hiding it first would
    // only cost time where a window manager is slow to answer.
    guarded("the unload", [this] { m_events.unloading(); });
}

void Win32MainWindow::popupMenu() {
    POINT at{};
    GetCursorPos(&at);
    const HWND window = asHwnd(m_window);
    // The menu closes when the user clicks elsewhere only if our window is in
    // front while it is open; the empty message afterwards lets it close.
    SetForegroundWindow(window);
    TrackPopupMenuEx(static_cast<HMENU>(m_menu), TPM_RIGHTBUTTON | TPM_LEFTALIGN, at.x, at.y,
                     window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
}

bool Win32MainWindow::dialogMessage(void* msg) {
    auto* message = static_cast<MSG*>(msg);
    const HWND window = asHwnd(m_window);
    if (message->hwnd == nullptr ||
        (message->hwnd != window && IsChild(window, message->hwnd) == 0)) {
        return false;
    }
    // Enter in the exclusion box starts a new line there.
    if (message->hwnd == m_controls->text2 && message->message == WM_KEYDOWN &&
        message->wParam == VK_RETURN) {
        return false;
    }
    if (message->hwnd == m_controls->toolbar && toolbarKey(message)) {
        return true;
    }
    const bool used = IsDialogMessageW(window, message) != 0;
    // Reached with Tab, the button shows it has the keyboard.
    if (GetFocus() == m_controls->toolbar &&
        SendMessageW(m_controls->toolbar, TB_GETHOTITEM, 0, 0) < 0) {
        SendMessageW(m_controls->toolbar, TB_SETHOTITEM, 0, 0);
    }
    return used;
}

// Space or Enter on the interval button presses it, as on any button; the
// toolbar itself would answer them only for a button it has marked.
bool Win32MainWindow::toolbarKey(const void* msg) {
    const auto* message = static_cast<const MSG*>(msg);
    if (message->wParam != VK_SPACE && message->wParam != VK_RETURN) {
        return false;
    }
    // Once per press: a held key repeats its WM_KEYDOWN (bit 30 set).
    const bool repeat = (static_cast<std::uintptr_t>(message->lParam) & (1U << 30)) != 0;
    if (message->message == WM_KEYDOWN && !repeat) {
        guarded("the interval button", [this] { m_events.toolbarClicked(); });
    }
    return message->message == WM_KEYDOWN || message->message == WM_KEYUP ||
           message->message == WM_CHAR;
}

bool Win32MainWindow::isOwnWindowUnderCursor() const {
    POINT at{};
    if (GetCursorPos(&at) == 0) {
        return false;
    }
    const HWND under = WindowFromPoint(at);
    const HWND window = asHwnd(m_window);
    return under != nullptr && (under == window || IsChild(window, under) != 0);
}

void Win32MainWindow::command(unsigned id, unsigned code) {
    if (id >= kIdFirstCheck && id < kIdFirstCheck + 5) {
        if (code == BN_CLICKED) {
            guarded("a check box", [&] { Checks[id - kIdFirstCheck]->clicked(); });
        }
        return;
    }
    switch (id) {
        case kIdCombo:
            if (code == CBN_SELCHANGE) {
                guarded("the hot-key box", [&] { Combo1->selectionChanged(); });
            }
            return;
        case kIdText2:
            if (code == EN_CHANGE) {
                guarded("the exclusion box", [&] { Text2->changed(); });
            }
            return;
        case kIdToolbarButton:
            guarded("the interval button", [&] { m_events.toolbarClicked(); });
            return;
        case kIdBlocked:
            if (code == LBN_DBLCLK) {
                guarded("the blocked list", [&] { m_events.blockedDoubleClicked(); });
            }
            return;
        case kIdWhite:
            if (code == LBN_DBLCLK) {
                guarded("the whitelist", [&] { m_events.whitelistDoubleClicked(); });
            }
            return;
        default:
            break;
    }
    if (id >= kIdFirstMenu && id < kIdFirstMenu + inventory::kTrayMenu.size()) {
        guarded("the tray menu", [&] {
            switch (id - kIdFirstMenu) {
                case 0:
                    m_events.menuOptions();
                    break;
                case 1:
                    m_events.menuEnable();
                    break;
                case 2:
                    m_events.menuDisable();
                    break;
                case 3:
                    m_events.menuAbout();
                    break;
                default:
                    m_events.menuExit();
                    break;
            }
        });
    }
}

std::intptr_t Win32MainWindow::notify(const void* data) {
    const auto* header = static_cast<const NMHDR*>(data);
    auto& c = *m_controls;
    if (header->hwndFrom == c.toolbar && header->code == NM_CUSTOMDRAW) {
        // The toolbar stands on the settings frame and wears its colour.
        const auto* draw = static_cast<const NMCUSTOMDRAW*>(data);
        if (draw->dwDrawStage == CDDS_PREERASE) {
            RECT all{};
            GetClientRect(c.toolbar, &all);
            m_skin.fill(Surface::Frame, draw->hdc, &all);
            return CDRF_SKIPDEFAULT;
        }
        return CDRF_DODEFAULT;
    }
    if (header->hwndFrom == c.tabs && header->code == TCN_SELCHANGE) {
        guarded("the tab strip", [&] { m_events.tabClicked(); });
    } else if (header->hwndFrom == c.status && header->code == NM_CLICK) {
        const auto* mouse = static_cast<const NMMOUSE*>(data);
        if (mouse->dwItemSpec < 4) {
            const int panel = static_cast<int>(mouse->dwItemSpec) + 1;
            guarded("the status bar", [&] { m_events.panelClicked(panel); });
        }
        return TRUE;
    }
    return 0;
}

void Win32MainWindow::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(asHwnd(m_window), &ps);
    RECT client{};
    GetClientRect(asHwnd(m_window), &client);
    m_skin.fill(Surface::Window, dc, &client);
    const std::wstring caption = wide(inventory::mainControl("Frame1").text);
    m_skin.paintFrame(dc, &m_controls->frame, caption.c_str());
    EndPaint(asHwnd(m_window), &ps);
}

std::intptr_t Win32MainWindow::handleMessage(unsigned message, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
    const HWND window = asHwnd(m_window);
    auto& c = *m_controls;
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            paint();
            return 0;
        case WM_CTLCOLORSTATIC: {
            const auto control = fromParam<HWND>(lParam);
            const bool onFrame =
                std::find(c.onFrame.begin(), c.onFrame.end(), control) != c.onFrame.end();
            return m_skin.colours(onFrame ? Surface::Frame : Surface::Window,
                                  fromParam<HDC>(wParam));
        }
        case WM_CTLCOLOREDIT: {
            const auto control = fromParam<HWND>(lParam);
            return m_skin.colours(control == c.text2 ? Surface::ExclusionBox : Surface::Edit,
                                  fromParam<HDC>(wParam));
        }
        case WM_CTLCOLORLISTBOX: {
            const auto control = fromParam<HWND>(lParam);
            const Surface surface = control == c.blocked ? Surface::BlockedList
                                    : control == c.white ? Surface::WhiteList
                                                         : Surface::Edit;
            return m_skin.colours(surface, fromParam<HDC>(wParam));
        }
        case WM_COMMAND:
            command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY:
            return notify(fromParam<const void*>(lParam));
        case WM_MOUSEMOVE: {
            // The tray icon's events arrive as mouse moves whose X is the
            // mouse message. The mouse itself moving over the window is no
            // tray event: the pointer is then over the window, never over
            // the icon.
            if (isOwnWindowUnderCursor()) {
                return 0;
            }
            const int x = GET_X_LPARAM(lParam);
            const int y = GET_Y_LPARAM(lParam);
            guarded("the main window", [&] { m_events.mouseMove(0, 0, x, y); });
            return 0;
        }
        case WM_SIZE:
            if (wParam == SIZE_MINIMIZED || wParam == SIZE_RESTORED) {
                guarded("the main window", [&] { m_events.resized(); });
            }
            return 0;
        case WM_CLOSE:
            // The close box, Alt+F4 or another program: the unload, which
            // cannot be cancelled.
            beginUnload();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The process may end as soon as this returns: unload now.
            if (wParam != 0) {
                guarded("the end of the session", [&] { m_events.sessionEnding(); });
            }
            return 0;
        case kExitRequestMessage:
            guarded("an exit request", [&] { m_events.exitRequested(); });
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// The About window

struct AboutProcedure {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = fromParam<const CREATESTRUCTW*>(lParam);
            auto* self = static_cast<Win32AboutWindow*>(create->lpCreateParams);
            self->m_window = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        // Once closed the window no longer reaches the object.
        auto* self = reinterpret_cast<Win32AboutWindow*>(  // NOLINT(performance-no-int-to-ptr)
            GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        return self->handleMessage(message, wParam, lParam);
    }
};

void* makeDonationPicture(const Win32Skin& skin) {
    const int width = skin.scale(layout::kDonationPicture.width);
    const int height = skin.scale(layout::kDonationPicture.height);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    if (dc == nullptr || picture == nullptr) {
        if (dc != nullptr) {
            DeleteDC(dc);
        }
        return picture;
    }
    const HGDIOBJ oldBitmap = SelectObject(dc, picture);
    RECT all = {0, 0, width, height};
    const HBRUSH back = CreateSolidBrush(Win32Skin::frameColour());
    FillRect(dc, &all, back);
    DeleteObject(back);
    // A warm gold button with a darker rim.
    TRIVERTEX vertices[2] = {{0, 0, 0xFF00, 0xD600, 0x5A00, 0},
                             {width, height, 0xF000, 0xA000, 0x1E00, 0}};
    GRADIENT_RECT span = {0, 1};
    const HRGN round = CreateRoundRectRgn(0, 0, width + 1, height + 1, height, height);
    SelectClipRgn(dc, round);
    GradientFill(dc, vertices, 2, &span, 1, GRADIENT_FILL_RECT_V);
    SelectClipRgn(dc, nullptr);
    const HBRUSH rim = CreateSolidBrush(RGB(150, 90, 10));
    FrameRgn(dc, round, rim, 1, 1);
    DeleteObject(rim);
    DeleteObject(round);
    const HGDIOBJ oldFont = SelectObject(dc, asFont(skin.frameCaptionFont()));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(40, 30, 90));
    const std::wstring word = wide(inventory::kDonationPictureText);
    DrawTextW(dc, word.c_str(), static_cast<int>(word.size()), &all,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    return picture;
}

Win32AboutWindow::Win32AboutWindow(WindowEvents& events, const Win32Skin& skin,
                                   const Win32MainWindow& owner)
    : m_events(events), m_skin(skin), m_owner(owner) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &AboutProcedure::procedure;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    windowClass.lpszClassName = kAboutClass;
    RegisterClassExW(&windowClass);
}

Win32AboutWindow::~Win32AboutWindow() {
    if (m_window != nullptr) {
        const HWND window = asHwnd(m_window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        m_window = nullptr;
    }
    if (m_tooltips != nullptr) {
        DestroyWindow(asHwnd(m_tooltips));
    }
    if (m_picture != nullptr) {
        DeleteObject(static_cast<HGDIOBJ>(m_picture));
    }
}

void Win32AboutWindow::load() {
    if (m_window != nullptr) {
        return;
    }
    const HINSTANCE module = GetModuleHandleW(nullptr);
    const HWND owner = asHwnd(m_owner.hwnd());
    const SIZE outer = outerSize(
        {m_skin.scale(layout::kAboutClient.width), m_skin.scale(layout::kAboutClient.height)},
        kAboutStyle, kAboutExStyle);
    // Centred over the main window when it shows, else on the screen.
    RECT area{};
    if (owner != nullptr && IsWindowVisible(owner) != 0 && IsIconic(owner) == 0) {
        GetWindowRect(owner, &area);
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    const int x = std::max<int>(area.left, (area.left + area.right - outer.cx) / 2);
    const int y = std::max<int>(area.top, (area.top + area.bottom - outer.cy) / 2);
    // The window has no caption text of its own.
    HWND window = CreateWindowExW(kAboutExStyle, kAboutClass, L"", kAboutStyle, x, y, outer.cx,
                                  outer.cy, owner, nullptr, module, this);
    if (window == nullptr) {
        m_window = nullptr;
        throw creationFailed("The About window");
    }
    m_tooltips = createTooltips(m_skin);

    const auto child = [&](const char* name, const wchar_t* windowClass, DWORD style, DWORD exStyle,
                           unsigned id, std::string_view text) {
        const RECT r = placed(m_skin, *layout::find(layout::kAbout, name));
        HWND control = CreateWindowExW(
            exStyle, windowClass, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top,
            r.right - r.left, r.bottom - r.top, window, fromParam<HMENU>(id), module, nullptr);
        if (control == nullptr) {
            throw creationFailed(name);
        }
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_skin.controlFont()), FALSE);
        addTooltip(asHwnd(m_tooltips), window, control, inventory::aboutControl(name).tooltip);
        return control;
    };
    m_label = child("SkinLabel1", WC_STATICW, SS_CENTER, 0, 0,
                    inventory::aboutControl("SkinLabel1").text);
    SendMessageW(asHwnd(m_label), WM_SETFONT, reinterpret_cast<WPARAM>(m_skin.headingFont()),
                 FALSE);
    m_text = child("Text1", WC_EDITW, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP,
                   WS_EX_CLIENTEDGE, 0, inventory::aboutControl("Text1").text);
    m_donate = child("Command2", WC_BUTTONW, BS_BITMAP | WS_TABSTOP, 0, kIdAboutDonate, "");
    if (m_picture == nullptr) {
        m_picture = makeDonationPicture(m_skin);
    }
    SendMessageW(asHwnd(m_donate), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_picture));
    m_close = child("Command1", WC_BUTTONW, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, kIdAboutClose,
                    inventory::aboutControl("Command1").text);
    m_handCursor = false;
    guarded("the About window", [this] { m_events.aboutLoaded(); });
}

void Win32AboutWindow::show() {
    if (m_window == nullptr) {
        return;
    }
    const HWND window = asHwnd(m_window);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    // "Close" has the focus: Enter closes, only a deliberate click donates.
    SetFocus(asHwnd(m_close));
}

void Win32AboutWindow::close() {
    if (m_window == nullptr) {
        return;
    }
    const HWND window = asHwnd(m_window);
    m_window = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (m_tooltips != nullptr) {
        DestroyWindow(asHwnd(m_tooltips));
        m_tooltips = nullptr;
    }
    DestroyWindow(window);
}

void Win32AboutWindow::applySkin() {
    if (m_window != nullptr) {
        InvalidateRect(asHwnd(m_window), nullptr, TRUE);
    }
}

void Win32AboutWindow::setVersionLabel(const std::string& text) {
    if (m_window != nullptr) {
        SetWindowTextW(asHwnd(m_label), wide(text).c_str());
    }
}

std::string Win32AboutWindow::disclaimer() const {
    if (m_window == nullptr) {
        return {};
    }
    const HWND text = asHwnd(m_text);
    std::wstring content(static_cast<std::size_t>(GetWindowTextLengthW(text)) + 1, L'\0');
    content.resize(static_cast<std::size_t>(
        GetWindowTextW(text, content.data(), static_cast<int>(content.size()))));
    return narrow(content);
}

void Win32AboutWindow::setDisclaimer(const std::string& text) {
    if (m_window != nullptr) {
        SetWindowTextW(asHwnd(m_text), wide(text).c_str());
    }
}

void Win32AboutWindow::showHandCursor() {
    if (m_window == nullptr) {
        return;
    }
    if (HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(kHandCursor))) {
        m_handCursor = true;
        SetCursor(hand);
    }
}

void* Win32AboutWindow::control(const std::string& name) const {
    if (name == "SkinLabel1") {
        return m_label;
    }
    if (name == "Text1") {
        return m_text;
    }
    if (name == "Command2") {
        return m_donate;
    }
    if (name == "Command1") {
        return m_close;
    }
    if (name == "Frame1") {
        return m_window;
    }
    return nullptr;
}

bool Win32AboutWindow::dialogMessage(void* msg) {
    if (m_window == nullptr) {
        return false;
    }
    auto* message = static_cast<MSG*>(msg);
    const HWND window = asHwnd(m_window);
    if (message->hwnd != window && IsChild(window, message->hwnd) == 0) {
        return false;
    }
    return IsDialogMessageW(window, message) != 0;
}

std::intptr_t Win32AboutWindow::handleMessage(unsigned message, std::uintptr_t wParam,
                                              std::intptr_t lParam) {
    const HWND window = asHwnd(m_window);
    switch (message) {
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(window, &client);
            m_skin.fill(Surface::Window, fromParam<HDC>(wParam), &client);
            const RECT frame = placed(m_skin, *layout::find(layout::kAbout, "Frame1"));
            m_skin.paintFrame(fromParam<HDC>(wParam), &frame, L"");
            return 1;
        }
        case WM_CTLCOLORSTATIC: {
            // The read-only disclaimer reads as light grey paper; the rest
            // stands on the frame.
            const auto control = fromParam<HWND>(lParam);
            const LRESULT brush = m_skin.colours(
                control == m_text ? Surface::ExclusionBox : Surface::Frame, fromParam<HDC>(wParam));
            if (control == m_label) {
                SetTextColor(fromParam<HDC>(wParam), Win32Skin::headingColour());
            }
            return brush;
        }
        case WM_CTLCOLORBTN:
            return m_skin.colours(Surface::Frame, fromParam<HDC>(wParam));
        case DM_GETDEFID:
            return MAKELRESULT(kIdAboutClose, DC_HASDEFID);
        case WM_SETCURSOR:
            if (fromParam<HWND>(wParam) == m_donate) {
                guarded("the About window", [this] { m_events.aboutDonateHover(); });
                if (m_handCursor) {
                    return TRUE;
                }
            }
            break;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kIdAboutClose:
                case IDCANCEL:
                    guarded("the About window", [this] { m_events.aboutClose(); });
                    return 0;
                case kIdAboutDonate:
                    guarded("the About window", [this] { m_events.aboutDonate(); });
                    return 0;
                default:
                    break;
            }
            break;
        case WM_CLOSE:
            guarded("the About window", [this] { m_events.aboutClose(); });
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace veltrax::platform::win32
