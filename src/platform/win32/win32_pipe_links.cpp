#include "platform/win32/win32_pipe_links.h"

#include <windows.h>

#include <map>
#include <vector>

#include "platform/win32/text_encoding.h"
#include "platform/win32/win32_event_watch.h"

namespace veltrax::platform::win32 {
namespace {

using extension::BridgeLinks;

constexpr DWORD kChunk = 64 * 1024;

HANDLE newEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// One connected instance of the pipe, with a read always under way and at
// most one write.
struct Link {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED reading{};
    OVERLAPPED writing{};
    std::vector<char> readBuffer = std::vector<char>(kChunk);
    std::string writeBuffer;
    bool readPending = false;
    bool writePending = false;
    bool broken = false;

    explicit Link(HANDLE connected) : pipe(connected) {
        reading.hEvent = newEvent();
        writing.hEvent = newEvent();
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void startRead() {
        ResetEvent(reading.hEvent);
        readPending = ReadFile(pipe, readBuffer.data(), kChunk, nullptr, &reading) != 0 ||
                      GetLastError() == ERROR_IO_PENDING;
        broken = broken || !readPending;
    }
    // Ends the pipe; its events stay until the watch lets them go.
    void endPipe() {
        if (pipe == INVALID_HANDLE_VALUE) {
            return;
        }
        CancelIo(pipe);
        DWORD ignored = 0;
        // The buffers must outlive the cancelled operations: a cancel ends
        // them at once.
        if (readPending) {
            GetOverlappedResult(pipe, &reading, &ignored, TRUE);
        }
        if (writePending) {
            GetOverlappedResult(pipe, &writing, &ignored, TRUE);
        }
        readPending = writePending = false;
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }
    void closeEvents() const {
        CloseHandle(reading.hEvent);
        CloseHandle(writing.hEvent);
    }
};

bool signalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class PipeBridgeLinks final : public BridgeLinks {
public:
    PipeBridgeLinks(std::wstring name, PipePeerCheck check)
        : m_name(std::move(name)),
          m_check(check ? std::move(check) : PipePeerCheck(pipePeerOfThisUser)),
          m_watch([this] {
              if (m_ready) {
                  // A copy: the handler may replace it.
                  const auto ready = m_ready;
                  ready();
              }
          }) {
        m_connecting.hEvent = newEvent();
    }
    ~PipeBridgeLinks() override {
        m_ready = nullptr;
        stop();
        CloseHandle(m_connecting.hEvent);
    }
    PipeBridgeLinks(const PipeBridgeLinks&) = delete;
    PipeBridgeLinks& operator=(const PipeBridgeLinks&) = delete;

    std::string where() const override { return narrow(m_name); }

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

    std::optional<Result<LinkId>> accept() override {
        if (!serving() || !signalled(m_connecting.hEvent)) {
            return std::nullopt;
        }
        const HANDLE pipe = m_listening;
        DWORD ignored = 0;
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
        if (auto peer = m_check(pipe, true); !peer) {
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            updateWatch();
            return Result<LinkId>(peer.failure());
        }
        const LinkId id = ++m_lastId;
        auto link = std::make_unique<Link>(pipe);
        link->startRead();
        m_links.emplace(id, std::move(link));
        updateWatch();
        return Result<LinkId>(id);
    }

    Got read(LinkId id, std::string& into) override {
        Link* link = find(id);
        if (link == nullptr || (link->broken && !link->readPending)) {
            return Got::End;
        }
        if (!link->readPending || !signalled(link->reading.hEvent)) {
            return Got::Nothing;
        }
        DWORD got = 0;
        link->readPending = false;
        if (!GetOverlappedResult(link->pipe, &link->reading, &got, FALSE)) {
            link->broken = true;
            return Got::End;
        }
        into.assign(link->readBuffer.data(), got);
        link->startRead();
        return Got::Data;
    }

    bool write(LinkId id, std::string& pending) override {
        Link* link = find(id);
        if (link == nullptr || link->broken) {
            return false;
        }
        if (link->writePending && signalled(link->writing.hEvent)) {
            DWORD written = 0;
            link->writePending = false;
            if (!GetOverlappedResult(link->pipe, &link->writing, &written, FALSE)) {
                link->broken = true;
                return false;
            }
            link->writeBuffer.clear();
            ResetEvent(link->writing.hEvent);
        }
        if (!link->writePending && !pending.empty()) {
            link->writeBuffer.swap(pending);
            pending.clear();
            ResetEvent(link->writing.hEvent);
            link->writePending = WriteFile(link->pipe, link->writeBuffer.data(),
                                           static_cast<DWORD>(link->writeBuffer.size()), nullptr,
                                           &link->writing) != 0 ||
                                 GetLastError() == ERROR_IO_PENDING;
            if (!link->writePending) {
                link->broken = true;
                return false;
            }
        }
        return true;
    }

    void close(LinkId id) override {
        const auto it = m_links.find(id);
        if (it == m_links.end()) {
            return;
        }
        std::unique_ptr<Link> link = std::move(it->second);
        m_links.erase(it);
        link->endPipe();
        updateWatch();
        link->closeEvents();
    }

    void stop() override {
        std::vector<std::unique_ptr<Link>> gone;
        for (auto& [id, link] : m_links) {
            link->endPipe();
            gone.push_back(std::move(link));
        }
        m_links.clear();
        if (serving()) {
            CancelIo(m_listening);
            DWORD ignored = 0;
            if (m_connectPending) {
                GetOverlappedResult(m_listening, &m_connecting, &ignored, TRUE);
            }
            CloseHandle(m_listening);
            m_listening = INVALID_HANDLE_VALUE;
            m_connectPending = false;
        }
        m_stopped = true;
        updateWatch();
        for (const auto& link : gone) {
            link->closeEvents();
        }
    }

    void setReady(std::function<void()> ready) override { m_ready = std::move(ready); }

private:
    Link* find(LinkId id) {
        const auto it = m_links.find(id);
        return it == m_links.end() ? nullptr : it->second.get();
    }

    // A new instance waiting for a bridge.
    Result<void> listen(bool first) {
        auto made = createPrivatePipe(m_name, first);
        if (!made) {
            // Nothing to tell of until the next serve: the loop is not called meanwhile.
            ResetEvent(m_connecting.hEvent);
            return made.failure();
        }
        m_listening = *made;
        ResetEvent(m_connecting.hEvent);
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
        std::vector<HANDLE> events;
        if (!m_stopped) {
            events.push_back(m_connecting.hEvent);
        }
        for (const auto& [id, link] : m_links) {
            events.push_back(link->reading.hEvent);
            events.push_back(link->writing.hEvent);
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
    std::map<LinkId, std::unique_ptr<Link>> m_links;
    // Last: its thread ends before what it watches goes.
    Win32EventWatch m_watch;
};

}  // namespace

std::unique_ptr<extension::BridgeLinks> pipeBridgeLinks(std::wstring name, PipePeerCheck check) {
    return std::make_unique<PipeBridgeLinks>(std::move(name), std::move(check));
}

}  // namespace veltrax::platform::win32
