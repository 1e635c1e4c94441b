// The shell's window walk against automation objects in memory: every way a
// window or the collection can fail, and how a scan pass then decides.
#include "platform/shellwindows/shell_windows_source.h"

#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/good_windows.h"
#include "engine/task_list_check.h"
#include "support/engine_world.h"

namespace veltrax::platform::shellwindows {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Every fake failure has this form. Tests pass a specific code only where the reported code
// matters.
Failure comError(long hr = -2147467259) {
    return {hr, "Unspecified error", "ShellWindows"};
}

// What a property read by name answers.
enum class Value { Object, Nothing, NotAnObject, Fails };

// A browser window's automation object in memory, with a failure per operation.
struct FakeWindowState {
    // A handle of 0 is kept as is. The source then treats that window as one to leave alone.
    std::uint64_t hwnd = 0;
    std::string url;
    std::string title;
    std::string status;
    enum class Document { Html, Other, None, Fails } document = Document::Html;
    Value parentWindow = Value::Object;
    Value opener = Value::Object;
    // An operation whose name is here answers with a failure instead of its value.
    std::set<std::string> fail;  // "url", "title", "hwnd", "status", "stop", "quit", "html"
    // Turned off by a successful quit. A closed window fails every read and drops out of later
    // walks.
    bool open = true;
    // Records stop and quit attempts, including failed ones, in the order they were made.
    std::vector<std::string> calls;  // "stop", "quit"
};

class FakeObject final : public AutomationObject {
public:
    FakeObject(FakeWindowState& window, std::string what)
        : m_window(window), m_what(std::move(what)) {}

    Result<bool> isHtmlDocument() override {
        if (m_window.fail.contains("html")) {
            return comError();
        }
        return m_window.document == FakeWindowState::Document::Html;
    }
    // Only the document's "parentWindow" and that window's "opener" resolve. Any other name fails
    // as an unknown name. The parentWindow object is named "window" so that its own opener lookup
    // works.
    Result<std::unique_ptr<AutomationObject>> property(const std::string& name) override {
        Value value = Value::Fails;
        if (m_what == "document" && name == "parentWindow") {
            value = m_window.parentWindow;
        } else if (m_what == "window" && name == "opener") {
            value = m_window.opener;
        }
        switch (value) {
            case Value::Object:
                return std::unique_ptr<AutomationObject>(std::make_unique<FakeObject>(
                    m_window, name == "parentWindow" ? "window" : name));
            case Value::Nothing:
            // Both answers give an empty pointer, so the source sees no object in either case.
            case Value::NotAnObject:
                return std::unique_ptr<AutomationObject>();
            case Value::Fails:
                break;
        }
        return comError(-2147352570);  // DISP_E_UNKNOWNNAME
    }

private:
    FakeWindowState& m_window;
    std::string m_what;
};

class FakeBrowser final : public AutomationBrowser {
public:
    explicit FakeBrowser(FakeWindowState& window) : m_window(window) {}

    // An empty pointer stands for a window with no document at all. Any document other than Fails
    // is an object whose HTML test follows the state.
    Result<std::unique_ptr<AutomationObject>> document() override {
        switch (m_window.document) {
            case FakeWindowState::Document::Fails:
                return comError();
            case FakeWindowState::Document::None:
                return std::unique_ptr<AutomationObject>();
            default:
                return std::unique_ptr<AutomationObject>(
                    std::make_unique<FakeObject>(m_window, "document"));
        }
    }
    Result<std::string> locationUrl() override { return text("url", m_window.url); }
    Result<std::string> locationName() override { return text("title", m_window.title); }
    Result<std::string> statusText() override { return text("status", m_window.status); }
    // After a successful quit, reading the handle fails like every other read.
    Result<std::uint64_t> hwnd() override {
        if (!m_window.open || m_window.fail.contains("hwnd")) {
            return comError();
        }
        return m_window.hwnd;
    }
    Result<void> stop() override { return act("stop"); }
    // Only a successful quit marks the window closed. A failing quit leaves it listed for later
    // walks.
    Result<void> quit() override {
        auto done = act("quit");
        if (done) {
            m_window.open = false;
        }
        return done;
    }

private:
    Result<std::string> text(const char* what, const std::string& value) {
        if (!m_window.open || m_window.fail.contains(what)) {
            return comError();
        }
        return value;
    }
    Result<void> act(const char* what) {
        // The call is recorded before the failure check, so tests see attempts that failed.
        m_window.calls.emplace_back(what);
        if (!m_window.open || m_window.fail.contains(what)) {
            return comError();
        }
        return {};
    }

