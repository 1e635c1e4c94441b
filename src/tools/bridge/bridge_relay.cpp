#include "tools/bridge/bridge_relay.h"

namespace veltrax::bridge {
namespace {

using platform::Failure;
using platform::extension::FrameReader;
using platform::extension::Json;

Failure failure(std::string description) {
    return {-1, std::move(description), "veltrax-bridge"};
}

std::string refusal(const FrameReader& reader, FrameReader::Status status, std::size_t limit) {
    if (status == FrameReader::Status::Empty) {
        return "an empty message";
    }
    return "a message of " + std::to_string(reader.refusedLength()) + " bytes (at most " +
           std::to_string(limit) + ")";
}

// The message, a JSON object, with "br":[read, queued] as its last member.
void stamp(std::string& message, double readAt, double queuedAt) {
    const auto end = message.find_last_of('}');
    if (end == std::string::npos) {
        return;
    }
    const auto last = message.find_last_not_of(" \t\r\n", end - 1);
    const bool empty = last != std::string::npos && message[last] == '{';
    message.insert(
        end, std::string(empty ? "" : ",") + "\"br\":" + Json::array({readAt, queuedAt}).dump());
}

}  // namespace

std::optional<std::string> callerOrigin(const std::vector<std::string>& arguments) {
    using namespace platform::extension;
    const std::string chromium = "chrome-extension://" + std::string(kChromiumExtensionId) + "/";
    if (!arguments.empty() && arguments[0] == chromium) {
        return chromium;
    }
    if (arguments.size() >= 2 && arguments[1] == kFirefoxExtensionId) {
        return std::string(kFirefoxExtensionId);
    }
    return std::nullopt;
}

BridgeRelay::BridgeRelay(std::string origin, RelayLimits limits)
    : m_origin(std::move(origin)),
      m_limits(limits),
      m_browser(limits.fromBrowser),
      m_veltrax(limits.toBrowser) {}

platform::Result<void> BridgeRelay::fromBrowser(std::string_view bytes) {
    // While Veltrax is away the browser's news goes nowhere: the extension
    // tells everything again once Veltrax is back.
    return relay(m_browser, bytes, "the browser", m_limits.fromBrowser,
                 m_linked ? &m_toVeltrax : nullptr);
}

void BridgeRelay::veltraxUp() {
    if (m_linked) {
        return;
    }
    m_linked = true;
    m_veltrax = FrameReader(m_limits.toBrowser);
    m_toVeltrax += platform::extension::frame(Json{
        {"t", "bridge"},
        {"proto", platform::extension::kProtocol},
        {"origin", m_origin}}.dump());
    queueToBrowser({{"t", "veltrax"}, {"up", true}});
}

void BridgeRelay::veltraxDown() {
    if (!m_linked) {
        return;
    }
    m_linked = false;
    m_toVeltrax.clear();
    queueToBrowser({{"t", "veltrax"}, {"up", false}});
}

platform::Result<void> BridgeRelay::fromVeltrax(std::string_view bytes) {
    if (!m_linked) {
        return failure("no link to Veltrax");
    }
    return relay(m_veltrax, bytes, "Veltrax", m_limits.toBrowser, &m_toBrowser);
}

platform::Result<void> BridgeRelay::relay(FrameReader& reader, std::string_view bytes,
                                          const std::string& sender, std::size_t limit,
                                          std::string* to) const {
    bool bad = false;
    const double readAt = m_clock ? m_clock() : 0;
    const auto status = reader.feed(bytes, [&](std::string&& message) {
        if (bad) {
            return;
        }
        if (platform::extension::parseObject(message, m_limits.maxDepth).is_discarded()) {
            bad = true;
            return;
        }
        if (to != nullptr) {
            if (m_clock) {
                stamp(message, readAt, m_clock());
            }
            *to += platform::extension::frame(message);
        }
    });
    if (status != FrameReader::Status::Ok) {
        return failure(sender + " sent " + refusal(reader, status, limit));
    }
    if (bad) {
        return failure(sender + " sent a message that is not a JSON object");
    }
    return {};
}

void BridgeRelay::queueToBrowser(const Json& message) {
    m_toBrowser += platform::extension::frame(message.dump());
}

}  // namespace veltrax::bridge
