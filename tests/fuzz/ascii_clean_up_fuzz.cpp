// Feeds arbitrary bytes to the typed-text clean-up. The result is never longer
// than the text and never past the limit, and a text beyond the limit gives
// none; valid UTF-8 comes out valid, with nothing left that the clean-up folds
// or removes. One input in 256 (picked by its bytes, so that a failure replays
// from its file) is also tried repeated to twice the limit in bytes, which
// puts it beyond the limit or, with wide characters, just below it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ascii_clean_up.h"
#include "engine/text_utils.h"
#include "platform/fake/fake_runtime.h"
#include "platform/posix/posix_files.h"

namespace {

struct World {
    veltrax::LogSwitches switches;
    veltrax::platform::fake::FakeRuntime runtime;
    veltrax::platform::posix::PosixFiles files;
    // A text beyond the limit writes an error record each time.
    veltrax::ActivityLog log{switches, runtime, files, [] { return std::string("/dev/null"); }};
};

bool leftToClean(char32_t codePoint) {
    const int code = veltrax::text::windows1252Code(codePoint);
    return (code >= 1 && code <= 31) || code >= 127;
}

void check(World& world, const std::string& text) {
    const auto result = veltrax::AsciiCleanUp(world.log, text);
    world.runtime.boxes.clear();

    const auto characters = veltrax::text::decodeUtf8(text);
    if (characters.size() > veltrax::kAsciiCleanUpLimit) {
        if (result) {
            __builtin_trap();
        }
        return;
    }
    if (!result || result->size() > text.size()) {
        __builtin_trap();
    }
    bool valid = true;
    for (const auto& ch : characters) {
        valid = valid && ch.codePoint != veltrax::text::kInvalid;
    }
    if (valid) {
        for (const auto& ch : veltrax::text::decodeUtf8(*result)) {
            if (ch.codePoint == veltrax::text::kInvalid || leftToClean(ch.codePoint)) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(world, text);

    std::uint32_t hash = 2166136261U;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619U;
    }
    if (size > 0 && hash % 256 == 0) {
        constexpr std::size_t kLongest = 2 * veltrax::kAsciiCleanUpLimit;
        std::string repeated;
        while (repeated.size() < kLongest) {
            repeated += text;
        }
        repeated.resize(kLongest);
        check(world, repeated);
    }
    return 0;
}
