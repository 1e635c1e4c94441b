#pragma once

// A real headless Chromium or Firefox ESR with Veltrax's extension, started
// by a test on a fresh profile of its own, as a user's browser would run it:
// the extension from the build tree, the host manifest naming the bridge from
// the build tree, the bridges' runtime folder given, and a remote control of
// the test's own (DevTools for Chromium, Marionette for Firefox) to act as the
// person at the browser. Everything it starts is ended by its process group.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cdp/websocket_transport.h"
#include "support/chromium.h"
#include "support/devtools_user.h"
#include "support/exec.h"
#include "support/marionette_user.h"
#include "tools/bridge/host_manifest.h"

#ifndef VELTRAX_BRIDGE_PROGRAM
#define VELTRAX_BRIDGE_PROGRAM "veltrax-bridge"
#endif
#ifndef VELTRAX_EXTENSION_FOLDER
#define VELTRAX_EXTENSION_FOLDER "extension/veltrax"
#endif
#ifndef VELTRAX_EXTENSION_XPI
#define VELTRAX_EXTENSION_XPI "extension/veltrax.xpi"
#endif

namespace veltrax::test {

enum class BrowserKind { Chromium, Firefox };

inline const char* browserName(BrowserKind kind) {
    return kind == BrowserKind::Chromium ? "Chromium" : "Firefox";
}

// Firefox names an extension's pages by a random id per profile; the tests
// give ours one they know.
inline constexpr const char* kFirefoxExtensionUuid = "5e1f7a6c-2b4d-4f0e-9c3a-7d8b1e2f3a40";

// What Firefox needs to run unattended in a test, with pop-ups allowed and
// our unsigned extension taken from the profile.
inline const char* kFirefoxPreferences = R"(user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
user_pref("dom.disable_open_during_load", false);
user_pref("dom.popup_maximum", -1);
user_pref("marionette.port", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.region.update.enabled", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("dom.push.connection.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("media.gmp-manager.url", "http://127.0.0.1:9/");
)";

class ExtensionBrowser {
public:
    // home: a folder of the test's own; runtime: the bridges' XDG_RUNTIME_DIR.
    ExtensionBrowser(BrowserKind kind, std::string home, std::string runtime,
                     std::vector<std::string> extraArguments = {})
        : m_kind(kind),
          m_home(std::move(home)),
          m_runtime(std::move(runtime)),
          m_extra(std::move(extraArguments)) {}
    ~ExtensionBrowser() { stop(); }
    ExtensionBrowser(const ExtensionBrowser&) = delete;
    ExtensionBrowser& operator=(const ExtensionBrowser&) = delete;

    BrowserKind kind() const { return m_kind; }
    pid_t pid() const { return m_pid; }
    // An environment variable of the browser's, and so of the bridges it
    // starts; before start().
    void setEnvironment(std::string name, std::string value) {
        m_environment.emplace_back(std::move(name), std::move(value));
    }

