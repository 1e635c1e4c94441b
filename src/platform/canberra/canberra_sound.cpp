#include "platform/canberra/canberra_sound.h"

#include <canberra.h>
#include <unistd.h>

namespace veltrax::platform::canberra {

CanberraSound::CanberraSound() {
    if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
    }
}

CanberraSound::~CanberraSound() {
    if (m_context != nullptr) {
        ca_context_destroy(m_context);
    }
}

void CanberraSound::play(const std::string& path) {
    if (m_context == nullptr || access(path.c_str(), R_OK) != 0) {
        return;
    }
    // Returns at once; the sound plays in the background, or not at all
    // where the machine has no sound device.
    ca_context_play(m_context, m_nextId++, CA_PROP_MEDIA_FILENAME, path.c_str(),
                    CA_PROP_EVENT_DESCRIPTION, "Pop-up closed", nullptr);
}

}  // namespace veltrax::platform::canberra
