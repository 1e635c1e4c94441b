// The real widgets under the offscreen platform, driven as a user drives them.
#include "app/veltrax_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>

#include "platform/fake/fake_desktop.h"
#include "platform/qt/qt_runtime.h"
#include "platform/script/scripted_browser.h"
#include "shell/inventory.h"
#include "support/temp_folder.h"

using namespace veltrax;

namespace {

// The Qt runtime, with message boxes answered by the test.
class AnsweringRuntime final : public platform::Runtime {
public:
    void yield() override { m_qt.yield(); }
    std::string programFolder() override { return m_qt.programFolder(); }
    platform::LocalTime now() override { return m_qt.now(); }
    // Every request is recorded; queued answers are used first, in order, and once they run out
    // YesNo boxes get Yes and every other box Ok, so no box ever waits for a user.
    platform::MessageAnswer messageBox(const platform::MessageBoxRequest& request) override {
        boxes.push_back(request);
        if (!answers.empty()) {
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return request.buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::Yes
                                                                  : platform::MessageAnswer::Ok;
    }
    void endMessageBoxes() override { m_qt.endMessageBoxes(); }
    // Sounds are dropped and the command line is empty, so no test depends on either.
    void playSound(const std::string&, unsigned) override {}
    std::string commandLine() override { return {}; }
    std::int64_t monotonicMs() override { return m_qt.monotonicMs(); }
    void sleepMs(int milliseconds) override { m_qt.sleepMs(milliseconds); }
    // Addresses are only collected, which lets a test check that no web page was opened.
    void openWebPage(const std::string& address) override { webPages.push_back(address); }

    std::vector<platform::MessageBoxRequest> boxes;
    std::vector<std::string> webPages;
    std::deque<platform::MessageAnswer> answers;

private:
    platform::qt::QtRuntime m_qt{nullptr};
};

}  // namespace

class VeltraxAppTest : public QObject {
    Q_OBJECT

private:
    // A started app over a fresh temp folder holding its log, registry, whitelist and autostart
    // file, so no two tests share stored state.
    struct World {
        // whitelist: the content of Whitelst.txt before the start, if any.
        explicit World(const std::string& whitelist = {}) {
            if (!whitelist.empty()) {
                test::writeFile(locations.whitelistFile, whitelist);
            }
            // firstRun is written as "2" before start(); exitWhileTheFirstRunBoxIsOpen, which
            // writes no firstRun, gets a message box during start.
            platform::sqlite::SqliteRegistry seed(locations.registryFile);
            platform::RegKey key = 0;
            seed.createKey(platform::reg::kCurrentUser, kVeltraxKey, platform::reg::kKeyWrite, key);
            // The stored string's bytes include its terminating zero.
            const std::vector<std::uint8_t> two = {'2', 0};
            seed.setValue(key, "firstRun", platform::reg::kTypeString, two);
            seed.closeKey(key);
            app.start();
        }
        // Opens the registry file anew on each call, so it sees what the app has stored by then; a
        // value that is absent reads as "<missing>".
        std::string stored(const std::string& name) {
            platform::sqlite::SqliteRegistry store(locations.registryFile);
            bool opened = false;
            return readValueText(store, platform::reg::kCurrentUser, kVeltraxKey, name, opened)
                .value_or("<missing>");
        }

        // folder is declared first so locations can use it; members are destroyed in reverse
        // order, so app goes before keyboard, runtime and the folder.
        test::TempFolder folder;
        app::Locations locations{folder.file("Veltrax.Log"), folder.file("registry.sqlite3"),
                                 folder.file("Whitelst.txt"),
                                 folder.file("autostart/veltrax.desktop")};
        AnsweringRuntime runtime;
        platform::fake::FakeKeyboardHookApi keyboard;
        app::VeltraxApp app{std::make_unique<platform::script::ScriptedBrowser>(), keyboard,
                            locations, runtime};
    };

private slots:
    void clickingEachCheckBoxStoresItsValue() {
        World world;
        const char* names[5] = {"onstartup", "runmin", "sounds", "visual", "ontop"};
        // Default of each box and the value one click gives it, in the order of check[]; ticking
        // onstartup must also create the autostart file.
        const char* before[5] = {"0", "0", "1", "1", "0"};
        const char* after[5] = {"1", "1", "0", "0", "1"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(world.stored(names[i]), std::string(before[i]));
            auto* box = world.app.window().check[i];
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            QCOMPARE(world.stored(names[i]), std::string(after[i]));
        }
        QVERIFY(std::filesystem::exists(world.locations.autostartFile));
    }

