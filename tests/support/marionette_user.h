#pragma once

// What a person does in Firefox, done by a test over Firefox's own remote
// control (Marionette, on 127.0.0.1): open tabs and list what is open.
// Blocking, for tests and benchmarks only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrax::test {

class MarionetteUser {
public:
    using Json = nlohmann::json;

    MarionetteUser() = default;
    ~MarionetteUser() { close(); }
    MarionetteUser(const MarionetteUser&) = delete;
    MarionetteUser& operator=(const MarionetteUser&) = delete;

    bool connect(int port) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 ||
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close();
            return false;
        }
        // Firefox speaks first, then a session is needed for anything else.
        if (!read().is_object()) {
            close();
            return false;
        }
        const Json session =
            call("WebDriver:NewSession", {{"capabilities", {{"pageLoadStrategy", "none"}}}});
        if (!session.is_object()) {
            close();
            return false;
        }
        m_home = currentWindow();
        return true;
    }
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Opens a tab at an address, as a person typing it in; its handle, or "".
    // An extension's own page is opened as the browser's own chrome opens
    // one (the remote control does not navigate there).
    std::string openTab(const std::string& url) {
        if (url.rfind("moz-extension:", 0) == 0) {
            return openFromChrome(url);
        }
        const Json created = call("WebDriver:NewWindow", {{"type", "tab"}, {"focus", false}});
        if (!created.is_object() || !created.contains("handle")) {
            return {};
        }
        const std::string handle = created["handle"].get<std::string>();
        const bool ok = switchTo(handle) && call("WebDriver:Navigate", {{"url", url}}).is_object();
        switchTo(m_home);
        return ok ? handle : std::string();
    }
    std::string openFromChrome(const std::string& url) {
        const auto handles = [this] {
            Json answer = call("WebDriver:GetWindowHandles");
            answer = answer.is_object() && answer.contains("value") ? answer["value"] : answer;
            std::vector<std::string> out;
            for (const auto& handle : answer.is_array() ? answer : Json::array()) {
                if (handle.is_string()) {
                    out.push_back(handle.get<std::string>());
                }
            }
            return out;
        };
        const auto before = handles();
        const bool opened =
            call("Marionette:SetContext", {{"value", "chrome"}}).is_object() &&
            call("WebDriver:ExecuteScript",
                 {{"script",
                   "gBrowser.addTab(arguments[0], {triggeringPrincipal: "
                   "Services.scriptSecurityManager.getSystemPrincipal()}); return true;"},
                  {"args", Json::array({url})}})
                .is_object();
        call("Marionette:SetContext", {{"value", "content"}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (opened && std::chrono::steady_clock::now() < deadline) {
            for (const auto& handle : handles()) {
                if (std::find(before.begin(), before.end(), handle) == before.end()) {
                    return handle;
                }
            }
            ::poll(nullptr, 0, 50);
        }
        return {};
    }
    // Closes a tab, as a person does.
    bool closeTab(const std::string& tab) {
        const bool closed = switchTo(tab) && !call("WebDriver:CloseWindow").is_null();
        switchTo(m_home);
        return closed;
    }
    // Runs script in a tab's page, as the page's own would run.
    bool runScript(const std::string& tab, const std::string& script) {
        const bool ran = switchTo(tab) && call("WebDriver:ExecuteScript",
                                               {{"script", script}, {"args", Json::array()}})
                                              .is_object();
        switchTo(m_home);
        return ran;
    }
    // A person's Enter on the element `selector` finds, focused first, with
    // modifier keys held (WebDriver key values).
    bool pressEnter(const std::string& tab, const std::string& selector,
                    const std::vector<std::string>& modifiers) {
        if (!switchTo(tab, true)) {
            return false;
        }
        const Json focused =
            call("WebDriver:ExecuteScript",
                 {{"script",
                   "const e = document.querySelector(arguments[0]); if (!e) return false; "
                   "e.focus(); return document.activeElement === e;"},
                  {"args", Json::array({selector})}});
        bool ok = focused.is_object() && focused.value("value", false);
        if (ok) {
            Json keys = Json::array();
            for (const auto& key : modifiers) {
                keys.push_back({{"type", "keyDown"}, {"value", key}});
            }
            keys.push_back({{"type", "keyDown"}, {"value", "\uE007"}});
            keys.push_back({{"type", "keyUp"}, {"value", "\uE007"}});
            for (const auto& key : modifiers) {
                keys.push_back({{"type", "keyUp"}, {"value", key}});
            }
            ok = call("WebDriver:PerformActions",
                      {{"actions",
                        Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}})
                     .is_object();
            call("WebDriver:ReleaseActions");
        }
        switchTo(m_home);
        return ok;
    }
    // What the script's body returns in a tab's page (a promise awaited), or null.
    Json evaluate(const std::string& tab, const std::string& body) {
        Json value;
        if (switchTo(tab)) {
            const Json answer =
                call("WebDriver:ExecuteScript", {{"script", body}, {"args", Json::array()}});
            if (answer.is_object() && answer.contains("value")) {
                value = answer["value"];
            }
        }
        switchTo(m_home);
        return value;
    }
    // A picture of the element `selector` finds in a tab's page, as base64 PNG.
    std::string screenshot(const std::string& tab, const std::string& selector) {
        std::string png;
        if (switchTo(tab, true)) {
            const Json found =
                call("WebDriver:FindElement", {{"using", "css selector"}, {"value", selector}});
            const Json element =
                found.is_object() && found.contains("value") ? found["value"] : found;
            if (element.is_object() && !element.empty()) {
                const Json shot = call("WebDriver:TakeScreenshot",
                                       {{"id", element.begin().value()}, {"full", false}});
                if (shot.is_object() && shot.contains("value") && shot["value"].is_string()) {
                    png = shot["value"].get<std::string>();
                }
            }
        }
        switchTo(m_home);
        return png;
    }
    // A person's click on the element `selector` finds in a tab's page, with
    // the mouse button (0 left, 1 middle) and the modifier keys given as
    // WebDriver key values ("\uE009" Control, "\uE008" Shift): trusted input,
    // as from the mouse and keyboard.
    bool click(const std::string& tab, const std::string& selector, int button,
               const std::vector<std::string>& modifiers) {
        // A person clicks in the tab in front.
        if (!switchTo(tab, true)) {
            return false;
        }
        // The page may still be on its way.
        Json element;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            const Json found =
                call("WebDriver:FindElement", {{"using", "css selector"}, {"value", selector}});
            element = found.is_object() && found.contains("value") ? found["value"] : found;
            if (element.is_object()) {
                break;
            }
            ::poll(nullptr, 0, 50);
        } while (std::chrono::steady_clock::now() < deadline);
        bool ok = element.is_object();
        if (ok) {
            Json keysDown = Json::array();
            Json keysUp = Json::array();
            Json pause = Json::array();
            for (const auto& key : modifiers) {
                keysDown.push_back({{"type", "keyDown"}, {"value", key}});
                keysUp.push_back({{"type", "keyUp"}, {"value", key}});
                pause.push_back({{"type", "pause"}, {"duration", 0}});
            }
            Json mouse = pause;
            mouse.push_back({{"type", "pointerMove"}, {"x", 0}, {"y", 0}, {"origin", element}});
            mouse.push_back({{"type", "pointerDown"}, {"button", button}});
            // A person's button stays down a moment.
            mouse.push_back({{"type", "pause"}, {"duration", 40}});
            mouse.push_back({{"type", "pointerUp"}, {"button", button}});
            Json keys = keysDown;
            for (int i = 0; i < 4; ++i) {
                keys.push_back({{"type", "pause"}, {"duration", 0}});
            }
            for (auto& up : keysUp) {
                keys.push_back(up);
            }
            for (std::size_t i = 0; i < keysUp.size(); ++i) {
                mouse.push_back({{"type", "pause"}, {"duration", 0}});
            }
            Json actions = Json::array({{{"type", "pointer"},
                                         {"id", "mouse"},
                                         {"parameters", {{"pointerType", "mouse"}}},
                                         {"actions", mouse}}});
            if (!modifiers.empty()) {
                actions.push_back({{"type", "key"}, {"id", "keyboard"}, {"actions", keys}});
            }
            ok = call("WebDriver:PerformActions", {{"actions", actions}}).is_object();
            call("WebDriver:ReleaseActions");
        }
        switchTo(m_home);
        return ok;
    }
    std::vector<std::string> pageUrls() {
        std::vector<std::string> urls;
        Json handles = call("WebDriver:GetWindowHandles");
        if (handles.is_object() && handles.contains("value")) {
            handles = handles["value"];
        }
        if (!handles.is_array()) {
            return urls;
        }
        for (const auto& handle : handles) {
            // A window may be closing as we ask.
            if (!handle.is_string() || !switchTo(handle.get<std::string>())) {
                continue;
            }
            const Json url = call("WebDriver:GetCurrentURL");
            if (url.is_object() && url.contains("value") && url["value"].is_string()) {
                urls.push_back(url["value"].get<std::string>());
            }
        }
        switchTo(m_home);
        return urls;
    }

private:
    std::string currentWindow() {
        const Json handle = call("WebDriver:GetWindowHandle");
        return handle.is_object() && handle.contains("value") && handle["value"].is_string()
                   ? handle["value"].get<std::string>()
                   : std::string();
    }
    bool switchTo(const std::string& handle, bool focus = false) {
        return !handle.empty() &&
               call("WebDriver:SwitchToWindow", {{"handle", handle}, {"focus", focus}}).is_object();
    }

    // The command's result; a null Json when it failed or timed out.
    Json call(const std::string& command, const Json& parameters = Json::object()) {
        const int id = m_nextId++;
        const std::string text = Json::array({0, id, command, parameters}).dump();
        const std::string message = std::to_string(text.size()) + ":" + text;
        if (m_fd < 0 || ::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(message.size())) {
            return Json();
        }
        for (;;) {
            const Json answer = read();
            if (!answer.is_array() || answer.size() != 4) {
                return Json();
            }
            if (answer[1] == id) {
                return answer[2].is_null() ? (answer[3].is_null() ? Json::object() : answer[3])
                                           : Json();
            }
        }
    }
    // One message: its length in digits, ":", then the JSON.
    Json read() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (const auto colon = m_buffer.find(':'); colon != std::string::npos) {
                const std::size_t length = std::stoul(m_buffer.substr(0, colon));
                if (m_buffer.size() >= colon + 1 + length) {
                    Json message = Json::parse(m_buffer.substr(colon + 1, length), nullptr, false);
                    m_buffer.erase(0, colon + 1 + length);
                    return message;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (m_fd < 0 || left.count() <= 0 ||
                ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return Json();
            }
            char chunk[65536];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                close();
                return Json();
            }
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    int m_fd = -1;
    int m_nextId = 1;
    std::string m_buffer;
    std::string m_home;
};

}  // namespace veltrax::test
