#pragma once

#include "engine/engine_context.h"

namespace veltrax {

// How long after the hot key's last event extra passes stay away. While the
// key is in use, the windows it lets through join the snapshot only at each
// tick of the hot-key timer; a pass in the moment between that tick and the
// key's next event would close the window the user asked for. The scan
// timer's ticks never fall there (blocking is off, and its first tick after
// the snapshot comes a whole interval later); extra passes could.
inline constexpr int kHotKeyQuietMs = 600;

// A pass outside the ticks, when the browser has news a pass should see at
// once. It runs now, or, when a pass is under way, once the outermost one
// ends; requests meanwhile make one pass. Blocking off, or the hot key in
// use: nothing (the ticks see the news soon enough).
void requestExtraPass(EngineContext& ctx);

// Marks a pass as running for its lifetime; the outermost one runs the extra
// pass that was asked for while it ran.
class PassRun {
public:
    explicit PassRun(EngineContext& ctx);
    ~PassRun();
    PassRun(const PassRun&) = delete;
    PassRun& operator=(const PassRun&) = delete;

private:
    EngineContext& m_ctx;
};

}  // namespace veltrax
