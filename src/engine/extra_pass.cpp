#include "engine/extra_pass.h"

#include "engine/task_list_check.h"

namespace veltrax {
namespace {

bool hotKeyInUse(EngineContext& ctx) {
    return ctx.runtime.monotonicMs() - ctx.state.HotKeySeenMs < kHotKeyQuietMs;
}

}  // namespace

void requestExtraPass(EngineContext& ctx) {
    if (ctx.state.PassesRunning > 0) {
        ctx.state.ExtraPassWanted = true;
        return;
    }
    if (!hotKeyInUse(ctx)) {
        TaskListCheck(ctx);
    }
}

PassRun::PassRun(EngineContext& ctx) : m_ctx(ctx) {
    ++m_ctx.state.PassesRunning;
}

PassRun::~PassRun() {
    --m_ctx.state.PassesRunning;
    if (m_ctx.state.PassesRunning == 0 && m_ctx.state.ExtraPassWanted) {
        m_ctx.state.ExtraPassWanted = false;
        // Not inside the pass that just ended: it is over. A request made
        // during this one is served by its own PassRun.
        try {
            if (!hotKeyInUse(m_ctx)) {
                TaskListCheck(m_ctx);
            }
        } catch (
            ...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw; the ticks go on
        }
    }
}

}  // namespace veltrax
