#pragma once

// The connections Veltrax serves its browsers' bridges on, without the
// table they feed: a Unix socket in the user's private runtime folder, or a
// named pipe only the user's account can open. Every call returns at once;
// the event loop calls the ready handler whenever there may be news.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/failure.h"

namespace veltrax::platform::extension {

class BridgeLinks {
public:
    using LinkId = std::uint64_t;
    enum class Got { Data, Nothing, End };

    virtual ~BridgeLinks() = default;

    // Where the bridges connect, as the user is told it.
    virtual std::string where() const = 0;
    // Starts serving when it does not yet; the failure says why it cannot.
    virtual Result<void> serve() = 0;
    virtual bool serving() const = 0;
    // The next new link whose other end runs as this user, or the refusal of
    // one that does not; nothing when no link waits.
    virtual std::optional<Result<LinkId>> accept() = 0;
    // What arrived on the link, up to a chunk, into `into` (replaced).
    virtual Got read(LinkId link, std::string& into) = 0;
    // Takes what it can of `pending` (erasing it); false when the link is broken.
    virtual bool write(LinkId link, std::string& pending) = 0;
    virtual void close(LinkId link) = 0;
    // Closes every link and serves no more.
    virtual void stop() = 0;
    // Called from the event loop whenever a link or the server may have news.
    virtual void setReady(std::function<void()> ready) = 0;
};

}  // namespace veltrax::platform::extension
