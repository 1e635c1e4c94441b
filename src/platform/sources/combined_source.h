#pragma once

// Several window sources walked as one (several browsers at once): every
// window of the first source, then of the second, and so on. A source that
// cannot be reached now is left out of the walk and tried again at the next;
// the walk fails only when no source answers.
//
// The handles are the combination's own: each window of each source gets one
// at its first walk, unique across the sources and never reused, so that two
// browsers that number their windows alike stay apart.

#include <memory>
#include <vector>

#include "platform/browser_windows.h"

namespace veltrax::platform {

class CombinedSource final : public BrowserShell {
public:
    explicit CombinedSource(std::vector<std::unique_ptr<BrowserShell>> parts);
    ~CombinedSource() override;

    Result<std::unique_ptr<BrowserWindows>> createCollection() override;
    // Every source tells its own news.
    void setEvents(BrowserEvents* events) override;
    // Every source gets the policy, the snapshot's handles in its own numbering.
    void setPolicy(const PopupPolicy& policy) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace veltrax::platform
