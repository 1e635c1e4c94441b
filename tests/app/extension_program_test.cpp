// The whole program with its default window source, against a real headless
// Chromium and a real headless Firefox ESR that both have the extension:
// both browsers are watched at once, their pop-ups closed, counted and
// stored as "last" at exit; Veltrax restarted while both stay open watches
// them again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <boost/beast/core/detail/base64.hpp>

#include "support/exec.h"
#include "support/extension_browser.h"
#include "support/temp_folder.h"
#include "tools/page_server.h"

#ifndef VELTRAX_PROGRAM_FOLDER
#define VELTRAX_PROGRAM_FOLDER "."
#endif

namespace veltrax {
namespace {

using namespace std::chrono_literals;
using test::BrowserKind;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Opens the address in the 'to' parameter as a pop-up, and a second one when 'also' is given, so a
// single tab can produce two pop-ups.
const std::string kOpener = R"(<!doctype html><title>Opener</title><body><script>
var p = new URLSearchParams(location.search);
window.open(p.get('to'), '_blank', 'width=300');
if (p.get('also')) window.open(p.get('also'), '_blank', 'width=300');
</script>)";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Polls every 50 ms until the deadline and then checks once more, so a condition that turns true
// right at the deadline still passes; the result is always the last check.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds within = 60s) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

class ExtensionProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.add("/opener.html", "text/html", kOpener);
        server.add("/popup.html", "text/html", "<!doctype html><title>Popup</title>Popup");
        ::mkdir(runtime.c_str(), 0700);
        ::mkdir(home.c_str(), 0700);
        // Seeds firstRun as 2 through the settings tool before any start, the value the app test's
        // World writes straight into the registry; the ASSERT ends the test if the tool fails.
        ASSERT_EQ(settings({"set", "firstRun", "2"}), 0);
    }
    void TearDown() override {
        // Kills a Veltrax left running by a failed assertion; stopVeltrax sets m_veltrax to -1, so
        // one already stopped is not signalled or waited for again.
        if (m_veltrax > 0) {
            ::kill(m_veltrax, SIGKILL);
            ::waitpid(m_veltrax, nullptr, 0);
        }
    }

    // The settings tool and Veltrax get the same home, config and runtime folders inside the temp
    // folder, so both read and write the same stored values; offscreen lets Qt run without a
    // display.
    std::map<std::string, std::string> environment() const {
        return {{"VELTRAX_HOME", home},
                {"XDG_CONFIG_HOME", folder.path().string() + "/config"},
                {"XDG_RUNTIME_DIR", runtime},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    // Runs veltrax-settings with the arguments in a child whose stdout goes to settings.out, and
    // returns its exit code, or -1 when it did not exit normally; with out given, the file's whole
    // text is returned through it.
    int settings(std::vector<std::string> arguments, std::string* out = nullptr) {
        const std::string answer = folder.path().string() + "/settings.out";
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const auto& [name, value] : environment()) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            std::freopen(answer.c_str(), "w", stdout);
            const std::string program = std::string(VELTRAX_PROGRAM_FOLDER) + "/veltrax-settings";
            arguments.insert(arguments.begin(), program);
            test::execProgram(program, arguments);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (out != nullptr) {
            *out = readAll(answer);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Starts Veltrax without waiting for it; stdout and stderr are appended to output, which
    // said() reads, and VELTRAX_BROWSER and DISPLAY are removed from the child's environment.
    void startVeltrax() {
        m_veltrax = ::fork();
        if (m_veltrax == 0) {
            for (const auto& [name, value] : environment()) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::unsetenv("VELTRAX_BROWSER");
            ::unsetenv("DISPLAY");
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const std::string program = std::string(VELTRAX_PROGRAM_FOLDER) + "/veltrax";
            ::execl(program.c_str(), "veltrax", "/LOG=1", "/LOGLEVEL=3", nullptr);
            ::_exit(127);
        }
    }
    // SIGTERM lets Veltrax shut down by itself, so the result is its own exit code; a death by
    // signal gives -1.
    int stopVeltrax() {
        ::kill(m_veltrax, SIGTERM);
        int status = 0;
        ::waitpid(m_veltrax, &status, 0);
        m_veltrax = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string said() { return readAll(output); }
    std::string popup(const std::string& token) {
        return server.url("/popup.html") + "?t=" + token;
    }
    // Percent-encodes every byte that is not a letter or digit, so a whole address fits in one
    // query parameter: "a/b" becomes "a%2Fb"; hex holds the three characters and the terminator.
    static std::string encoded(const std::string& text) {
        std::string out;
        for (const char c : text) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? std::string(1, c) : hex;
        }
        return out;
    }
    std::string opener(const std::string& to) {
        return server.url("/opener.html") + "?to=" + encoded(to);
    }
    // -1 means the settings tool failed; text that is not a number reads as 0 through atoi.
    int stored(const std::string& name) {
        std::string value;
        return settings({"get", name}, &value) == 0 ? std::atoi(value.c_str()) : -1;
    }

    test::TempFolder folder;
    test::PageServer server;
    // These initialisers read folder, so folder must stay declared above them: members are
    // initialised in declaration order.
    std::string runtime = folder.path().string() + "/run";
    std::string home = folder.path().string() + "/veltrax";
    std::string output = folder.path().string() + "/veltrax.out";
    // Each browser gets its own profile folder but the same runtime folder that Veltrax receives
    // as XDG_RUNTIME_DIR.
    test::ExtensionBrowser chromium{BrowserKind::Chromium, folder.path().string() + "/chromium",
                                    runtime};
    test::ExtensionBrowser firefox{BrowserKind::Firefox, folder.path().string() + "/firefox",
                                   runtime};

private:
    pid_t m_veltrax = -1;
};

TEST_F(ExtensionProgramTest, BothBrowsersAreWatchedAtOnceAndAgainAfterARestart) {
    ASSERT_TRUE(chromium.start());
    ASSERT_TRUE(firefox.start());
    // The browsers stay open across both sessions, so the second session checks that a restarted
    // Veltrax finds them again.
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        // Deleting the output before each start keeps the searches below from matching lines of
        // the previous session.
        std::filesystem::remove(output);
        startVeltrax();
        // The user is told which browsers are connected.
        ASSERT_TRUE(waitFor([&] {
            const std::string text = said();
            return text.find("connected through the extension to") != std::string::npos &&
                   text.find("Firefox") != std::string::npos &&
                   text.find("Chrom") != std::string::npos;
        })) << said();
        // Tokens c1, f1, then c2, f2 make each pop-up address unique to its browser and session.
        const std::string token = std::to_string(session);
        ASSERT_TRUE(chromium.openTab(opener(popup("c" + token))));
        ASSERT_TRUE(firefox.openTab(opener(popup("f" + token))));
        EXPECT_TRUE(waitFor([&] {
            const std::string text = said();
            return text.find("closed pop-up " + popup("c" + token)) != std::string::npos &&
                   text.find("closed pop-up " + popup("f" + token)) != std::string::npos;
        })) << said();
        EXPECT_TRUE(waitFor([&] {
            return !chromium.hasPage(popup("c" + token)) && !firefox.hasPage(popup("f" + token));
        }));
        EXPECT_EQ(stopVeltrax(), 0) << said();
        // Each session closes one pop-up per browser and "last" holds the running total: 2 after
        // the first session, 4 after the second.
        EXPECT_EQ(stored("last"), 2 * session);
    }
    EXPECT_THAT(readAll(home + "/Veltrax.Log"), HasSubstr("POPUP KILLED"));
}

// Veltrax's button in each browser: its panel lists what Veltrax closed from
// that tab, and its actions change exactly what the window's own do.
TEST_F(ExtensionProgramTest, TheButtonsPanelDoesWhatTheWindowDoes) {
    ASSERT_TRUE(chromium.start());
    ASSERT_TRUE(firefox.start());
    startVeltrax();
    ASSERT_TRUE(waitFor([&] {
        const std::string text = said();
        return text.find("Firefox") != std::string::npos && text.find("Chrom") != std::string::npos;
    })) << said();
    struct Seen {
        test::ExtensionBrowser& browser;
        std::string name;
        std::string opener;
        std::string panel;
    };
    // Per browser: its name, used in pop-up tokens and picture names, the address of the
    // two-pop-up opener, and the panel tab's handle.
    std::vector<Seen> seen = {{chromium, "chromium", {}, {}}, {firefox, "firefox", {}, {}}};
    for (auto& one : seen) {
        // Two pop-ups from one tab, one from another: the button counts per tab.
        one.opener = opener(popup(one.name + "-1")) + "&also=" + encoded(popup(one.name + "-1b"));
        ASSERT_TRUE(one.browser.openTab(one.opener));
        const std::string other = opener(popup(one.name + "-2"));
        ASSERT_TRUE(one.browser.openTab(other));
        ASSERT_TRUE(waitFor([&] {
            const std::string text = said();
            return text.find("closed pop-up " + popup(one.name + "-1")) != std::string::npos &&
                   text.find("closed pop-up " + popup(one.name + "-1b")) != std::string::npos &&
                   text.find("closed pop-up " + popup(one.name + "-2")) != std::string::npos;
        })) << said();
        // The panel page is opened as an ordinary tab, its 'for' parameter naming the tab whose
        // closed pop-ups it lists.
        const std::string panelAddress =
            one.browser.extensionPage("panel/panel.html") + "?for=" + encoded(one.opener);
        one.panel = one.browser.openTabNamed(panelAddress);
        ASSERT_FALSE(one.panel.empty()) << one.name;
        ASSERT_TRUE(waitFor([&] {
            return one.browser.evaluate(one.panel, "document.body.dataset.ready") == "yes";
        })) << one.name;
        // Only the two pop-ups of this tab are listed, not the one closed from the other tab.
        EXPECT_EQ(one.browser.evaluate(one.panel, "document.querySelectorAll('#list li').length"),
                  2)
            << one.name;
        // Finds the tab whose URL equals the given address exactly and returns its badge text;
        // globalThis.browser is used where it exists, as in Firefox, and chrome otherwise.
        const auto badge = [&](const std::string& of) {
            return one.browser.evaluate(
                one.panel,
                "(async () => { const api = globalThis.browser ?? chrome;"
                " const [tab] = (await api.tabs.query({})).filter((t) => t.url === " +
                    test::Json(of).dump() +
                    "); return api.action.getBadgeText({tabId: tab.id}); })()");
        };
        EXPECT_EQ(badge(one.opener), "2") << one.name;
        EXPECT_EQ(badge(other), "1") << one.name;
        // A picture of it, left in the build folder to look at.
        const std::string png = one.browser.screenshot(one.panel, "body");
        ASSERT_FALSE(png.empty()) << one.name;
        // The screenshot comes as base64; decoded_size gives an upper bound, and the string is
        // then cut to the length that decode reports.
        std::string picture(boost::beast::detail::base64::decoded_size(png.size()), '\0');
        picture.resize(
            boost::beast::detail::base64::decode(picture.data(), png.data(), png.size()).first);
        // Written one folder above the program folder under the browser's name, so the two
        // pictures do not overwrite each other.
        std::ofstream(std::string(VELTRAX_PROGRAM_FOLDER) + "/../panel-" + one.name + ".png",
                      std::ios::binary)
            << picture;
    }
    // Chromium: the address onto the whitelist. Firefox: the site onto the exclusions.
    ASSERT_TRUE(chromium.click(seen[0].panel, ".allow-address"));
    // The button turning disabled is the sign the panel took the address.
    ASSERT_TRUE(waitFor([&] {
        return chromium.evaluate(seen[0].panel,
                                 "document.querySelector('.allow-address').disabled") == true;
    }));
    ASSERT_TRUE(firefox.click(seen[1].panel, ".allow-site"));
    std::string exclude;
    ASSERT_TRUE(waitFor([&] {
        settings({"get", "exclude"}, &exclude);
        return exclude.find("127.0.0.1;") != std::string::npos;
    })) << exclude;
    // The next pop-up to that site stays.
    const std::string allowed = popup("firefox-allowed");
    ASSERT_TRUE(firefox.openTab(opener(allowed)));
    // Veltrax must leave this pop-up open, so Firefox shows its page.
    ASSERT_TRUE(waitFor([&] { return firefox.hasPage(allowed); }));
    // Blocking off and on, from the switch, as from the tray menu.
    ASSERT_TRUE(chromium.click(seen[0].panel, "#blocking"));
    // "enabled" is read back through the settings tool, so each click must reach Veltrax and be
    // stored: 0 after the first click, 1 after the second.
    ASSERT_TRUE(waitFor([&] { return stored("enabled") == 0; }));
    ASSERT_TRUE(chromium.click(seen[0].panel, "#blocking"));
    ASSERT_TRUE(waitFor([&] { return stored("enabled") == 1; }));
    EXPECT_EQ(stopVeltrax(), 0) << said();
    // Newest first: the first entry is the second pop-up the tab opened.
    const std::string first = popup("chromium-1b");
    const std::string saved = readAll(home + "/Whitelst.txt");
    // Whitelist entries end in CRLF; either address from the first Chromium tab is accepted here.
    EXPECT_TRUE(saved.find(popup("chromium-1") + "\r\n") != std::string::npos ||
                saved.find(first + "\r\n") != std::string::npos)
        << saved;
    // With Veltrax stopped, the panel says so.
    const std::string panelAgain = chromium.openTabNamed(
        chromium.extensionPage("panel/panel.html") + "?for=" + encoded(seen[0].opener));
    // The panel is opened again after stopVeltrax; it must still become ready and then report that
    // Veltrax is not running.
    ASSERT_TRUE(waitFor(
        [&] { return chromium.evaluate(panelAgain, "document.body.dataset.ready") == "yes"; }));
    EXPECT_THAT(chromium.evaluate(panelAgain, "document.getElementById('state').textContent")
                    .get<std::string>(),
                HasSubstr("not running"));
}

}  // namespace
}  // namespace veltrax
