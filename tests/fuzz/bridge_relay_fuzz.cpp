// Feeds arbitrary bytes to the bridge from both sides, in pieces, with
// Veltrax coming and going. Nothing may crash, and whatever the bridge hands
// to either side must be whole frames within that side's limit, each a JSON
// object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/bridge/bridge_relay.h"

namespace {

using veltrax::platform::extension::FrameReader;

void checkFrames(std::string& bytes, std::size_t limit) {
    FrameReader reader(limit);
    const auto status = reader.feed(bytes, [](std::string&& message) {
        if (veltrax::platform::extension::parseObject(message).is_discarded()) {
            __builtin_trap();
        }
    });
    if (status != FrameReader::Status::Ok || reader.pending() != 0) {
        __builtin_trap();
    }
    bytes.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const veltrax::bridge::RelayLimits limits{
        .fromBrowser = 512, .toBrowser = 256, .backlog = 4096};
    veltrax::bridge::BridgeRelay relay("bridge@veltrax", limits);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool browserFailed = false;
    // Each piece: one byte that says where it goes and how long it is, then the bytes.
    while (!input.empty() && !browserFailed) {
        const auto control = static_cast<unsigned char>(input[0]);
        input.remove_prefix(1);
        const std::size_t length = std::min<std::size_t>(control >> 2, input.size());
        const std::string_view piece = input.substr(0, length);
        input.remove_prefix(length);
        switch (control & 3) {
            case 0:
                browserFailed = !relay.fromBrowser(piece);
                break;
            case 1:
                if (relay.veltraxLinked() && !relay.fromVeltrax(piece)) {
                    relay.veltraxDown();
                }
                break;
            case 2:
                relay.veltraxUp();
                break;
            default:
                relay.veltraxDown();
                break;
        }
        if (length % 3 == 0) {
            checkFrames(relay.toBrowser(), limits.toBrowser);
            checkFrames(relay.toVeltrax(), limits.fromBrowser);
        }
    }
    checkFrames(relay.toBrowser(), limits.toBrowser);
    checkFrames(relay.toVeltrax(), limits.fromBrowser);
    return 0;
}