    void panelClickAsksAndClears() {
        World world;
        world.app.program().state.CurrentBlocked = 4;
        auto* panel = world.app.window().panels[1];
        // The blocked count is set directly in the shared state; clicking panel 1 asks once under
        // "Confirm", the runtime answers Yes, and both the count and the panel text return to 0.
        QTest::mouseClick(panel, Qt::LeftButton);
        QCOMPARE(world.runtime.boxes.size(), std::size_t(1));
        QCOMPARE(world.runtime.boxes[0].caption, std::string("Confirm"));
        QCOMPARE(panel->text(), QString("Current Blocked: 0"));
        QCOMPARE(world.app.program().state.CurrentBlocked, 0);

        // Panel 3 toggles blocking: from the started state it shows OFF and stores enabled as 0.
        QTest::mouseClick(world.app.window().panels[3], Qt::LeftButton);
        QCOMPARE(world.app.window().panels[3]->text(), QString("OFF"));
        QCOMPARE(world.stored("enabled"), std::string("0"));
    }

    void doubleClickingABlockedAddressAddsItToTheWhitelist() {
        World world;
        auto* blocked = world.app.window().blockedList;
        // Adding through lstBlockedUrls shows the entry in blockedList, which the clicks below act
        // on.
        world.app.window().lstBlockedUrls->addItem("http://ads.test/pop");
        blocked->setCurrentRow(0);
        const QRect rect = blocked->visualItemRect(blocked->item(0));
        // The single click selects the row first; the double click on its centre asks the
        // whitelist question, which the runtime answers Yes, so the address is added.
        QTest::mouseClick(blocked->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(blocked->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(world.runtime.boxes.size(), std::size_t(1));
        QCOMPARE(world.runtime.boxes[0].text,
                 std::string("Add http://ads.test/pop to White List?"));
        QCOMPARE(world.app.window().whiteList->count(), 1);
        QCOMPARE(world.app.window().whiteList->item(0)->text(), QString("http://ads.test/pop"));
    }

    void trayMenuHoldsItsFiveItemsInOrder() {
        World world;
        QStringList items;
        for (auto* action : world.app.window().menu->actions()) {
            items << action->text();
        }
        QCOMPARE(items, QStringList({"Options", "Enable", "Disable", "About", "Exit"}));
        // Right after start the program is enabled: Enable is checked and greyed and Disable can
        // be chosen, as EnableMe leaves them.
        QVERIFY(!world.app.window().menuItems[1]->isEnabled());
        QVERIFY(world.app.window().menuItems[1]->isChecked());
        QVERIFY(world.app.window().menuItems[2]->isEnabled());
    }

    void intervalButtonAppliesTheInterval() {
        World world;
        auto& window = world.app.window();
        // The hot-key timer, beside the scan timer.
        QCOMPARE(window.Timer2->interval(), 300);
        window.intervalBox->setText("300");
        window.intervalButton->trigger();
        QCOMPARE(window.Timer1->interval(), 300);
        QCOMPARE(world.stored("timer"), std::string("300"));
        // 300 is accepted and stored; 150 is replaced by 400 in the box and in Timer1, while the
        // stored value stays at 300.
        window.intervalBox->setText("150");
        window.intervalButton->trigger();
        QCOMPARE(window.intervalBox->text(), QString("400"));
        QCOMPARE(window.Timer1->interval(), 400);
        QCOMPARE(world.stored("timer"), std::string("300"));
    }

    void typingInTheExclusionBoxStoresIt() {
        World world;
        auto& window = world.app.window();
        window.tabs->setCurrentIndex(1);
        QVERIFY(window.exclusionBox->isVisibleTo(&window));
        QVERIFY(!window.blockedList->isVisibleTo(&window));
        window.exclusionBox->clear();
        // No other action follows the typing, so the stored exclusions come from the typing
        // itself.
        QTest::keyClicks(window.exclusionBox, "pay.test");
        QCOMPARE(world.stored("exclude"), std::string("pay.test"));
    }

    void aboutOpensOnceAndExitWritesTheTotal() {
        World world;
        // Triggering About twice still leaves one loaded, visible About window.
        world.app.window().menuItems[3]->trigger();
        world.app.window().menuItems[3]->trigger();
        QVERIFY(world.app.about().isLoaded());
        QVERIFY(world.app.about().dialog()->isVisible());
        world.app.program().state.LastTotal = 5;
        world.app.program().state.CurrentBlocked = 2;
        // Exit stores LastTotal plus CurrentBlocked as "last": 5 + 2 gives 7, and the whitelist
        // file is written.
        world.app.window().menuItems[4]->trigger();
        QVERIFY(world.app.unloaded());
        QCOMPARE(world.stored("last"), std::string("7"));
        QVERIFY(std::filesystem::exists(world.locations.whitelistFile));
        // The About window closes with the program: nothing keeps it alive.
        QTRY_VERIFY(!world.app.about().isLoaded());
    }

    void whitelistBytesSurviveTheListBoxAndShowDecoded() {
        const std::string latin1 = "http://caf\xE9.test/";
        const std::string utf8 = "http://caf\xC3\xA9.test/";
        const std::string longEntry = "http://long.test/" + std::string(20000, 'x');
        // Five lines: the Latin-1 spelling twice, the UTF-8 spelling, a raw-byte entry and a
        // 20017-byte entry; the list keeps one copy of the repeated line, giving 4 entries.
        const std::string content = latin1 + "\r\n" + latin1 + "\r\n" + utf8 + "\r\n" +
                                    "http://\xFF\x01.test/\r\n" + longEntry + "\r\n";
        std::string saved;
        {
            World world(content);
            auto& list = *world.app.window().lstWhiteList;
            QCOMPARE(list.count(), 4);
            QCOMPARE(list.item(0), latin1);
            QCOMPARE(list.item(1), utf8);
            QCOMPARE(list.item(3), longEntry);
            auto* widget = world.app.window().whiteList;
            // The Latin-1 and UTF-8 bytes show as the same text, while the adapter keeps each
            // entry's original bytes.
            QCOMPARE(widget->item(0)->text(), QString("http://caf%1.test/").arg(QChar(0xE9)));
            QCOMPARE(widget->item(1)->text(), widget->item(0)->text());
            // The 20017-byte entry is shown cut to at most 501 characters ending in an ellipsis,
            // yet item(3) above still returns it whole.
            QVERIFY(widget->item(3)->text().size() <= 501);
            QVERIFY(widget->item(3)->text().endsWith(QChar(0x2026)));
            world.app.exit();
            saved = test::readFile(world.locations.whitelistFile);
        }
        // Saved in list order with CRLF endings and the repeat gone; each entry's bytes, the long
        // one included, are written back unchanged.
        QCOMPARE(saved, latin1 + "\r\n" + utf8 + "\r\n" + "http://\xFF\x01.test/\r\n" + longEntry +
                            "\r\n");
    }

    void listBoxSearchSeesEveryChangeToTheWidget() {
        World world;
        auto& list = *world.app.window().lstWhiteList;
        auto* widget = world.app.window().whiteList;
        // The third argument bounds the search: with 600 it finds index 599, with 599 it stops
        // just short.
        for (int i = 0; i < 600; ++i) {
            list.addItem("http://e" + std::to_string(i) + ".test/");
        }
        QCOMPARE(list.find("http://e599.test/", 0, 600), 599);
        QCOMPARE(list.find("http://e599.test/", 0, 599), -1);
        // Starting at index 11 is past e10 at index 10, so it is not found.
        QCOMPARE(list.find("http://e10.test/", 11, 600), -1);
        list.removeItem(0);
        QCOMPARE(list.find("http://e599.test/", 0, 600), 598);
        // An item inserted on the widget directly shifts each index by one and find sees it: e599
        // moves from 598 back to 599.
        widget->insertItem(0, "typed in");  // not through the adapter
        QCOMPARE(list.find("typed in", 0, 1), 0);
        QCOMPARE(list.find("http://e599.test/", 0, 600), 599);
        QCOMPARE(list.find("", 0, 700), 600);  // past the end reads ""
        QCOMPARE(list.find("http://nowhere.test/", 0, 700), -1);
    }

    void exitWhileTheFirstRunBoxIsOpenEndsTheStartUp() {
        test::TempFolder folder;
        const app::Locations locations{folder.file("Veltrax.Log"), folder.file("registry.sqlite3"),
                                       folder.file("Whitelst.txt"),
                                       folder.file("autostart/veltrax.desktop")};
        test::writeFile(locations.whitelistFile, "http://a.test/\r\n");
        platform::qt::QtRuntime runtime(nullptr);
        platform::fake::FakeKeyboardHookApi keyboard;
        app::VeltraxApp app(std::make_unique<platform::script::ScriptedBrowser>(), keyboard,
                            locations, runtime);
        bool boxWasOpen = false;
        // No firstRun is seeded here, so start() shows the first-run box and waits; this timer
        // fires inside that wait after 200 ms, notes whether a box is showing and calls exit.
        QTimer::singleShot(200, [&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                boxWasOpen |= widget->isVisible() && qobject_cast<QMessageBox*>(widget) != nullptr;
            }
            app.exit();
        });
        // Had the exit not ended the box, start() would still be waiting for the user.
        app.start();
        QVERIFY(boxWasOpen);
        QVERIFY(app.unloaded());
        QVERIFY(!app.about().isLoaded());
        QVERIFY(!app.window().isVisible());
        // Exiting during start leaves the whitelist file exactly as it was.
        QCOMPARE(test::readFile(locations.whitelistFile), std::string("http://a.test/\r\n"));
        for (auto* widget : QApplication::topLevelWidgets()) {
            QVERIFY(!widget->isVisible());
        }
    }

    void soundIsFoundBesideTheProgramOrInItsDataFolder() {
        test::TempFolder folder;
        const auto prefix = folder.path();
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "share/veltrax");
        const std::string beside = (prefix / "bin/Utopia Minimize.wav").string();
        const std::string installed = (prefix / "share/veltrax/Utopia Minimize.wav").string();
        const std::string bin = (prefix / "bin").string();
        // The three cases show the order: the file beside the program when it exists, else the
        // copy in share/veltrax, and the beside path when neither exists.
        QCOMPARE(platform::qt::soundFile(beside, bin), beside);
        test::writeFile(installed, "RIFF");
        QCOMPARE(platform::qt::soundFile(beside, bin), installed);
        test::writeFile(beside, "RIFF");
        QCOMPARE(platform::qt::soundFile(beside, bin), beside);
    }

