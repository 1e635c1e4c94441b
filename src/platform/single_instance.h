#pragma once

// One running copy per user and profile. A second start does not run beside
// the first (both would write the same settings and whitelist): it asks the
// running copy to bring its window forward, and ends.

namespace veltrax::platform {

enum class InstanceClaim {
    First,           // this copy runs; the claim is held until it ends
    AlreadyRunning,  // another copy runs and was asked to come forward
    Unavailable,     // the claim could not be checked; this copy runs anyway
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    virtual InstanceClaim claim() = 0;
};

}  // namespace veltrax::platform
