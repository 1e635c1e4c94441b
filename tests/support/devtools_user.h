#pragma once

// What a person does in the browser, done by a test over a DevTools link of
// its own: open tabs, run script in a page, list what is open. Blocking, for
// tests and benchmarks only; every event that arrives is kept with the time
// it arrived.

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cdp/transport.h"

namespace veltrax::test {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

class DevToolsUser {
public:
    struct Event {
        Json message;
        SteadyClock::time_point at;
    };

    DevToolsUser() = default;
    explicit DevToolsUser(const platform::cdp::TransportFactory& factory) { connect(factory); }

    bool connect(const platform::cdp::TransportFactory& factory,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        m_transport.reset();
        auto opened = factory();
        if (!opened) {
            return false;
        }
        m_transport = std::move(*opened);
        const auto deadline = SteadyClock::now() + timeout;
        while (m_transport && !m_transport->open() && SteadyClock::now() < deadline) {
            wait(std::chrono::milliseconds(20));
        }
        return m_transport && m_transport->open();
    }
    bool connected() const { return m_transport && m_transport->open(); }
    void close() { m_transport.reset(); }

    // Sends without waiting; the answer is dropped.
    std::int64_t send(const std::string& method, const Json& params,
                      const std::string& session = {}) {
        const std::int64_t id = m_nextId++;
        Json message = {{"id", id}, {"method", method}, {"params", params}};
        if (!session.empty()) {
            message["sessionId"] = session;
        }
        if (m_transport) {
            (void)m_transport->send(message.dump(), nowMs());
            pumpOnce();
        }
        return id;
    }

    // The call's result object; a null Json when it failed or timed out.
    Json call(const std::string& method, const Json& params = Json::object(),
              const std::string& session = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const std::int64_t id = send(method, params, session);
        const auto deadline = SteadyClock::now() + timeout;
        while (m_transport && SteadyClock::now() < deadline) {
            for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
                if ((*it)["id"] == id) {
                    Json answer = std::move(*it);
                    m_answers.erase(it);
                    return answer.contains("result") ? answer["result"] : Json();
                }
            }
            wait(std::chrono::milliseconds(50));
        }
        return Json();
    }

    // Waits up to `timeout` for something to arrive, then reads it.
    void wait(std::chrono::milliseconds timeout) {
        if (!m_transport) {
            return;
        }
#ifdef _WIN32
        // A short nap instead: enough for a test, and no Winsock here.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
#else
        pollfd entry{static_cast<int>(m_transport->socket()),
                     static_cast<short>(POLLIN | (m_transport->wantsWrite() ? POLLOUT : 0)), 0};
        ::poll(&entry, 1, static_cast<int>(timeout.count()));
#endif
        pumpOnce();
    }

    // Events in arrival order; taking them empties the list.
    std::deque<Event> takeEvents() {
        return std::exchange(m_events, {});
    }