    FakeWindowState& m_window;
};

struct FakeShell {
    std::vector<std::unique_ptr<FakeWindowState>> windows;
    std::optional<Failure> createFails;
    std::optional<Failure> walkFails;
    // Counts successful creations only, so a test can check that the collection is built once and
    // then reused.
    int created = 0;
};

class FakeCollection final : public AutomationCollection {
public:
    explicit FakeCollection(FakeShell& shell) : m_shell(shell) {}
    // When walkFails is set, the whole listing fails. Otherwise the walk lists only windows still
    // open.
    Result<AutomationBrowsers> items() override {
        if (m_shell.walkFails) {
            return *m_shell.walkFails;
        }
        AutomationBrowsers out;
        for (auto& window : m_shell.windows) {
            if (window->open) {
                out.push_back(std::make_unique<FakeBrowser>(*window));
            }
        }
        return out;
    }

private:
    FakeShell& m_shell;
};

class FakeAutomation final : public Automation {
public:
    explicit FakeAutomation(FakeShell& shell) : m_shell(shell) {}
    Result<std::unique_ptr<AutomationCollection>> createShellWindows() override {
        if (m_shell.createFails) {
            // A set creation failure is returned on every call until a test resets it.
            return *m_shell.createFails;
        }
        ++m_shell.created;
        return std::unique_ptr<AutomationCollection>(std::make_unique<FakeCollection>(m_shell));
    }

private:
    FakeShell& m_shell;
};

class ShellWindowsTest : public ::testing::Test {
protected:
    // The opener is left as an object, so a plain window looks like a popup opened by a page. The
    // title "Title <hwnd>" is what the log search below looks for.
    FakeWindowState& window(std::uint64_t hwnd, const std::string& url) {
        auto state = std::make_unique<FakeWindowState>();
        state->hwnd = hwnd;
        state->url = url;
        state->title = "Title " + std::to_string(hwnd);
        shell.windows.push_back(std::move(state));
        // The reference stays valid as more windows are added, because the vector moves only the
        // owning pointers.
        return *shell.windows.back();
    }
    // A window the user opened: its document's window has no opener.
    FakeWindowState& userWindow(std::uint64_t hwnd, const std::string& url) {
        auto& state = window(hwnd, url);
        state.opener = Value::Nothing;
        return state;
    }
    // One pass runs TaskListCheck once over the shell's windows.
    void pass() { TaskListCheck(ctx); }
    bool closed(const FakeWindowState& state) const { return !state.open; }

