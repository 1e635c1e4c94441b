/*
 * Serves the bridges over instances of one private named pipe. serve() makes an instance and
 * starts an overlapped connect on it; accept() turns a signalled connect into a link, checked by
 * the peer check and kept by id, and at once makes the next instance; read, write and close act on
 * those links through OverlappedPipe. The connect event and each link's read and write events are
 * handed to a Win32EventWatch, which calls the ready handler when any of them is signalled.
 * updateWatch runs after every change to the links or the listening state, so the watch only waits
 * on events that are still open. stop() ends every link and cancels the waiting instance.
 */
#include "platform/win32/win32_pipe_links.h"

#include <windows.h>

#include <map>
#include <vector>

#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_event_watch.h"
#include "platform/win32/win32_overlapped_pipe.h"

namespace veltrax::platform::win32 {
namespace {

using extension::BridgeLinks;

// Manual reset and unsignalled: after a connect it stays signalled until listen resets it, so
// accept can test it without using it up.
HANDLE newEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// A zero timeout makes this a poll that never blocks.
bool signalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class PipeBridgeLinks final : public BridgeLinks {
public:
    // An empty check falls back to pipePeerOfThisUser, so only processes of this account become
    // links.
    PipeBridgeLinks(std::wstring name, PipePeerCheck check)
        : m_name(std::move(name)),
          m_check(check ? std::move(check) : PipePeerCheck(pipePeerOfThisUser)),
          m_watch([this] {
              // The watch's callback; it does nothing while no handler is set.
              if (m_ready) {
                  // A copy: the handler may replace it.
                  const auto ready = m_ready;
                  ready();
              }
          }) {
        // One event serves every instance in turn: listen resets it for each new one, and the
        // destructor closes it.
        m_connecting.hEvent = newEvent();
    }
    ~PipeBridgeLinks() override {
        // Cleared first, so that ending the links and the last watch update call no handler while
        // the object is being destroyed.
        m_ready = nullptr;
        stop();
        CloseHandle(m_connecting.hEvent);
    }
    PipeBridgeLinks(const PipeBridgeLinks&) = delete;
    PipeBridgeLinks& operator=(const PipeBridgeLinks&) = delete;

    std::string where() const override { return narrow(m_name); }

    // A second call while an instance waits does nothing. On failure m_stopped is still cleared,
    // and the watch gets the connect event, which listen left reset.
    Result<void> serve() override {
        if (serving()) {
            return {};
        }
        // The first instance of the name, unless bridges are linked already.
        auto listening = listen(m_links.empty());
        m_stopped = false;
        updateWatch();
        return listening;
    }
    bool serving() const override { return m_listening != INVALID_HANDLE_VALUE; }

    // nullopt: nothing to take now. A Result holds either the new link's id or the reason its peer
    // was refused.
    std::optional<Result<LinkId>> accept() override {
        if (!serving() || !signalled(m_connecting.hEvent)) {
            return std::nullopt;
        }
        // m_listening is cleared before listen replaces it. From here the handle belongs to this
        // call: it becomes a link or is closed.
        const HANDLE pipe = m_listening;
        DWORD ignored = 0;
        // Without a pending connect (listen signalled the event itself) there is no overlapped
        // result to collect, and the peer check decides. A pending connect that failed closes the
        // instance.
        const bool connected =
            !m_connectPending || GetOverlappedResult(pipe, &m_connecting, &ignored, FALSE);
        m_listening = INVALID_HANDLE_VALUE;
        m_connectPending = false;
        // The next bridge finds an instance waiting; a failure is tried again
        // at the next serve.
        (void)listen(false);
        if (!connected) {
            CloseHandle(pipe);
            updateWatch();
            return std::nullopt;
        }
        // Called with the server end, so the check reads the client's process id and compares its
        // account. A refused client is disconnected before its handle closes.
        if (auto peer = m_check(pipe, true); !peer) {
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            updateWatch();
            return Result<LinkId>(peer.failure());
        }
        // Ids count up from 1, so the next accept does not hand out a closed link's id again.
        const LinkId id = ++m_lastId;
        m_links.emplace(id, std::make_unique<OverlappedPipe>(pipe));
        updateWatch();
        return Result<LinkId>(id);
    }

    // An unknown id reads as End, like a link that has closed.
    Got read(LinkId id, std::string& into) override {
        OverlappedPipe* link = find(id);
        if (link == nullptr) {
            return Got::End;
        }
        switch (link->read(into)) {
            case OverlappedPipe::Got::Data:
                return Got::Data;
            case OverlappedPipe::Got::Nothing:
                return Got::Nothing;
            case OverlappedPipe::Got::End:
                break;
        }
        return Got::End;
    }

    // false for an unknown id; otherwise whatever OverlappedPipe::write reports for `pending`.
    bool write(LinkId id, std::string& pending) override {
        OverlappedPipe* link = find(id);
        return link != nullptr && link->write(pending);
    }

    void close(LinkId id) override {
        const auto it = m_links.find(id);
        if (it == m_links.end()) {
            return;
        }
        // Taken out of the map before end(). The link is destroyed only at return, after
        // updateWatch has dropped its events.
        const std::unique_ptr<OverlappedPipe> link = std::move(it->second);
        m_links.erase(it);
        link->end();
        // Its events go with it, once the watch no longer waits on them.
        updateWatch();
    }

    void stop() override {
        // The links are kept in `gone` until the function returns, so their events outlive the
        // watch's last wait on them.
        std::vector<std::unique_ptr<OverlappedPipe>> gone;
        for (auto& [id, link] : m_links) {
            link->end();
            gone.push_back(std::move(link));
        }
        m_links.clear();
        if (serving()) {
            // CancelIo, then a blocking GetOverlappedResult, waits until the cancelled connect is
            // done with m_connecting before the handle closes.
            CancelIo(m_listening);
            DWORD ignored = 0;
            if (m_connectPending) {
                GetOverlappedResult(m_listening, &m_connecting, &ignored, TRUE);
            }
            CloseHandle(m_listening);
            m_listening = INVALID_HANDLE_VALUE;
            m_connectPending = false;
        }
        // With m_stopped set, updateWatch leaves out the connect event. The event stays open for a
        // later serve.
        m_stopped = true;
        updateWatch();
    }

    void setReady(std::function<void()> ready) override { m_ready = std::move(ready); }

private:
    OverlappedPipe* find(LinkId id) {
        const auto it = m_links.find(id);
        return it == m_links.end() ? nullptr : it->second.get();
    }

    // A new instance waiting for a bridge.
    Result<void> listen(bool first) {
        // On failure m_listening is left as it was. Both callers have it invalid by then, so
        // serving() is false.
        auto made = createPrivatePipe(m_name, first);
        if (!made) {
            // Nothing to tell of until the next serve: the loop is not called meanwhile.
            ResetEvent(m_connecting.hEvent);
            return made.failure();
        }
        m_listening = *made;
        ResetEvent(m_connecting.hEvent);
        // Only ERROR_IO_PENDING leaves the connect outstanding. Every other outcome signals the
        // event at once, so the loop calls accept.
        if (!ConnectNamedPipe(m_listening, &m_connecting) && GetLastError() == ERROR_IO_PENDING) {
            m_connectPending = true;
        } else {
            // Connected already (at once, or ERROR_PIPE_CONNECTED), or a
            // bridge that came and went: accept() tells them apart.
            SetEvent(m_connecting.hEvent);
        }
        return {};
    }

    void updateWatch() {
        // Rebuilt in full each time: the connect event while not stopped, then the read and write
        // events of each link.
        std::vector<HANDLE> events;
        if (!m_stopped) {
            events.push_back(m_connecting.hEvent);
        }
        for (const auto& [id, link] : m_links) {
            events.push_back(link->readEvent());
            events.push_back(link->writeEvent());
        }
        m_watch.watch(std::move(events));
    }

    std::wstring m_name;
    PipePeerCheck m_check;
    std::function<void()> m_ready;
    HANDLE m_listening = INVALID_HANDLE_VALUE;
    OVERLAPPED m_connecting{};
    bool m_connectPending = false;
    bool m_stopped = true;
    LinkId m_lastId = 0;
    std::map<LinkId, std::unique_ptr<OverlappedPipe>> m_links;
    // Last: its thread ends before what it watches goes.
    Win32EventWatch m_watch;
};

}  // namespace

std::unique_ptr<extension::BridgeLinks> pipeBridgeLinks(std::wstring name, PipePeerCheck check) {
    return std::make_unique<PipeBridgeLinks>(std::move(name), std::move(check));
}

}  // namespace veltrax::platform::win32