    // Starts it at `firstUrl`, the tab the user starts with, and links the
    // test's remote control; false when it did not come up.
    bool start(const std::string& firstUrl = "about:blank") {
        namespace fs = std::filesystem;
        const std::string profile = m_home + "/profile";
        fs::create_directories(profile);
        using bridge::ManifestKind;
        if (m_kind == BrowserKind::Chromium) {
            write(profile + "/NativeMessagingHosts/" + bridge::manifestFileName(),
                  bridge::hostManifest(ManifestKind::Chromium, VELTRAX_BRIDGE_PROGRAM));
        } else {
            write(m_home + "/.mozilla/native-messaging-hosts/" + bridge::manifestFileName(),
                  bridge::hostManifest(ManifestKind::Firefox, VELTRAX_BRIDGE_PROGRAM));
            write(profile + "/user.js",
                  std::string(kFirefoxPreferences) + "user_pref(\"browser.download.dir\", \"" +
                      downloads() + "\");\nuser_pref(\"browser.download.folderList\", 2);\n" +
                      "user_pref(\"extensions.webextensions.uuids\", " +
                      "\"{\\\"bridge@veltrax\\\":\\\"" + kFirefoxExtensionUuid + "\\\"}\");\n");
            fs::create_directories(profile + "/extensions");
            fs::copy_file(VELTRAX_EXTENSION_XPI, profile + "/extensions/bridge@veltrax.xpi",
                          fs::copy_options::overwrite_existing);
            fs::remove(profile + "/MarionetteActivePort");
        }
        fs::create_directories(m_runtime);
        fs::create_directories(downloads());
        ::chmod(m_runtime.c_str(), 0700);

        std::vector<std::string> args;
        if (m_kind == BrowserKind::Chromium) {
            const std::string extension = fs::absolute(VELTRAX_EXTENSION_FOLDER).string();
            args = headlessChromiumArguments(profile);
            args.push_back("--load-extension=" + extension);
            args.push_back("--disable-extensions-except=" + extension);
        } else {
            // The test's remote control may open the extension's own pages, as
            // the browser's own chrome does.
            args = {"firefox-esr",
                    "--headless",
                    "--no-remote",
                    "--marionette",
                    "--remote-allow-system-access",
                    "--profile",
                    profile};
        }
        args.insert(args.end(), m_extra.begin(), m_extra.end());
        args.push_back(firstUrl);

        m_pid = ::fork();
        if (m_pid == 0) {
            // A group of its own, so that everything it starts ends with it;
            // and it ends with the test, should the test end by a crash.
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setenv("HOME", m_home.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (m_home + "/cache").c_str(), 1);
            ::setenv("MOZ_CRASHREPORTER_DISABLE", "1", 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            for (const auto& [name, value] : m_environment) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            std::freopen("/dev/null", "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            execProgram(args.front(), args, true);
        }
        return m_pid > 0 && linkUser(profile);
    }

    void stop() {
        m_launcher.clear();
        m_session.clear();
        m_chromiumUser.reset();
        m_firefoxUser.reset();
        if (m_pid <= 0) {
            return;
        }
        ::kill(-m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Whatever of its group is left (its helpers, the bridges).
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, WNOHANG);
        m_pid = -1;
    }

    // What the person at the browser does and sees.
    bool openTab(const std::string& url) { return !open(url).empty(); }
    // Opens a tab and gives the remote control's name for it, or "".
    std::string openTabNamed(const std::string& url) { return open(url); }
    // Clicks the element `selector` finds in that tab's page as a person
    // does, with the mouse button ("left", "middle") and modifier keys held
    // ("ctrl", "shift"): trusted input, never a script's.
    bool click(const std::string& tab, const std::string& selector,
               const std::string& button = "left", const std::vector<std::string>& keys = {}) {
        if (m_firefoxUser) {
            std::vector<std::string> values;
            for (const auto& key : keys) {
                values.push_back(key == "ctrl" ? "\uE009" : key == "shift" ? "\uE008" : "\uE03D");
            }
            return m_firefoxUser->click(tab, selector, button == "middle" ? 1 : 0, values);
        }
        if (!m_chromiumUser) {
            return false;
        }
        int modifiers = 0;
        for (const auto& key : keys) {
            modifiers |= key == "ctrl" ? 2 : key == "shift" ? 8 : 4;
        }
        return m_chromiumUser->click(tab, selector, button, modifiers);
    }
    // Closes a tab the remote control named, as a person does.
    bool closeTab(const std::string& tab) {
        if (m_firefoxUser) {
            return m_firefoxUser->closeTab(tab);
        }
        return m_chromiumUser &&
               m_chromiumUser->call("Target.closeTarget", {{"targetId", tab}}).is_object();
    }
    // The address of a page of Veltrax's extension in this browser.
    std::string extensionPage(const std::string& path) const {
        return (m_kind == BrowserKind::Chromium
                    ? "chrome-extension://bealnmjfbeopcpkdlhpiegalbjaacded/"
                    : std::string("moz-extension://") + kFirefoxExtensionUuid + "/") +
               path;
    }
    // What a script says in a tab's page, and a picture of an element there.
    Json evaluate(const std::string& tab, const std::string& expression) {
        if (m_firefoxUser) {
            return m_firefoxUser->evaluate(tab, "return " + expression + ";");
        }
        return m_chromiumUser ? m_chromiumUser->evaluate(tab, expression) : Json();
    }
    std::string screenshot(const std::string& tab, const std::string& selector) {
        if (m_firefoxUser) {
            return m_firefoxUser->screenshot(tab, selector);
        }
        return m_chromiumUser ? m_chromiumUser->screenshot(tab, selector) : std::string();
    }
    // Enter on the element `selector` finds, with modifier keys held.
    bool pressEnter(const std::string& tab, const std::string& selector,
                    const std::vector<std::string>& keys = {}) {
        if (m_firefoxUser) {
            std::vector<std::string> values;
            for (const auto& key : keys) {
                values.push_back(key == "ctrl" ? "\uE009" : key == "shift" ? "\uE008" : "\uE03D");
            }
            return m_firefoxUser->pressEnter(tab, selector, values);
        }
        int modifiers = 0;
        for (const auto& key : keys) {
            modifiers |= key == "ctrl" ? 2 : key == "shift" ? 8 : 4;
        }
        return m_chromiumUser && m_chromiumUser->pressEnter(tab, selector, modifiers);
    }
    std::string lastClickError() const {
        return m_chromiumUser ? m_chromiumUser->lastClickError : std::string();
    }
    std::vector<std::string> pageUrls() {
        if (m_chromiumUser) {
            return m_chromiumUser->pageUrls();
        }
        return m_firefoxUser ? m_firefoxUser->pageUrls() : std::vector<std::string>{};
    }
    // Opens a tab of the user's whose page runs the scripts given later.
    bool openLauncher(const std::string& url) {
        m_launcher = open(url);
        if (m_launcher.empty() || !m_chromiumUser) {
            return !m_launcher.empty();
        }
        m_session = m_chromiumUser->attach(m_launcher);
        return !m_session.empty();
    }
    // Runs script in that page, as the page's own would run.
    bool runScriptInLauncher(const std::string& script) {
        if (m_firefoxUser) {
            return m_firefoxUser->runScript(m_launcher, script);
        }
        return m_chromiumUser && !m_session.empty() &&
               m_chromiumUser->call("Runtime.evaluate", {{"expression", script}}, m_session)
                   .is_object();
    }
    bool hasPage(const std::string& url) {
        const auto urls = pageUrls();
        return std::find(urls.begin(), urls.end(), url) != urls.end();
    }

    // Where it saves downloads.
    std::string downloads() const { return m_home + "/Downloads"; }

    // The bridges this browser started that run now.
    std::vector<pid_t> bridges() const {
        std::vector<pid_t> out;
        const std::string program = std::filesystem::canonical(VELTRAX_BRIDGE_PROGRAM).string();
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            char target[4096];
            const std::string exe = "/proc/" + std::string(entry->d_name) + "/exe";
            const ssize_t length = ::readlink(exe.c_str(), target, sizeof target - 1);
            if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != program) {
                continue;
            }
            // One of ours: in this browser's process group.
            if (::getpgid(pid) == m_pid) {
                out.push_back(pid);
            }
        }
        if (proc != nullptr) {
            ::closedir(proc);
        }
        return out;
    }

private:
    // Opens a tab as a person typing an address; its id for the remote control, or "".
    std::string open(const std::string& url) {
        if (m_chromiumUser) {
            return m_chromiumUser->openTab(url);
        }
        return m_firefoxUser ? m_firefoxUser->openTab(url) : std::string();
    }
    static void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    bool linkUser(const std::string& profile) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (m_kind == BrowserKind::Chromium) {
                std::ifstream in(profile + "/DevToolsActivePort");
                std::string port;
                std::string path;
                if (std::getline(in, port) && std::getline(in, path) && !path.empty()) {
                    m_chromiumUser = std::make_unique<DevToolsUser>();
                    // Saves what it downloads where a person's browser would,
                    // as headless Chromium does not by itself.
                    return m_chromiumUser->connect(
                               platform::cdp::webSocketFactoryFromProfile(profile)) &&
                           m_chromiumUser
                               ->call("Browser.setDownloadBehavior",
                                      {{"behavior", "allow"}, {"downloadPath", downloads()}})
                               .is_object();
                }
            } else {
                std::ifstream in(profile + "/MarionetteActivePort");
                int port = 0;
                if (in >> port && port > 0) {
                    m_firefoxUser = std::make_unique<MarionetteUser>();
                    if (m_firefoxUser->connect(port)) {
                        return true;
                    }
                    m_firefoxUser.reset();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    BrowserKind m_kind;
    std::string m_home;
    std::string m_runtime;
    std::vector<std::string> m_extra;
    std::vector<std::pair<std::string, std::string>> m_environment;
    pid_t m_pid = -1;
    std::unique_ptr<DevToolsUser> m_chromiumUser;
    std::unique_ptr<MarionetteUser> m_firefoxUser;
    std::string m_launcher;
    std::string m_session;
};

}  // namespace veltrax::test
