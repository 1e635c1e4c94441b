#include "engine/good_windows.h"

#include <cstdint>

#include "engine/task_list_check.h"

namespace veltrax {

void BuildGoodhWnds(EngineContext& ctx) {
    ctx.log.WriteLog("Veltrax - BuildGoodhWnds: started", 5);
    if (platform::BrowserWindows* collection = browserWindows(ctx)) {
        if (auto windows = collection->walk()) {
            std::int16_t index = 0;
            for (auto& window : *windows) {
                if (unloadBegun(ctx.state)) {
                    break;
                }
                if (auto handle = window->hwnd(); handle && index < kGoodWindowSlots) {
                    // Checked: a slot past the table would overwrite the state beside it.
                    ctx.state.GoodhWnds.at(static_cast<std::size_t>(index)) = *handle;
                }
                if (index < INT16_MAX) {
                    ++index;
                }
                ctx.runtime.yield();
            }
        }
    }
    ctx.log.WriteLog("Veltrax - BuildGoodhWnds: completed", 5);
}

}  // namespace veltrax
