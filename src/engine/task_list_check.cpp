#include "engine/task_list_check.h"

#include <limits>
#include <string>

#include "engine/extra_pass.h"
#include "engine/url_lists.h"

namespace veltrax {
namespace {

using platform::BrowserWindow;

// Runs a control call whose failure the pass skips; false when it failed.
template <class F>
bool attempt(F&& call) {
    try {
        call();
        return true;
    } catch (const platform::Error&) {
        return false;
    }
}

// Writes a line made of prefix, title, ":" and address, both read afresh.
// A read that fails drops the line, as the failed statement would.
void logWindowLine(EngineContext& ctx, BrowserWindow& window, const std::string& prefix,
                   int level) {
    auto title = window.locationName();
    if (!title) {
        return;
    }
    auto address = window.locationUrl();
    if (!address) {
        return;
    }
    ctx.log.WriteLog(prefix + *title + ":" + *address, level);
}

// Whether W must be left alone after the HTML, opener, whitelist and
// exclusion tests. A failed HTML or exclusion test counts as passed; a read
// that cannot tell a pop-up from a window the user opened (the document, the
// opener, the address, the whitelist) leaves W for the next pass, since a
// window the user opened is never to be closed.
bool spareByContent(EngineContext& ctx, BrowserWindow& window) {
    auto document = window.document();
    if (!document) {
        // The page cannot be inspected (still loading, or gone).
        return true;
    }
    if (*document == nullptr) {
        return true;
    }
    if (auto html = (*document)->isHtml(); html && !*html) {
        return true;
    }

    // Opener, address and whitelist lookup, evaluated in this order.
    auto opener = (*document)->hasOpener();
    if (!opener) {
        return true;
    }
    auto address = window.locationUrl();
    if (!address) {
        return true;
    }
    bool listed = false;
    if (!attempt([&] {
            listed = isInList(ctx.log, ctx.runtime, ctx.controls.lstWhiteList, *address);
        })) {
        return true;
    }
    if (!*opener || listed) {
        return true;
    }

    // The exclusion test reads the address afresh.
    if (auto current = window.locationUrl()) {
        if (CheckExclusions(ctx, *current)) {
            return true;
        }
    }
    return false;
}

void close(EngineContext& ctx, BrowserWindow& window) {
    bool listed = false;
    auto address = window.locationUrl();
    if (address) {
        if (!attempt([&] {
                listed = isInList(ctx.log, ctx.runtime, ctx.controls.lstBlockedUrls, *address);
            })) {
            listed = false;
        }
    }
    // The unload may have run inside that test's yields: it stored the total.
    if (unloadBegun(ctx.state)) {
        return;
    }
    if (!listed) {
        if (auto fresh = window.locationUrl()) {
            attempt([&] { ctx.controls.lstBlockedUrls.addItem(*fresh); });
        }
    }
    logWindowLine(ctx, window, "Veltrax - TaskListCheck: Killing ", 3);
    logWindowLine(ctx, window, "Veltrax - POPUP KILLED - ", 2);
    (void)window.stop();
    (void)window.quit();
    if (ctx.state.CurrentBlocked < std::numeric_limits<std::int32_t>::max()) {
        ++ctx.state.CurrentBlocked;
    }
    attempt([&] {
        if (ctx.controls.Check3.value() == 1) {
            ctx.runtime.playSound(platform::joinPath(ctx.runtime.programFolder(), kSoundFile),
                                  platform::kSoundAsync | platform::kSoundNoDefault);
        }
    });
    attempt([&] { ctx.indicator.killInd(); });
}

}  // namespace

platform::BrowserWindows* browserWindows(EngineContext& ctx) {
    if (!ctx.state.BrowserWindows) {
        if (auto created = ctx.shell.createCollection(); created && *created) {
            ctx.state.BrowserWindows = std::move(*created);
        }
    }
    return ctx.state.BrowserWindows.get();
}

void TaskListCheck(EngineContext& ctx) {
    if (!ctx.state.IsEnabled || unloadBegun(ctx.state)) {
        return;
    }
    const PassRun running(ctx);
    platform::BrowserWindows* collection = browserWindows(ctx);
    if (collection == nullptr) {
        return;
    }
    // This walk's own windows: a pass or snapshot started inside one of our
    // yields takes a walk of its own and leaves these untouched.
    auto windows = collection->walk();
    if (!windows) {
        return;
    }
    for (auto& window : *windows) {
        // Once the unload has begun (inside one of our yields), stop.
        if (unloadBegun(ctx.state)) {
            return;
        }
        bool verdict = true;
        if (!spareByContent(ctx, *window)) {
            for (const auto good : ctx.state.GoodhWnds) {
                auto handle = window->hwnd();
                if (!handle || *handle == good) {
                    verdict = false;
                    logWindowLine(ctx, *window, "Veltrax - TaskListCheck: ", 3);
                }
                ctx.runtime.yield();
            }
            if (verdict && !unloadBegun(ctx.state)) {
                close(ctx, *window);
            }
        }
        verdict = false;
        ctx.runtime.yield();
    }
}

void writeCounterPanels(EngineContext& ctx) {
    auto& panels = ctx.controls.StatusBar1;
    panels.setPanelText(1, "Total Blocked: " + std::to_string(totalBlocked(ctx.state)));
    panels.setPanelText(2, "Current Blocked: " + std::to_string(ctx.state.CurrentBlocked));
    panels.setPanelText(3, "Whitelist Count: " + std::to_string(ctx.controls.lstWhiteList.count()));
}

void Timer1_Timer(EngineContext& ctx) {
    writeCounterPanels(ctx);
    TaskListCheck(ctx);
    ctx.log.WriteLog("Veltrax - Timer1_Timer: timer hit", 5);
}

}  // namespace veltrax
