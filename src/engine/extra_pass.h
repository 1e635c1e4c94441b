#pragma once

#include "engine/engine_context.h"

namespace veltrax {

// A pass outside the ticks, when the browser has news a pass should see at
// once. It runs now, or, when a pass is under way, once the outermost one
// ends; requests meanwhile make one pass. Blocking off: nothing, as a tick.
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
