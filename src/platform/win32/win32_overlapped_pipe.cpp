#include "platform/win32/win32_overlapped_pipe.h"

namespace veltrax::platform::win32 {
namespace {

constexpr DWORD kChunk = 64 * 1024;

bool signalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

OverlappedPipe::OverlappedPipe(HANDLE pipe) : m_pipe(pipe), m_readBuffer(kChunk) {
    m_reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    startRead();
}

OverlappedPipe::~OverlappedPipe() {
    end();
    CloseHandle(m_reading.hEvent);
    CloseHandle(m_writing.hEvent);
}

void OverlappedPipe::startRead() {
    ResetEvent(m_reading.hEvent);
    // Done at once or not: the event tells of either.
    m_readPending = ReadFile(m_pipe, m_readBuffer.data(), kChunk, nullptr, &m_reading) != 0 ||
                    GetLastError() == ERROR_IO_PENDING;
    m_broken = m_broken || !m_readPending;
}

OverlappedPipe::Got OverlappedPipe::read(std::string& into) {
    if (!m_readPending) {
        return m_broken ? Got::End : Got::Nothing;
    }
    if (!signalled(m_reading.hEvent)) {
        return Got::Nothing;
    }
    m_readPending = false;
    DWORD got = 0;
    if (!GetOverlappedResult(m_pipe, &m_reading, &got, FALSE)) {
        m_broken = true;
        return Got::End;
    }
    into.assign(m_readBuffer.data(), got);
    startRead();
    return Got::Data;
}

bool OverlappedPipe::write(std::string& pending) {
    if (m_broken) {
        return false;
    }
    if (m_writePending && signalled(m_writing.hEvent)) {
        m_writePending = false;
        DWORD written = 0;
        if (!GetOverlappedResult(m_pipe, &m_writing, &written, FALSE)) {
            m_broken = true;
            return false;
        }
        m_writeBuffer.clear();
        ResetEvent(m_writing.hEvent);
    }
    if (!m_writePending && !pending.empty()) {
        m_writeBuffer.swap(pending);
        pending.clear();
        ResetEvent(m_writing.hEvent);
        m_writePending =
            WriteFile(m_pipe, m_writeBuffer.data(), static_cast<DWORD>(m_writeBuffer.size()),
                      nullptr, &m_writing) != 0 ||
            GetLastError() == ERROR_IO_PENDING;
        m_broken = !m_writePending;
    }
    return !m_broken;
}

void OverlappedPipe::end() {
    if (m_pipe == INVALID_HANDLE_VALUE) {
        return;
    }
    CancelIo(m_pipe);
    DWORD ignored = 0;
    // The buffers must outlive the cancelled operations, which a cancel ends at once.
    if (m_readPending) {
        GetOverlappedResult(m_pipe, &m_reading, &ignored, TRUE);
    }
    if (m_writePending) {
        GetOverlappedResult(m_pipe, &m_writing, &ignored, TRUE);
    }
    m_readPending = m_writePending = false;
    m_broken = true;
    CloseHandle(m_pipe);
    m_pipe = INVALID_HANDLE_VALUE;
}

}  // namespace veltrax::platform::win32