    FakeShell shell;
    std::vector<std::string> reports;
    // shell is declared before source and source before ctx, so each member is built after the
    // ones it refers to.
    ShellWindowsSource source{std::make_unique<FakeAutomation>(shell),
                              [this](const std::string& line) { reports.push_back(line); }};
    test::EngineWorld world;
    EngineContext ctx{world.state, world.log,          world.runtime,
                      source,      world.ctx.controls, world.indicator};
};

TEST_F(ShellWindowsTest, ClosesAnHtmlPopupWithStopThenQuitAndSparesTheUsersWindow) {
    auto& popup = window(0x10010, "http://ads.test/pop");
    auto& user = userWindow(0x10020, "http://news.test/");
    pass();
    EXPECT_TRUE(closed(popup));
    EXPECT_THAT(popup.calls, ElementsAre("stop", "quit"));
    EXPECT_FALSE(closed(user));
    // CurrentBlocked counts closed windows: one here, because the user's window had no opener.
    EXPECT_EQ(world.state.CurrentBlocked, 1);
    EXPECT_THAT(world.lstBlockedUrls.items(), ElementsAre("http://ads.test/pop"));
    // The collection is created once and walked by every pass.
    pass();
    // Two passes, but only one creation.
    EXPECT_EQ(shell.created, 1);
}

TEST_F(ShellWindowsTest, OpenerIsAnObjectOnlyWhenAnotherPageOpenedTheWindow) {
    auto& empty = window(1, "http://a.test/");
    empty.opener = Value::Nothing;
    auto& text = window(2, "http://b.test/");
    text.opener = Value::NotAnObject;
    auto& object = window(3, "http://c.test/");
    pass();
    EXPECT_FALSE(closed(empty));
    EXPECT_FALSE(closed(text));
    // Only an opener that is an object marks a page-opened window. An empty or non-object opener
    // spares the window.
    EXPECT_TRUE(closed(object));
}

TEST_F(ShellWindowsTest, FoldersAndWindowsWithoutAPageAreNeverClosed) {
    world.logAt(5);
    auto& folder = window(1, "file:///C:/Users");
    folder.document = FakeWindowState::Document::Other;
    auto& blank = window(2, "http://blank.test/");
    blank.document = FakeWindowState::Document::None;
    auto& loading = window(3, "http://loading.test/");
    loading.document = FakeWindowState::Document::Fails;
    // Windows without an HTML page are skipped before any check. Even with the log set to 5, no
    // TaskListCheck line is written for them.
    pass();
    EXPECT_FALSE(closed(folder));
    EXPECT_FALSE(closed(blank));
    EXPECT_FALSE(closed(loading));
    EXPECT_THAT(world.logText(), Not(HasSubstr("TaskListCheck")));
}

TEST_F(ShellWindowsTest, AnHtmlTestThatFailsCountsAsPassed) {
    auto& popup = window(1, "http://ads.test/");
    popup.fail.insert("html");
    // A failing HTML test does not spare the window: it is handled as a page and closed.
    pass();
    EXPECT_TRUE(closed(popup));
}

TEST_F(ShellWindowsTest, AnOpenerThatCannotBeReadLeavesTheWindowForTheNextPass) {
    auto& noParent = window(1, "http://a.test/");
    noParent.parentWindow = Value::Fails;
    auto& parentless = window(2, "http://b.test/");
    parentless.parentWindow = Value::Nothing;
    auto& openerFails = window(3, "http://c.test/");
    openerFails.opener = Value::Fails;
    // A missing or failing parentWindow, or a failing opener, leaves the window open and uncounted
    // for this pass.
    pass();
    EXPECT_FALSE(closed(noParent));
    EXPECT_FALSE(closed(parentless));
    EXPECT_FALSE(closed(openerFails));
    EXPECT_EQ(world.state.CurrentBlocked, 0);

    // Once the page answers, the next pass decides as usual.
    openerFails.opener = Value::Object;
    pass();
    EXPECT_TRUE(closed(openerFails));
}

TEST_F(ShellWindowsTest, AHandleThatCannotBeReadCountsAsAGoodWindow) {
    world.logAt(3);
    auto& noHandle = window(0, "http://zero.test/");
    auto& failing = window(7, "http://fails.test/");
    failing.fail.insert("hwnd");
    // Both a zero handle and an unreadable handle keep the window open.
    pass();
    EXPECT_FALSE(closed(noHandle));
    EXPECT_FALSE(closed(failing));
    // One line for each of the 257 comparisons that could not be made.
    const std::string log = world.logText();
    std::size_t lines = 0;
    // Each search resumes one character past the last match, so every logged line is counted once.
    for (auto at = log.find("TaskListCheck: Title 7:"); at != std::string::npos;
         at = log.find("TaskListCheck: Title 7:", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kGoodWindowSlots));
}

TEST_F(ShellWindowsTest, AFailingStopOrQuitStillCountsTheClose) {
    auto& noStop = window(1, "http://a.test/");
    noStop.fail.insert("stop");
    auto& noQuit = window(2, "http://b.test/");
    noQuit.fail.insert("quit");
    // Both windows get stop and then quit whichever call fails. Each close is counted and the
    // indicator is called for each.
    pass();
    EXPECT_THAT(noStop.calls, ElementsAre("stop", "quit"));
    EXPECT_THAT(noQuit.calls, ElementsAre("stop", "quit"));
    EXPECT_EQ(world.state.CurrentBlocked, 2);
    EXPECT_EQ(world.indicator.calls, 2);
}

TEST_F(ShellWindowsTest, WindowsOpenAtTheSnapshotStayOpen) {
    auto& early = window(0x100, "http://early.test/");
    // The snapshot records the windows open now. Only windows appearing after it are closed.
    BuildGoodhWnds(ctx);
    auto& late = window(0x200, "http://late.test/");
    pass();
    EXPECT_FALSE(closed(early));
    EXPECT_TRUE(closed(late));
    // The first slot holds the handle of the one window present at the snapshot.
    EXPECT_EQ(world.state.GoodhWnds[0], 0x100U);
}

TEST_F(ShellWindowsTest, ACollectionThatCannotBeCreatedClosesNothingAndIsReportedOnce) {
    shell.createFails = comError(-2147221164);  // REGDB_E_CLASSNOTREG
    window(1, "http://ads.test/");
    pass();
    // The collection is retried on each pass, but the failure is reported only once across both
    // passes.
    pass();
    EXPECT_EQ(world.state.CurrentBlocked, 0);
    ASSERT_THAT(reports, SizeIs(1));
    EXPECT_THAT(reports[0], HasSubstr("cannot be created"));

    // Created as soon as the shell offers it.
    shell.createFails.reset();
    pass();
    // As soon as creation succeeds, the pending popup is closed on that pass.
    EXPECT_EQ(world.state.CurrentBlocked, 1);
}

TEST_F(ShellWindowsTest, ACollectionThatCannotBeWalkedClosesNothingWithOneLine) {
    shell.walkFails = comError(-2147467263);  // E_NOTIMPL, as Wine answers
    auto& popup = window(1, "http://ads.test/");
    for (int i = 0; i < 3; ++i) {
        pass();
    }
    // With the walk failing, the snapshot records no handle, so slot 0 stays 0.
    BuildGoodhWnds(ctx);
    EXPECT_FALSE(closed(popup));
    EXPECT_THAT(world.state.GoodhWnds[0], 0U);
    // Three failing passes give a single report.
    ASSERT_THAT(reports, SizeIs(1));
    EXPECT_THAT(reports[0], HasSubstr("cannot be listed"));

    shell.walkFails.reset();
    // Once the walk works again, the popup is closed and a second line reports that watching has
    // resumed.
    pass();
    EXPECT_TRUE(closed(popup));
    ASSERT_THAT(reports, SizeIs(2));
    EXPECT_THAT(reports[1], HasSubstr("watching"));
}

}  // namespace
}  // namespace veltrax::platform::shellwindows
