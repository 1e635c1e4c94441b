#pragma once

// Several window sources as one: every browser that reaches Veltrax through
// its extension, and the browser veltrax-browser offers. A walk takes each
// source's windows in turn. Each source numbers its own windows; here every
// window gets a handle of its own, unique across the sources and never given
// to another window while the program runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/browser_windows.h"

namespace veltrax::platform::combined {

class CombinedBrowsers final : public BrowserShell {
public:
    // How long a window that no walk showed keeps its handle, in case its
    // source shows it again (a browser that reconnects).
    static constexpr std::int64_t kForgetMs = std::int64_t{5} * 60 * 1000;

    using Clock = std::function<std::int64_t()>;

    // clock: milliseconds from any fixed moment; the steady clock when none.
    explicit CombinedBrowsers(std::vector<std::unique_ptr<BrowserShell>> sources,
                              Clock clock = nullptr);
    ~CombinedBrowsers() override;
    CombinedBrowsers(const CombinedBrowsers&) = delete;
    CombinedBrowsers& operator=(const CombinedBrowsers&) = delete;

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;
    void setEvents(BrowserEvents* events) override;
    // Each source gets the snapshot's handles in its own numbering.
    void setPolicy(const PopupPolicy& policy) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace veltrax::platform::combined
