#pragma once

namespace veltrax {

// Shown after every close; it decides itself whether to show anything.
class KillIndicator {
public:
    virtual ~KillIndicator() = default;
    virtual void killInd() = 0;
};

class NoKillIndicator final : public KillIndicator {
public:
    void killInd() override {}
};

}  // namespace veltrax
