#pragma once

#include <csignal>
#include <string>

#include "platform/single_instance.h"

namespace veltrax::platform::posix {

// The claim is a lock (flock) on a file in the profile's own folder, which
// only its user can reach; the system drops it when the process ends, however
// it ends. The file names the holder's process, which a later copy asks to
// come forward with a signal (SIGUSR1 unless told otherwise): the holder must
// handle that signal before it claims. Only a copy of this program run by
// this user is ever signalled, whatever number the file holds.
class PosixSingleInstance final : public SingleInstance {
public:
    explicit PosixSingleInstance(std::string lockFile, int activateSignal = SIGUSR1);
    ~PosixSingleInstance() override;
    PosixSingleInstance(const PosixSingleInstance&) = delete;
    PosixSingleInstance& operator=(const PosixSingleInstance&) = delete;

    InstanceClaim claim() override;

private:
    std::string m_lockFile;
    int m_signal;
    int m_fd = -1;
};

}  // namespace veltrax::platform::posix
