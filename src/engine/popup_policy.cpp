#include "engine/popup_policy.h"

#include <algorithm>

#include "engine/extra_pass.h"
#include "engine/url_lists.h"

namespace veltrax {
namespace {

std::vector<std::string> entries(const platform::ListBox& list) {
    std::vector<std::string> out;
    const int count = list.count();
    out.reserve(static_cast<std::size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        out.push_back(list.item(i));
    }
    return out;
}

std::vector<platform::WindowHandle> goodWindows(const SharedState& state) {
    std::vector<platform::WindowHandle> out;
    for (const auto handle : state.GoodhWnds) {
        if (handle != 0 && std::find(out.begin(), out.end(), handle) == out.end()) {
            out.push_back(handle);
        }
    }
    return out;
}

// A sign-in window opens empty and is sent on to its address a moment
// later, often later than one scan interval of 100 ms: the shortest time a
// pop-up is left undecided.
constexpr std::int64_t kShortestUndecidedMs = 1000;

std::int64_t undecidedMs(const SharedState& state) {
    return std::max(state.ScanIntervalMs, kShortestUndecidedMs);
}

std::int64_t hotKeyQuietMs(EngineContext& ctx) {
    const std::int64_t left = ctx.state.HotKeySeenMs + kHotKeyQuietMs - ctx.runtime.monotonicMs();
    return std::max<std::int64_t>(0, left);
}

platform::PopupPolicy policyOf(EngineContext& ctx, std::vector<std::string> whitelist,
                               std::string exclusions) {
    platform::PopupPolicy policy;
    policy.enabled = ctx.state.IsEnabled;
    policy.hotKeyQuietMs = hotKeyQuietMs(ctx);
    policy.whitelist = std::move(whitelist);
    policy.exclusions = std::move(exclusions);
    policy.goodWindows = goodWindows(ctx.state);
    policy.undecidedMs = undecidedMs(ctx.state);
    policy.wouldClose = &wouldClosePopup;
    return policy;
}

}  // namespace

bool wouldClosePopup(const platform::PopupPolicy& policy, const platform::PopupFacts& facts) {
    if (!policy.enabled || !facts.html || !facts.opener) {
        return false;
    }
    // An empty address is in every list.
    if (facts.url.empty() || std::find(policy.whitelist.begin(), policy.whitelist.end(),
                                       facts.url) != policy.whitelist.end()) {
        return false;
    }
    if (excluded(policy.exclusions, facts.url)) {
        return false;
    }
    return facts.handle == 0 || std::find(policy.goodWindows.begin(), policy.goodWindows.end(),
                                          facts.handle) == policy.goodWindows.end();
}

platform::PopupPolicy currentPopupPolicy(EngineContext& ctx) {
    return policyOf(ctx, entries(ctx.controls.lstWhiteList), ctx.controls.Text2.text());
}

void publishPopupPolicy(EngineContext& ctx) {
    if (unloadBegun(ctx.state)) {
        return;
    }
    auto& last = ctx.state.publishedPolicy;
    try {
        // The whitelist is read again only when the list box cannot say it is unchanged.
        const auto revision = ctx.controls.lstWhiteList.revision();
        const bool sameList = last.handed && revision && last.whitelistRevision == revision;
        std::string exclusions = ctx.controls.Text2.text();
        const bool same = last.handed && last.enabled == ctx.state.IsEnabled &&
                          last.hotKeySeenMs == ctx.state.HotKeySeenMs &&
                          last.exclusions == exclusions && last.good == ctx.state.GoodhWnds &&
                          last.undecidedMs == undecidedMs(ctx.state);
        if (same && sameList) {
            return;
        }
        std::vector<std::string> whitelist =
            sameList ? last.whitelist : entries(ctx.controls.lstWhiteList);
        last.whitelistRevision = revision;
        if (same && last.whitelist == whitelist) {
            return;
        }
        last.handed = true;
        last.enabled = ctx.state.IsEnabled;
        last.hotKeySeenMs = ctx.state.HotKeySeenMs;
        last.whitelist = std::move(whitelist);
        last.exclusions = std::move(exclusions);
        last.good = ctx.state.GoodhWnds;
        last.undecidedMs = undecidedMs(ctx.state);
        ctx.shell.setPolicy(policyOf(ctx, last.whitelist, last.exclusions));
    } catch (const platform::Error&) {
        // A control that cannot be read now: the next call tries again.
        last.handed = false;
    }
}

}  // namespace veltrax
