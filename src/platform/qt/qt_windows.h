#pragma once

// The main window, the About window and the tray icon on Qt Widgets. What
// the user does in them reaches the program through WindowEvents.

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/desktop.h"
#include "platform/qt/qt_controls.h"
#include "shell/window_events.h"

namespace veltrax::platform::qt {

// The style both windows wear.
QString skinStyleSheet();

class MainWindowWidget final : public QWidget, public Window {
public:
    explicit MainWindowWidget(WindowEvents& events);
    ~MainWindowWidget() override;

    // Window
    std::uint32_t handle() const override;
    void setCaption(const std::string& caption) override;
    void applySkin() override;
    int top() const override;
    int left() const override;
    void setTop(int twips) override;
    void setLeft(int twips) override;
    WindowState state() const override;
    void setState(WindowState state) override;
    void show() override { QWidget::show(); }
    void hide() override { QWidget::hide(); }
    void refresh() override { update(); }
    void setForeground() override;
    int setTopMost(bool topMost) override;
    void unload() override { close(); }
    bool scaleModeIsPixels() const override { return true; }
    double twipsPerPixelX() const override;
    void popupMenu() override;

    bool unloaded() const { return m_unloaded; }

    // The widgets, for the program's controls and for tests.
    QStatusBar* statusBar;
    std::array<QLabel*, 4> panels{};
    TwoWayCheckBox* check[5]{};
    QComboBox* combo;
    QLineEdit* intervalBox;
    QAction* intervalButton;
    QToolBar* toolbar;
    QTabBar* tabs;
    QListWidget* blockedList;
    QPlainTextEdit* exclusionBox;
    QListWidget* whiteList;
    QMenu* menu;
    QAction* menuItems[5]{};

    // The adapters the core works with.
    std::unique_ptr<QtStatusBar> StatusBar1;
    std::unique_ptr<QtTimer> Timer1;
    std::unique_ptr<QtTimer> Timer2;
    std::unique_ptr<QtTimer> KillFlashTimer;
    std::unique_ptr<QtCheckBox> Checks[5];
    std::unique_ptr<QtComboBox> Combo1;
    std::unique_ptr<QtLineEdit> Text1;
    std::unique_ptr<QtTextEdit> Text2;
    std::unique_ptr<QtTabStrip> TabStrip1;
    std::unique_ptr<QtListBox> lstBlockedUrls;
    std::unique_ptr<QtListBox> lstWhiteList;
    std::unique_ptr<QtMenuItem> mnuEnable;
    std::unique_ptr<QtMenuItem> mnuDisable;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the window, in the order they stand.
    QGroupBox* makeOptionsFrame();
    QGridLayout* makeLists();
    QStatusBar* makeStatusBar();
    void makeMenu();
    // The controls as the core sees them, wired to the events.
    void makeAdapters();
    int twips(int pixels) const;
    int pixels(int twips) const;

    WindowEvents& m_events;
    bool m_unloaded = false;
};

class AboutDialog;

class QtAboutWindow final : public AboutWindow {
public:
    explicit QtAboutWindow(WindowEvents& events) : m_events(events) {}
    ~QtAboutWindow() override;

    bool isLoaded() const override;
    void load() override;
    void show() override;
    void close() override;
    void applySkin() override;
    void setVersionLabel(const std::string& text) override;
    std::string disclaimer() const override;
    void setDisclaimer(const std::string& text) override;
    void showHandCursor() override;

    QDialog* dialog() const;
    // Brings the About window, when open, in front of a window that is being
    // shown, once that window is on screen.
    void raiseAbove(QWidget& window);
    // Raised once the window is gone.
    std::function<void()> onClosed;

private:
    WindowEvents& m_events;
    QPointer<AboutDialog> m_dialog;
};

// The tray icon. Where the icon is a widget of ours in the tray (X11's
// embedding protocol), its own mouse events give the mouse message, press and
// release apart; elsewhere Qt reports only activations, taken as releases.
class QtTray final : public QObject, public Tray {
public:
    explicit QtTray(WindowEvents& events);
    ~QtTray() override;
    void notify(TrayMessage message, const TrayIconData& data) override;
    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    QSystemTrayIcon& icon() { return m_icon; }

    // The mouse message of a mouse event on the icon; 0 for other events.
    static int mouseMessage(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowEvents& m_events;
    QSystemTrayIcon m_icon;
};

}  // namespace veltrax::platform::qt