    // Opens a tab at an address, as a person typing it in.
    std::string openTab(const std::string& url) {
        const Json created = call("Target.createTarget", {{"url", url}});
        return created.is_object() && created.contains("targetId")
                   ? created["targetId"].get<std::string>()
                   : std::string();
    }
    std::vector<Json> pages() {
        std::vector<Json> out;
        const Json answer =
            call("Target.getTargets", {{"filter", Json::array({{{"type", "page"}}})}});
        if (answer.is_object() && answer.contains("targetInfos")) {
            for (const auto& info : answer["targetInfos"]) {
                if (info.value("type", "") == "page" && !info.contains("subtype")) {
                    out.push_back(info);
                }
            }
        }
        return out;
    }
    std::vector<std::string> pageUrls() {
        std::vector<std::string> urls;
        for (const auto& info : pages()) {
            urls.push_back(info.value("url", ""));
        }
        return urls;
    }
    // Input as a person gives it, which the page sees as trusted: a click of
    // `button` ("left", "middle") with modifiers (Alt 1, Ctrl 2, Meta 4,
    // Shift 8) at x, y of the page on `session`. Sent, not waited for: the
    // browser answers once the page has handled it, and a page that opens a
    // window waits for whoever watches new windows to let it run.
    void clickAt(const std::string& session, int x, int y, const std::string& button = "left",
                 int modifiers = 0) {
        send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, session);
        for (const char* type : {"mousePressed", "mouseReleased"}) {
            send("Input.dispatchMouseEvent",
                 {{"type", type},
                  {"x", x},
                  {"y", y},
                  {"button", button},
                  {"clickCount", 1},
                  {"modifiers", modifiers}},
                 session);
        }
    }
    // Enter on what has the focus, with modifiers as for clickAt().
    void pressEnterIn(const std::string& session, int modifiers = 0) {
        const Json key = {{"key", "Enter"},
                          {"code", "Enter"},
                          {"windowsVirtualKeyCode", 13},
                          {"modifiers", modifiers}};
        Json down = key;
        down["type"] = "rawKeyDown";
        Json typed = {{"type", "char"}, {"key", "Enter"}, {"text", "\r"}, {"modifiers", modifiers}};
        Json up = key;
        up["type"] = "keyUp";
        for (const auto& event : {down, typed, up}) {
            send("Input.dispatchKeyEvent", event, session);
        }
    }

    // A person's click on the element `selector` finds in a page: mouse
    // events through the browser's input, as from the mouse, with the button
    // ("left", "middle") and modifiers (1 Alt, 2 Ctrl, 4 Meta, 8 Shift).
    bool click(const std::string& targetId, const std::string& selector, const std::string& button,
               int modifiers) {
        std::string& session = m_sessions[targetId];
        if (session.empty()) {
            session = attach(targetId);
        }
        if (session.empty()) {
            lastClickError = "no session on the page";
            return false;
        }
        const std::string where =
            "(() => { const e = document.querySelector(" + Json(selector).dump() +
            "); if (!e) return null; e.scrollIntoView({block: 'center'}); "
            "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; "
            "})()";
        // The page may still be on its way.
        Json found;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
        do {
            found =
                call("Runtime.evaluate", {{"expression", where}, {"returnByValue", true}}, session);
            if (found.is_object() && found.contains("result") &&
                found["result"].contains("value") && found["result"]["value"].is_array()) {
                break;
            }
            wait(std::chrono::milliseconds(50));
        } while (SteadyClock::now() < deadline);
        if (!found.is_object() || !found.contains("result") || !found["result"].contains("value") ||
            !found["result"]["value"].is_array()) {
            lastClickError = "no " + selector + " in the page: " + found.dump();
            return false;
        }
        // Input reaches the tab in front, as a person's does.
        (void)call("Page.bringToFront", Json::object(), session);
        const double x = found["result"]["value"][0].get<double>();
        const double y = found["result"]["value"][1].get<double>();
        // A busy renderer acknowledges input late.
        constexpr auto kInputMs = std::chrono::seconds(15);
        bool ok = call("Input.dispatchMouseEvent",
                       {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"modifiers", modifiers}},
                       session, kInputMs)
                      .is_object();
        lastClickError = ok ? "" : "the mouse did not move";
        for (const char* type : {"mousePressed", "mouseReleased"}) {
            // A person's button stays down a moment.
            if (std::string(type) == "mouseReleased") {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            ok = ok && call("Input.dispatchMouseEvent",
                            {{"type", type},
                             {"x", x},
                             {"y", y},
                             {"button", button},
                             {"buttons", button == "middle" ? 4 : 1},
                             {"clickCount", 1},
                             {"modifiers", modifiers}},
                            session, kInputMs)
                           .is_object();
            if (!ok && lastClickError.empty()) {
                lastClickError = std::string(type) + " was not taken";
            }
        }
        return ok;
    }

    // A person's Enter on the element `selector` finds, focused first, with
    // modifiers as for a click: keyboard events through the browser's input.
    bool pressEnter(const std::string& targetId, const std::string& selector, int modifiers) {
        const Json focused = evaluate(targetId, "(() => { const e = document.querySelector(" +
                                                    Json(selector).dump() +
                                                    "); if (!e) return false; e.focus(); "
                                                    "return document.activeElement === e; })()");
        if (focused != true) {
            lastClickError = "could not focus " + selector;
            return false;
        }
        (void)call("Page.bringToFront", Json::object(), m_sessions[targetId]);
        bool ok = true;
        for (const char* type : {"rawKeyDown", "char", "keyUp"}) {
            Json event = {
                {"type", type},    {"modifiers", modifiers},      {"key", "Enter"},
                {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"nativeVirtualKeyCode", 13}};
            if (std::string(type) == "char") {
                event["text"] = "\r";
                event["unmodifiedText"] = "\r";
            }
            ok = ok && call("Input.dispatchKeyEvent", event, m_sessions[targetId],
                            std::chrono::seconds(15))
                           .is_object();
        }
        lastClickError = ok ? "" : "the key was not taken";
        return ok;
    }

    // The value of an expression in a page (a promise awaited), or null.
    Json evaluate(const std::string& targetId, const std::string& expression) {
        std::string& session = m_sessions[targetId];
        if (session.empty()) {
            session = attach(targetId);
        }
        const Json answer =
            call("Runtime.evaluate",
                 {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                 session, std::chrono::seconds(15));
        return answer.is_object() && answer.contains("result") && answer["result"].contains("value")
                   ? answer["result"]["value"]
                   : Json();
    }
    // A picture of the element `selector` finds in a page, as base64 PNG.
    std::string screenshot(const std::string& targetId, const std::string& selector) {
        const Json box = evaluate(
            targetId, "(() => { const r = document.querySelector(" + Json(selector).dump() +
                          ").getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
        if (!box.is_array() || box.size() != 4) {
            return {};
        }
        const Json shot = call(
            "Page.captureScreenshot",
            {{"format", "png"},
             {"clip",
              {{"x", box[0]}, {"y", box[1]}, {"width", box[2]}, {"height", box[3]}, {"scale", 1}}}},
            m_sessions[targetId], std::chrono::seconds(15));
        return shot.is_object() && shot.contains("data") ? shot["data"].get<std::string>()
                                                         : std::string();
    }

    // Why the last click did not happen.
    std::string lastClickError;

    // A session on a page, for running script in it.
    std::string attach(const std::string& targetId) {
        const Json answer =
            call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
        return answer.is_object() && answer.contains("sessionId")
                   ? answer["sessionId"].get<std::string>()
                   : std::string();
    }

private:
    static std::int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   SteadyClock::now().time_since_epoch())
            .count();
    }
    void pumpOnce() {
        auto moved = m_transport->pump(nowMs(), [this](std::string&& text) {
            const auto at = SteadyClock::now();
            Json message = Json::parse(text, nullptr, false);
            if (!message.is_object()) {
                return;
            }
            if (message.contains("id")) {
                m_answers.push_back(std::move(message));
            } else {
                m_events.push_back({std::move(message), at});
                if (m_events.size() > 100000) {
                    m_events.pop_front();
                }
            }
        });
        if (!moved) {
            m_transport.reset();
        }
    }

    std::unique_ptr<platform::cdp::Transport> m_transport;
    std::map<std::string, std::string> m_sessions;
    std::int64_t m_nextId = 1'000'000'000;
    std::vector<Json> m_answers;
    std::deque<Event> m_events;
};

}  // namespace veltrax::test
