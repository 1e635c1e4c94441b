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

namespace veltrax::platform::qt {
namespace {

constexpr const char* kDisclaimer =
    "Users of VeltraxXP-Free must accept this disclaimer of warranty:\n"
    "\n"
    "VeltraxXP-Free is supplied as is.  The author disclaims all warranties, \n"
    "expressed or implied, including, without limitation, the warranties \n"
    "of merchantability and of fitness for any purpose.  The author assumes \n"
    "no liability for damages, direct or consequential, which may result \n"
    "from the use of VeltraxXP-Free.\n";

constexpr const char* kExclusionDesignText =
    "accounts.google.com;paypal.com;login.microsoftonline.com\n";

QFont arial() {
    QFont font("Arial");
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace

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

MainWindowWidget::MainWindowWidget(WindowEvents& events) : m_events(events) {
    setObjectName("VeltraxMain");
    setWindowTitle("VeltraxXP-Free");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(trayImage(TrayImage::Enabled));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);

    auto* frame = new QGroupBox("Settings", this);
    auto* options = new QGridLayout(frame);
    const char* captions[5] = {"Run on Startup", "Run Minimized", "Play sound ", "Do visuals",
                               "Always on Top"};
    constexpr const char* kVisualsTip =
        "If checked, Veltrax will change the icon colors in the systray to indicate a killed "
        "popup.";
    const char* tips[5] = {
        "If checked, Veltrax will run on startup.",
        "If checked, Veltrax will run minimized, and only appear in the system tray.",
        "If checked, Veltrax will play a sound when it kills a popup.", kVisualsTip,
        "If checked, Veltrax will always remain visible."};
    for (int i = 0; i < 5; ++i) {
        check[i] = new TwoWayCheckBox(captions[i], frame);
        check[i]->setObjectName(QString("Check%1").arg(i + 1));
        check[i]->setToolTip(tips[i]);
        options->addWidget(check[i], i, 0);
    }
    auto* hotKeyLabel = new QLabel("Hot-Key", frame);
    hotKeyLabel->setObjectName("SkinLabel5");
    combo = new QComboBox(frame);
    combo->setObjectName("Combo1");
    combo->setToolTip("Select the key you wish to use for a hotkey");
    auto* intervalLabel = new QLabel("Interval", frame);
    intervalLabel->setObjectName("SkinLabel1");
    intervalBox = new QLineEdit("400", frame);
    intervalBox->setObjectName("Text1");
    intervalBox->setToolTip(
        "How often the program will check for popups (in milliseconds).  Allows you to throttle "
        "CPU usage for "
        "slower machines.");
    toolbar = new QToolBar(frame);
    toolbar->setObjectName("Toolbar1");
    toolbar->setIconSize(QSize(16, 16));
    intervalButton = toolbar->addAction(trayImage(TrayImage::Toolbar), "Set interval value");
    intervalButton->setToolTip("Set interval value");
    connect(intervalButton, &QAction::triggered, [this] { m_events.toolbarClicked(); });
    options->addWidget(hotKeyLabel, 0, 1);
    options->addWidget(combo, 0, 2, 1, 2);
    options->addWidget(intervalLabel, 1, 1);
    options->addWidget(intervalBox, 1, 2);
    options->addWidget(toolbar, 1, 3);
    options->setColumnStretch(0, 1);
    outer->addWidget(frame);

    auto* lists = new QGridLayout();
    tabs = new QTabBar(this);
    tabs->setObjectName("TabStrip1");
    tabs->setFont(arial());
    tabs->addTab("Blocked Popups");
    tabs->setTabData(0, "BLOCKED");
    tabs->addTab("Exclusion List");
    tabs->setTabData(1, "EXCLU");
    tabs->setDrawBase(false);
    connect(tabs, &QTabBar::currentChanged, [this](int) { m_events.tabClicked(); });
    blockedList = new QListWidget(this);
    blockedList->setObjectName("lstBlockedUrls");
    blockedList->setFont(arial());
    blockedList->setToolTip("Double-click to Add in White List");
    connect(blockedList, &QListWidget::itemDoubleClicked,
            [this](QListWidgetItem*) { m_events.blockedDoubleClicked(); });
    exclusionBox = new QPlainTextEdit(this);
    exclusionBox->setObjectName("Text2");
    exclusionBox->setPlainText(kExclusionDesignText);
    exclusionBox->setToolTip(
        "This contains a URL exclusion list. URLs containing this text will not be blocked by "
        "Veltrax. Entries should "
        "be separated by a semi-colon.");
    exclusionBox->hide();
    auto* whiteLabel = new QLabel("White List", this);
    whiteLabel->setObjectName("SkinLabel4");
    whiteList = new QListWidget(this);
    whiteList->setObjectName("lstWhiteList");
    whiteList->setFont(arial());
    whiteList->setToolTip("A list of allowed URLs");
    connect(whiteList, &QListWidget::itemDoubleClicked,
            [this](QListWidgetItem*) { m_events.whitelistDoubleClicked(); });
    lists->addWidget(tabs, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    lists->addWidget(whiteLabel, 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    lists->addWidget(blockedList, 1, 0);
    lists->addWidget(exclusionBox, 1, 0);
    lists->addWidget(whiteList, 1, 1);
    lists->setVerticalSpacing(0);
    outer->addLayout(lists, 1);

    statusBar = new QStatusBar(this);
    statusBar->setObjectName("StatusBar1");
    statusBar->setSizeGripEnabled(false);
    statusBar->setFont(arial());
    const char* panelTexts[4] = {"Total Blocked: 0", "Current Blocked: 0", "Whitelist Count: 0 ",
                                 ""};
    const char* panelTips[4] = {"Total numbed of popups blocked by Veltrax.",
                                "Number of Popups blocked during this session.",
                                "Number of entries in your whitelist.",
                                "Status of Veltrax (enabled or disabled)"};
    for (int i = 0; i < 4; ++i) {
        panels[static_cast<std::size_t>(i)] = new QLabel(panelTexts[i], statusBar);
        panels[static_cast<std::size_t>(i)]->setToolTip(panelTips[i]);
        panels[static_cast<std::size_t>(i)]->setObjectName(QString("Panel%1").arg(i + 1));
        panels[static_cast<std::size_t>(i)]->installEventFilter(this);
        statusBar->addWidget(panels[static_cast<std::size_t>(i)], i == 3 ? 0 : 1);
    }
    panels[3]->setMinimumWidth(40);
    panels[3]->setAlignment(Qt::AlignCenter);
    outer->addWidget(statusBar);

    menu = new QMenu(this);
    menu->setObjectName("mnuPopup");
    menu->setTitle("PopupMenu");
    const char* items[5] = {"Options", "Enable", "Disable", "About", "Exit"};
    const char* names[5] = {"mnuOptions", "mnuEnable", "mnuDisable", "mnuAbout", "mnuExit"};
    for (int i = 0; i < 5; ++i) {
        menuItems[i] = menu->addAction(items[i]);
        menuItems[i]->setObjectName(names[i]);
    }
    connect(menuItems[0], &QAction::triggered, [this] { m_events.menuOptions(); });
    connect(menuItems[1], &QAction::triggered, [this] { m_events.menuEnable(); });
    connect(menuItems[2], &QAction::triggered, [this] { m_events.menuDisable(); });
    connect(menuItems[3], &QAction::triggered, [this] { m_events.menuAbout(); });
    connect(menuItems[4], &QAction::triggered, [this] { m_events.menuExit(); });

    StatusBar1 = std::make_unique<QtStatusBar>(panels);
    Timer1 = std::make_unique<QtTimer>(true, 1000);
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
    mnuEnable = std::make_unique<QtMenuItem>(*menuItems[1]);
    mnuDisable = std::make_unique<QtMenuItem>(*menuItems[2]);

    setFixedSize(560, 440);
}

MainWindowWidget::~MainWindowWidget() = default;

std::uint32_t MainWindowWidget::handle() const {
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
    return 1440.0 / (dpi > 0 ? dpi : 96.0);
}

int MainWindowWidget::twips(int px) const {
    return static_cast<int>(std::lround(px * twipsPerPixelX()));
}
int MainWindowWidget::pixels(int tw) const {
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
    setGeometry(QRect(QPoint(geometry().x(), pixels(tw)), size()));
}
void MainWindowWidget::setLeft(int tw) {
    setGeometry(QRect(QPoint(pixels(tw), geometry().y()), size()));
}

WindowState MainWindowWidget::state() const {
    return isMinimized() ? WindowState::Minimized : WindowState::Normal;
}

void MainWindowWidget::setState(WindowState state) {
    if (state == WindowState::Minimized) {
        setWindowState(windowState() | Qt::WindowMinimized);
    } else {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
}

void MainWindowWidget::setForeground() {
    raise();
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
    return topMost ? 1 : 0;
}

void MainWindowWidget::popupMenu() {
    menu->popup(QCursor::pos());
}

void MainWindowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        m_events.resized();
    }
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
    if (!m_unloaded) {
        m_unloaded = true;
        m_events.unloading();
    }
    event->accept();
}

bool MainWindowWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (std::size_t i = 0; i < panels.size(); ++i) {
            if (watched == panels[i]) {
                m_events.panelClicked(static_cast<int>(i) + 1);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

class AboutDialog final : public QDialog {
public:
    explicit AboutDialog(WindowEvents& events) : m_events(events) {
        setObjectName("frmSplash");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
        setWindowTitle(" ");
        auto* outer = new QVBoxLayout(this);
        auto* frame = new QFrame(this);
        frame->setObjectName("Frame1");
        frame->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QVBoxLayout(frame);
        label = new QLabel("VeltraxXP-Free", frame);
        label->setObjectName("SkinLabel1");
        label->setAlignment(Qt::AlignCenter);
        text = new QPlainTextEdit(frame);
        text->setObjectName("Text1");
        text->setReadOnly(true);
        text->setPlainText(kDisclaimer);
        text->setMinimumSize(520, 190);
        donate = new QPushButton(frame);
        donate->setObjectName("Command2");
        donate->setIcon(QIcon(donationPicture()));
        donate->setIconSize(QSize(110, 23));
        donate->setFixedSize(118, 31);
        donate->setFlat(true);
        donate->setToolTip("Make a donation with PayPal - it's fast, free and secure!");
        donate->setMouseTracking(true);
        donate->installEventFilter(this);
        auto* close = new QPushButton("Close", frame);
        close->setObjectName("Command1");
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
        setFixedSize(sizeHint());
    }

    QLabel* label;
    QPlainTextEdit* text;
    QPushButton* donate;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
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
    delete m_dialog.data();
}

bool QtAboutWindow::isLoaded() const {
    return !m_dialog.isNull();
}

void QtAboutWindow::load() {
    m_dialog = new AboutDialog(m_events);
    QObject::connect(m_dialog.data(), &QObject::destroyed, [this] {
        if (onClosed) {
            onClosed();
        }
    });
    m_events.aboutLoaded();
}

void QtAboutWindow::show() {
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
    OnFirstExpose(QWindow& window, std::function<void()> action)
        : QObject(&window), m_action(std::move(action)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            m_action();
        }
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
        new OnFirstExpose(*handle, bringForward);
    }
}

QtTray::QtTray(WindowEvents& events) : m_events(events) {
    // The icon's widget is created and re-created by Qt as trays come and go:
    // watch for it among all events rather than on one widget.
    QCoreApplication::instance()->installEventFilter(this);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        m_events.trayMessage(514);
                        break;
                    case QSystemTrayIcon::DoubleClick:
                        m_events.trayMessage(515);
                        break;
                    case QSystemTrayIcon::Context:
                        m_events.trayMessage(517);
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
    switch (event.type()) {
        case QEvent::MouseButtonPress:
            first = 513;
            break;
        case QEvent::MouseButtonRelease:
            first = 514;
            break;
        case QEvent::MouseButtonDblClick:
            first = 515;
            break;
        default:
            return 0;
    }
    switch (static_cast<const QMouseEvent&>(event).button()) {
        case Qt::LeftButton:
            return first;
        case Qt::RightButton:
            return first + 3;
        case Qt::MiddleButton:
            return first + 6;
        default:
            return 0;
    }
}

bool QtTray::eventFilter(QObject* watched, QEvent* event) {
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
            m_icon.setIcon(trayImage(data.image));
            m_icon.setToolTip(QString::fromStdString(data.szTip));
            if (message == TrayMessage::Add) {
                m_icon.show();
            }
            break;
        case TrayMessage::Delete:
            m_icon.hide();
            break;
    }
}

}  // namespace veltrax::platform::qt