    void endedBoxesCloseAndLaterOnesAreNotShown() {
        platform::qt::QtRuntime runtime(nullptr);
        // The first box is modal when this fires; ending all boxes answers it No.
        QTimer::singleShot(50, [&] {
            QVERIFY(QApplication::activeModalWidget() != nullptr);
            runtime.endMessageBoxes();
        });
        platform::MessageBoxRequest question;
        question.text = "Remove http://a.test/ from White List?";
        question.buttons = platform::MessageButtons::YesNo;
        QCOMPARE(runtime.messageBox(question), platform::MessageAnswer::No);
        // A box shown after the end would be found by this timer and said.
        bool shownAfterTheEnd = false;
        // A box shown after the end would be found and closed by this zero-delay timer; instead
        // messageBox returns Ok at once and no modal widget appears.
        QTimer::singleShot(0, [&] {
            if (auto* box = QApplication::activeModalWidget()) {
                shownAfterTheEnd = true;
                box->close();
            }
        });
        platform::MessageBoxRequest record;
        record.text = "Error No: 5 - x";
        QCOMPARE(runtime.messageBox(record), platform::MessageAnswer::Ok);
        QCoreApplication::processEvents();
        QVERIFY(!shownAfterTheEnd);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // The switch changes the window's flag in place: the same native window, still
    // shown, with the focus where the user left it.
    void alwaysOnTopKeepsTheWindowAndItsFocus() {
        World world;
        auto& window = world.app.window();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The native window id taken before the clicks must be unchanged after each one, so the
        // flag is changed without creating a new window.
        const WId id = window.winId();
        auto* box = window.check[4];
        box->setFocus();
        for (const bool onTop : {true, false}) {
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
            QCOMPARE(world.stored("ontop"), std::string(onTop ? "1" : "0"));
            // The flag is checked on the QWindow and on the widget, once for on and once for off.
            QCOMPARE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
            QCOMPARE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
            QCOMPARE(window.winId(), id);
            QVERIFY(window.isVisible());
            QCOMPARE(QApplication::focusWidget(), box);
        }
    }

    // What the user sees is what the inventory holds: every control of both
    // windows is there under its name, with its caption and tooltip.
    void everyControlShowsItsInventoryEntry() {
        World world;
        // Inventory text is held as string_view, so it is converted with an explicit length and
        // need not end in a zero.
        auto qs = [](std::string_view text) {
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        };
        auto& window = world.app.window();
        using inventory::Kind;
        for (const auto& entry : inventory::kMainWindow) {
            const QString name = qs(entry.name);
            switch (entry.kind) {
                case Kind::Timer:
                case Kind::ImageList:
                case Kind::Skin:
                case Kind::Menu:
                case Kind::Toolbar:
                    continue;  // not widgets of their own, or checked below
                default:
                    break;
            }
            if (entry.name == "Label6") {
                continue;  // drawn by the same widget as SkinLabel4
            }
            auto* widget = window.findChild<QWidget*>(name);
            QVERIFY2(widget != nullptr, qPrintable(name));
            QCOMPARE(widget->toolTip(), qs(entry.tooltip));
            // Captions are compared through whatever text each widget type has; other widget types
            // are checked by tooltip only.
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                QCOMPARE(box->text(), qs(entry.text));
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                QCOMPARE(label->text(), qs(entry.text));
            } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
                QCOMPARE(frame->title(), qs(entry.text));
            }
        }
        // The toolbar is skipped in the loop above; its tooltip is checked on the interval button.
        QCOMPARE(window.intervalButton->toolTip(), qs(inventory::mainControl("Toolbar1").tooltip));
        for (std::size_t i = 0; i < inventory::kStatusPanels.size(); ++i) {
            QCOMPARE(window.panels[i]->toolTip(), qs(inventory::kStatusPanels[i].tooltip));
        }
        // Tab count, captions and the keys kept in tabData all follow the inventory order.
        QCOMPARE(window.tabs->count(), static_cast<int>(inventory::kTabs.size()));
        for (std::size_t i = 0; i < inventory::kTabs.size(); ++i) {
            const int index = static_cast<int>(i);
            QCOMPARE(window.tabs->tabText(index), qs(inventory::kTabs[i].caption));
            QCOMPARE(window.tabs->tabData(index).toString(), qs(inventory::kTabs[i].key));
        }

