/*
 * Builds the Qt widgets of the main window, the about dialog and the tray icon from the
 * inventory's control entries, and turns their signals and events into WindowEvents calls.
 * MainWindowWidget lays out the options frame, the tab bar with its two lists, the status bar and
 * the popup menu, then wraps those widgets in Qt adapter objects and calls reportControlEvents.
 * Window positions are exchanged in twips, converted through the screen's logical DPI.
 * QtAboutWindow creates its dialog on load and loses it when the closed dialog deletes itself.
 * QtTray turns clicks on the tray icon into the numeric messages the core takes.
 */
#include "platform/qt/qt_windows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "hooks/hot_key.h"
#include "platform/qt/artwork.h"
#include "shell/inventory.h"
#include "tray/tray_messages.h"

namespace veltrax::platform::qt {
namespace {

// The inventory's texts are written with CR LF line ends, as the core reads
// them back; Qt's text widgets break lines at LF alone.
QString designText(std::string_view text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

// Decodes as UTF-8 and leaves line ends as they are, unlike designText.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const inventory::Control& control(std::string_view name) {
    return inventory::mainControl(name);
}

// A widget named after its inventory entry, with the entry's tooltip.
template <class Widget>
Widget* named(Widget* widget, const inventory::Control& entry) {
    // The object name is what the style sheet's #selectors match, so lstBlockedUrls and
    // lstWhiteList get their own colours only because of this line.
    widget->setObjectName(qs(entry.name));
    if (!entry.tooltip.empty()) {
        widget->setToolTip(qs(entry.tooltip));
    }
    return widget;
}

// Asks for the inventory's list font by family name; the sans-serif hint steers the fallback when
// that family is not installed.
QFont arial() {
    QFont font(qs(inventory::kListFont));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace

// The rules reach widgets by object name, such as VeltraxMain, frmSplash and the names set through
// named(); nothing is styled until applySkin is called.
QString skinStyleSheet() {
    return R"css(
        QWidget#VeltraxMain, QDialog#frmSplash { background: #dfe6f1; }
        QGroupBox { border: 1px solid #8a9bb8; border-radius: 5px; margin-top: 10px; padding: 6px;
                    background: #eef2f8; font-weight: bold; color: #1c3764; }
        QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
        QCheckBox, QLabel { color: #1c2a44; }
        QListWidget#lstBlockedUrls { color: #b01010; background: #ececec; }
        QListWidget#lstWhiteList { color: #1030b0; background: #ececec; }
        QPlainTextEdit#Text2 { background: #ececec; }
        QTabBar::tab { background: #c9d3e4; border: 1px solid #8a9bb8; padding: 3px 10px;
                       border-top-left-radius: 4px; border-top-right-radius: 4px; }
        QTabBar::tab:selected { background: #eef2f8; }
        QStatusBar QLabel { border: 1px solid #9aa8c0; padding: 1px 4px; background: #eef2f8; }
        QPushButton#Command1 { padding: 3px 18px; }
        QDialog QLabel#SkinLabel1 { font-size: 15px; font-weight: bold; color: #1c3764; }
    )css";
}

// The builders fill check, combo, intervalBox, tabs, blockedList, whiteList, exclusionBox, panels
// and menuItems, and makeAdapters wraps those widgets, so it has to run after all of them.
MainWindowWidget::MainWindowWidget(WindowEvents& events) : m_events(events) {
    setObjectName("VeltraxMain");
    setWindowTitle(qs(inventory::kMainCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(trayImage(TrayImage::Enabled));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);
    outer->addWidget(makeOptionsFrame());
    // Stretch 1 gives the lists all the height the options frame and the status bar leave over.
    outer->addLayout(makeLists(), 1);
    outer->addWidget(makeStatusBar());
    makeMenu();
    makeAdapters();
    // Sets both minimum and maximum size, so neither the user nor the layout can resize the
    // window.
    setFixedSize(560, 440);
}

QGroupBox* MainWindowWidget::makeOptionsFrame() {
    const auto& frameEntry = control("Frame1");
    auto* frame = named(new QGroupBox(qs(frameEntry.text), this), frameEntry);
    auto* options = new QGridLayout(frame);
    // Takes the first five kCheckBoxes entries into grid rows 0 to 4 of column 0; check has to
    // hold five pointers.
    for (int i = 0; i < 5; ++i) {
        const auto& entry = inventory::kCheckBoxes[static_cast<std::size_t>(i)];
        check[i] = named(new TwoWayCheckBox(qs(entry.text), frame), entry);
        options->addWidget(check[i], i, 0);
    }
    auto* hotKeyLabel =
        named(new QLabel(qs(control("SkinLabel5").text), frame), control("SkinLabel5"));
    combo = named(new QComboBox(frame), control("Combo1"));
    auto* intervalLabel =
        named(new QLabel(qs(control("SkinLabel1").text), frame), control("SkinLabel1"));
    intervalBox = named(new QLineEdit(qs(control("Text1").text), frame), control("Text1"));
    toolbar = new QToolBar(frame);
    toolbar->setObjectName("Toolbar1");
    toolbar->setIconSize(QSize(16, 16));
    intervalButton =
        toolbar->addAction(trayImage(TrayImage::Toolbar), qs(control("Toolbar1").tooltip));
    intervalButton->setToolTip(qs(control("Toolbar1").tooltip));
    connect(intervalButton, &QAction::triggered, [this] { m_events.toolbarClicked(); });
    options->addWidget(hotKeyLabel, 0, 1);
    // The combo spans columns 2 and 3 of row 0, above the interval box and the toolbar of row 1.
    options->addWidget(combo, 0, 2, 1, 2);
    options->addWidget(intervalLabel, 1, 1);
    options->addWidget(intervalBox, 1, 2);
    options->addWidget(toolbar, 1, 3);
    // Column 0 takes any spare width, keeping the labels, boxes and toolbar packed to the right.
    options->setColumnStretch(0, 1);
    return frame;
}

QGridLayout* MainWindowWidget::makeLists() {
    auto* lists = new QGridLayout();
    tabs = named(new QTabBar(this), control("TabStrip1"));
    tabs->setFont(arial());
    for (const auto& tab : inventory::kTabs) {
        const int index = tabs->addTab(qs(tab.caption));
        // Each tab keeps its inventory key as data beside its shown caption.
        tabs->setTabData(index, qs(tab.key));
    }
    tabs->setDrawBase(false);
    // Connected after the tabs are added, so the change to the first tab while filling the empty
    // bar is not reported; only later switches reach tabClicked.
    connect(tabs, &QTabBar::currentChanged, [this](int) { m_events.tabClicked(); });
    blockedList = named(new QListWidget(this), control("lstBlockedUrls"));
    blockedList->setFont(arial());
    connect(blockedList, &QListWidget::itemDoubleClicked,
            [this](QListWidgetItem*) { m_events.blockedDoubleClicked(); });
    // Shares grid cell (1,0) with the blocked list below and starts hidden, so the blocked list is
    // what that cell shows at first.
    exclusionBox = named(new QPlainTextEdit(this), control("Text2"));
    exclusionBox->setPlainText(designText(control("Text2").text));
    exclusionBox->hide();
    // The caption label and the label drawn under it show the same words:
    // one widget stands for both.
    auto* whiteLabel =
        named(new QLabel(qs(control("SkinLabel4").text), this), control("SkinLabel4"));
    whiteList = named(new QListWidget(this), control("lstWhiteList"));
    whiteList->setFont(arial());
    connect(whiteList, &QListWidget::itemDoubleClicked,
            [this](QListWidgetItem*) { m_events.whitelistDoubleClicked(); });
    lists->addWidget(tabs, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    lists->addWidget(whiteLabel, 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    lists->addWidget(blockedList, 1, 0);
    lists->addWidget(exclusionBox, 1, 0);
    lists->addWidget(whiteList, 1, 1);
    // No gap between the row of the tab bar and label and the lists, so the tabs sit directly on
    // the lists.
    lists->setVerticalSpacing(0);
    return lists;
}

QStatusBar* MainWindowWidget::makeStatusBar() {
    statusBar = named(new QStatusBar(this), control("StatusBar1"));
    // No size grip, since the window's size is fixed.
    statusBar->setSizeGripEnabled(false);
    statusBar->setFont(arial());
    for (int i = 0; i < 4; ++i) {
        const auto& panel = inventory::kStatusPanels[static_cast<std::size_t>(i)];
        auto* label = new QLabel(qs(panel.designText), statusBar);
        label->setToolTip(qs(panel.tooltip));
        // Named Panel1 to Panel4, one-based like the number eventFilter passes to panelClicked.
        label->setObjectName(QString("Panel%1").arg(i + 1));
        // Clicks reach the program through eventFilter().
        label->installEventFilter(this);
        // The first three panels share the spare width equally; the fourth takes only its own
        // size, at least 40 pixels as set below.
        statusBar->addWidget(label, i == 3 ? 0 : 1);
        panels[static_cast<std::size_t>(i)] = label;
    }
    panels[3]->setMinimumWidth(40);
    panels[3]->setAlignment(Qt::AlignCenter);
    return statusBar;
}

void MainWindowWidget::makeMenu() {
    // Parented to the window, so it is deleted with it; it is shown only through popupMenu.
    menu = new QMenu(this);
    menu->setObjectName("mnuPopup");
    menu->setTitle(qs(inventory::kTrayMenuCaption));
    for (int i = 0; i < 5; ++i) {
        const auto& item = inventory::kTrayMenu[static_cast<std::size_t>(i)];
        menuItems[i] = menu->addAction(qs(item.caption));
        menuItems[i]->setObjectName(qs(item.name));
    }
    // Wired by position in kTrayMenu: 0 options, 1 enable, 2 disable, 3 about, 4 exit; reordering
    // the inventory's menu changes which action sends which event.
    connect(menuItems[0], &QAction::triggered, [this] { m_events.menuOptions(); });
    connect(menuItems[1], &QAction::triggered, [this] { m_events.menuEnable(); });
    connect(menuItems[2], &QAction::triggered, [this] { m_events.menuDisable(); });
    connect(menuItems[3], &QAction::triggered, [this] { m_events.menuAbout(); });
    connect(menuItems[4], &QAction::triggered, [this] { m_events.menuExit(); });
}

void MainWindowWidget::makeAdapters() {
    StatusBar1 = std::make_unique<QtStatusBar>(panels);
    Timer1 = std::make_unique<QtTimer>(true, inventory::kTimer1DesignInterval);
    Timer2 = std::make_unique<QtTimer>(false, kHotKeyTimerMs);
    KillFlashTimer = std::make_unique<QtTimer>(false, 0);
    for (int i = 0; i < 5; ++i) {
        Checks[i] = std::make_unique<QtCheckBox>(*check[i]);
    }
    Combo1 = std::make_unique<QtComboBox>(*combo);
    Text1 = std::make_unique<QtLineEdit>(*intervalBox);
    Text2 = std::make_unique<QtTextEdit>(*exclusionBox);
    TabStrip1 = std::make_unique<QtTabStrip>(*tabs);
    lstBlockedUrls = std::make_unique<QtListBox>(*blockedList);
    lstWhiteList = std::make_unique<QtListBox>(*whiteList);
    // Only the enable and disable items get adapters; the other three items are reached only
    // through their triggered signals.
    mnuEnable = std::make_unique<QtMenuItem>(*menuItems[1]);
    mnuDisable = std::make_unique<QtMenuItem>(*menuItems[2]);

    reportControlEvents(*this, m_events);
}

MainWindowWidget::~MainWindowWidget() = default;

std::uint32_t MainWindowWidget::handle() const {
    // The native window id narrowed to 32 bits; winId() gives the window a native handle if it has
    // none yet.
    return static_cast<std::uint32_t>(winId());
}

void MainWindowWidget::setCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void MainWindowWidget::applySkin() {
    setStyleSheet(skinStyleSheet());
}

double MainWindowWidget::twipsPerPixelX() const {
    const QScreen* s = screen();
    const double dpi = s != nullptr ? s->logicalDotsPerInchX() : 96.0;
    // Twips are 1440 per inch: at 96 DPI a pixel is 15 twips, at 144 DPI 10; with no screen, or a
    // DPI of zero or less, 96 is used.
    return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

int MainWindowWidget::twips(int px) const {
    // Rounded to the nearest whole twip, e.g. 100 pixels at 96 DPI is 1500 twips.
    return static_cast<int>(std::lround(px * twipsPerPixelX()));
}
int MainWindowWidget::pixels(int tw) const {
    // At 120 DPI, 12 twips per pixel, 1000 twips become lround(83.33) = 83 pixels, and 83 pixels
    // give back 996 twips, so a round trip can move by less than a pixel.
    return static_cast<int>(std::lround(tw / twipsPerPixelX()));
}

// The position stored and restored is that of the window's inside, below the
// frame a window manager adds: the frame's size is unknown until the window
// is on screen, so a frame position restored before then lands off by the
// frame, and the window would creep at every restart.
int MainWindowWidget::top() const {
    return twips(geometry().y());
}
int MainWindowWidget::left() const {
    return twips(geometry().x());
}
void MainWindowWidget::setTop(int tw) {
    // Keeps the horizontal position and the size and moves only vertically; setLeft does the same
    // horizontally.
    setGeometry(QRect(QPoint(geometry().x(), pixels(tw)), size()));
}
void MainWindowWidget::setLeft(int tw) {
    setGeometry(QRect(QPoint(pixels(tw), geometry().y()), size()));
}

WindowState MainWindowWidget::state() const {
    // Only two states: a maximized or full-screen window that is not minimized reports Normal.
    return isMinimized() ? WindowState::Minimized : WindowState::Normal;
}

void MainWindowWidget::setState(WindowState state) {
    if (state == WindowState::Minimized) {
        // Adds or clears only the minimized bit, keeping other state bits such as maximized.
        setWindowState(windowState() | Qt::WindowMinimized);
    } else {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
}

void MainWindowWidget::setForeground() {
    raise();
    // raise only restacks the window; activateWindow also asks for the keyboard focus, which a
    // window manager may refuse.
    activateWindow();
}

int MainWindowWidget::setTopMost(bool topMost) {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topMost);
    if (QWindow* native = windowHandle()) {
        // Told to the window in place: setting the widget's flags would
        // re-create the native window, which loses its id and the focus.
        overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
    // The result follows the request, not whether the window manager honoured it.
    return topMost ? 1 : 0;
}

void MainWindowWidget::popupMenu() {
    // Opens at the current mouse pointer position and returns without waiting for a choice.
    menu->popup(QCursor::pos());
}

void MainWindowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Every window state change, minimize and restore alike, is reported as resized.
    if (event->type() == QEvent::WindowStateChange) {
        m_events.resized();
    }
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
    // unloading is sent at most once, however often a close arrives; the close itself is always
    // accepted.
    if (!m_unloaded) {
        m_unloaded = true;
        m_events.unloading();
    }
    event->accept();
}

bool MainWindowWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (std::size_t i = 0; i < panels.size(); ++i) {
            // Panels are reported one-based: a release on panels[0] calls panelClicked(1);
            // returning true keeps the release from the label.
            if (watched == panels[i]) {
                m_events.panelClicked(static_cast<int>(i) + 1);
                return true;
            }
        }
    }
    // Other events, and events of other watched objects, go on to normal handling.
    return QWidget::eventFilter(watched, event);
}

class AboutDialog final : public QDialog {
public:
    explicit AboutDialog(WindowEvents& events) : m_events(events) {
        setObjectName("frmSplash");
        // A closed dialog is deleted by the event loop; QtAboutWindow learns of it through the
        // destroyed signal connected in load().
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
        // A title of a single space, so the title bar shows no text.
        setWindowTitle(" ");
        auto* outer = new QVBoxLayout(this);
        auto* frame = new QFrame(this);
        frame->setObjectName(qs(inventory::aboutControl("Frame1").name));
        frame->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QVBoxLayout(frame);
        const auto& labelEntry = inventory::aboutControl("SkinLabel1");
        label = named(new QLabel(qs(labelEntry.text), frame), labelEntry);
        label->setAlignment(Qt::AlignCenter);
        const auto& textEntry = inventory::aboutControl("Text1");
        text = named(new QPlainTextEdit(frame), textEntry);
        text->setReadOnly(true);
        text->setPlainText(designText(textEntry.text));
        text->setMinimumSize(520, 190);
        donate = named(new QPushButton(frame), inventory::aboutControl("Command2"));
        donate->setIcon(QIcon(donationPicture()));
        donate->setIconSize(QSize(110, 23));
        donate->setFixedSize(118, 31);
        donate->setFlat(true);
        // Mouse tracking delivers MouseMove without a button held, which the event filter below
        // turns into hover reports.
        donate->setMouseTracking(true);
        donate->installEventFilter(this);
        const auto& closeEntry = inventory::aboutControl("Command1");
        auto* close = named(new QPushButton(qs(closeEntry.text), frame), closeEntry);
        auto* buttons = new QHBoxLayout();
        buttons->addWidget(donate);
        buttons->addStretch(1);
        buttons->addWidget(close);
        inner->addWidget(label);
        inner->addWidget(text);
        inner->addLayout(buttons);
        outer->addWidget(frame);
        connect(close, &QPushButton::clicked, [this] { m_events.aboutClose(); });
        connect(donate, &QPushButton::clicked, [this] { m_events.aboutDonate(); });
        // Enter closes the window wherever the focus is; only a deliberate
        // click (or Space on it) opens the donation page.
        donate->setAutoDefault(false);
        close->setDefault(true);
        close->setFocus();
        // Fixed at the size the layout asks for, once all widgets are in place.
        setFixedSize(sizeHint());
    }

    // Public so QtAboutWindow can set the label, read and write the text and change the button's
    // cursor.
    QLabel* label;
    QPlainTextEdit* text;
    QPushButton* donate;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Entering the button and each mouse move over it both report a hover, so aboutDonateHover
        // comes many times during one visit.
        if (watched == donate &&
            (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)) {
            m_events.aboutDonateHover();
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    WindowEvents& m_events;
};

QtAboutWindow::~QtAboutWindow() {
    // Deletes the dialog when it still exists; the destroyed signal then still runs onClosed from
    // within this destructor.
    delete m_dialog.data();
}

bool QtAboutWindow::isLoaded() const {
    // True from load() until the event loop has deleted the closed dialog.
    return !m_dialog.isNull();
}

void QtAboutWindow::load() {
    // Created hidden; show() puts it on screen, and aboutLoaded is sent once the dialog exists, so
    // its texts can be set from there.
    m_dialog = new AboutDialog(m_events);
    // onClosed is read when the signal fires, so it can be set after load().
    QObject::connect(m_dialog.data(), &QObject::destroyed, [this] {
        if (onClosed) {
            onClosed();
        }
    });
    m_events.aboutLoaded();
}

void QtAboutWindow::show() {
    // This and the methods below do nothing while no dialog is loaded.
    if (m_dialog) {
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
    }
}

void QtAboutWindow::close() {
    if (m_dialog) {
        m_dialog->close();
    }
}

void QtAboutWindow::applySkin() {
    if (m_dialog) {
        m_dialog->setStyleSheet(skinStyleSheet());
    }
}

void QtAboutWindow::setVersionLabel(const std::string& text) {
    if (m_dialog) {
        m_dialog->label->setText(QString::fromStdString(text));
    }
}

std::string QtAboutWindow::disclaimer() const {
    // Converts back to the CR LF line ends the core uses, the reverse of setDisclaimer; with no
    // dialog the text is empty.
    return m_dialog ? m_dialog->text->toPlainText().replace('\n', "\r\n").toStdString()
                    : std::string();
}

void QtAboutWindow::setDisclaimer(const std::string& text) {
    if (m_dialog) {
        m_dialog->text->setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
    }
}

void QtAboutWindow::showHandCursor() {
    if (m_dialog) {
        m_dialog->donate->setCursor(Qt::PointingHandCursor);
    }
}

QDialog* QtAboutWindow::dialog() const {
    return m_dialog.data();
}

namespace {

// Runs an action once, at the first moment a window is on screen.
class OnFirstExpose final : public QObject {
public:
    // Parented to the watched window, so it is deleted with it if that window is never exposed.
    OnFirstExpose(QWindow& window, std::function<void()> action)
        : QObject(&window), m_action(std::move(action)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Expose also arrives when a window becomes hidden; only an event that leaves it exposed
        // counts.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // The filter is removed first so the action runs once, and deleteLater is used because
            // this object is inside its own eventFilter.
            deleteLater();
            m_action();
        }
        // Never consumes the event, so the window still gets its expose.
        return false;
    }

private:
    std::function<void()> m_action;
};

}  // namespace

void QtAboutWindow::raiseAbove(QWidget& window) {
    QWindow* handle = window.windowHandle();
    if (!m_dialog || handle == nullptr) {
        return;
    }
    // Captures m_dialog by value and checks it again when run, since the call may come later from
    // OnFirstExpose, after the dialog has closed.
    const auto bringForward = [dialog = m_dialog] {
        if (dialog) {
            dialog->raise();
            dialog->activateWindow();
        }
    };
    // A window manager puts a window it has just mapped on top: wait for that.
    if (handle->isExposed()) {
        bringForward();
    } else {
        // Owned by the window handle as its parent; it deletes itself after running once.
        new OnFirstExpose(*handle, bringForward);
    }
}

QtTray::QtTray(WindowEvents& events) : m_events(events) {
    // The icon's widget is created and re-created by Qt as trays come and go:
    // watch for it among all events rather than on one widget.
    QCoreApplication::instance()->installEventFilter(this);
    // Qt's activation reasons map to the core's tray messages; any other reason, such as a middle
    // click, is dropped.
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        m_events.trayMessage(kLeftButtonUp);
                        break;
                    case QSystemTrayIcon::DoubleClick:
                        m_events.trayMessage(kLeftButtonDoubleClick);
                        break;
                    case QSystemTrayIcon::Context:
                        m_events.trayMessage(kRightButtonUp);
                        break;
                    default:
                        break;
                }
            });
}

QtTray::~QtTray() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

int QtTray::mouseMessage(const QEvent& event) {
    // The window messages a tray icon sends: button down, up and double-click,
    // for the left, right and middle buttons.
    int first = 0;
    // Only press, release and double-click give a message; any other event gives 0, which
    // eventFilter treats as none.
    switch (event.type()) {
        case QEvent::MouseButtonPress:
            first = kLeftButtonDown;
            break;
        case QEvent::MouseButtonRelease:
            first = kLeftButtonUp;
            break;
        case QEvent::MouseButtonDblClick:
            first = kLeftButtonDoubleClick;
            break;
        default:
            return 0;
    }
    // The left-button message is shifted by the distance between left and right or middle
    // button-down, so a right release gives kLeftButtonUp + (kRightButtonDown - kLeftButtonDown);
    // this needs each button's messages spaced alike.
    switch (static_cast<const QMouseEvent&>(event).button()) {
        case Qt::LeftButton:
            return first;
        case Qt::RightButton:
            return first + (kRightButtonDown - kLeftButtonDown);
        case Qt::MiddleButton:
            return first + (kMiddleButtonDown - kLeftButtonDown);
        default:
            return 0;
    }
}

bool QtTray::eventFilter(QObject* watched, QEvent* event) {
    // Only a widget whose object name is QSystemTrayIconSys counts as the icon's widget; for every
    // other object the filter changes nothing.
    if (watched->isWidgetType() && watched->objectName() == QLatin1String("QSystemTrayIconSys")) {
        if (const int message = mouseMessage(*event); message != 0) {
            m_events.trayMessage(message);
            // Qt's own handling would report the press as an activation.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void QtTray::notify(TrayMessage message, const TrayIconData& data) {
    switch (message) {
        case TrayMessage::Add:
        case TrayMessage::Modify:
            // Add and Modify both set the image and tooltip, but only Add shows the icon, so a
            // Modify after Delete updates an icon that stays hidden.
            m_icon.setIcon(trayImage(data.image));
            m_icon.setToolTip(QString::fromStdString(data.szTip));
            if (message == TrayMessage::Add) {
                m_icon.show();
            }
            break;
        case TrayMessage::Delete:
            // Hides rather than destroys the icon; a later Add shows the same object again.
            m_icon.hide();
            break;
    }
}

}  // namespace veltrax::platform::qt
