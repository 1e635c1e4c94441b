#pragma once

// One end of a pipe opened for overlapped I/O, as veltrax.exe and its bridges
// both use it: a read always under way and at most one write, each with an
// event that is signalled when it ends. Nothing here waits, except end(),
// for the moment a cancel takes.

#include <windows.h>

#include <string>
#include <vector>

namespace veltrax::platform::win32 {

class OverlappedPipe {
public:
    // Takes the connected pipe and starts its first read.
    explicit OverlappedPipe(HANDLE pipe);
    ~OverlappedPipe();
    OverlappedPipe(const OverlappedPipe&) = delete;
    OverlappedPipe& operator=(const OverlappedPipe&) = delete;

    HANDLE readEvent() const { return m_reading.hEvent; }
    HANDLE writeEvent() const { return m_writing.hEvent; }
    bool writing() const { return m_writePending; }
    bool broken() const { return m_broken; }

    enum class Got { Data, Nothing, End };
    // The bytes of a read that ended (into `into`), then the next read started.
    Got read(std::string& into);
    // Ends a write that finished and starts the next with what `pending`
    // holds (taken from it); false when the pipe is broken.
    bool write(std::string& pending);
    // Cancels what is under way and closes the pipe; the events stay until
    // the object goes (a watch may still hold them).
    void end();

private:
    void startRead();

    HANDLE m_pipe;
    OVERLAPPED m_reading{};
    OVERLAPPED m_writing{};
    std::vector<char> m_readBuffer;
    std::string m_writeBuffer;
    bool m_readPending = false;
    bool m_writePending = false;
    bool m_broken = false;
};

}  // namespace veltrax::platform::win32