        window.menuItems[3]->trigger();
        QDialog* dialog = world.app.about().dialog();
        QVERIFY(dialog != nullptr);
        for (const auto& entry : inventory::kAboutWindow) {
            auto* widget = dialog->findChild<QWidget*>(qs(entry.name));
            QVERIFY2(widget != nullptr, entry.name.data());
            QCOMPARE(widget->toolTip(), qs(entry.tooltip));
        }
        QCOMPARE(dialog->findChild<QPushButton*>("Command1")->text(),
                 qs(inventory::aboutControl("Command1").text));
    }

    // Enter closes the About window wherever its focus is; it never opens the browser.
    void enterInTheAboutWindowCloses() {
        World world;
        auto& about = world.app.about();
        // Return is pressed with the dialog's own focus, then with focus on Command2 and on Text1;
        // each time About must close and no web page be opened.
        for (const char* focused : {"", "Command2", "Text1"}) {
            world.app.window().menuItems[3]->trigger();
            QDialog* dialog = about.dialog();
            QVERIFY(dialog != nullptr);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            if (*focused != '\0') {
                dialog->findChild<QWidget*>(focused)->setFocus();
            }
            QVERIFY(dialog->findChild<QPushButton*>("Command1")->isDefault());
            QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
            QTest::keyClick(target, Qt::Key_Return);
            QTRY_VERIFY2(!about.isLoaded(), focused);
            QVERIFY2(world.runtime.webPages.empty(), focused);
        }
        // Closing About, however often, does not unload the program.
        QVERIFY(!world.app.unloaded());
    }
};

// QTEST_MAIN builds the QApplication the widgets need and runs every private slot as a test.
QTEST_MAIN(VeltraxAppTest)
#include "veltrax_app_test.moc"
