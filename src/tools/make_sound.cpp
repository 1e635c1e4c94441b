// Writes the sound Veltrax plays when it closes a pop-up: a short falling
// two-note chime with a soft attack, 16-bit mono PCM.
//
//   make_sound OUTPUT.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Low byte first, the little-endian order WAV uses.
void put16(std::ofstream& out, std::uint16_t v) {
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sound OUTPUT.wav\n");
        return 2;
    }
    constexpr int kRate = 22050;
    constexpr double kSeconds = 0.42;
    constexpr double kPi = 3.14159265358979323846;
    // 22050 × 0.42 gives 9261 samples.
    const int count = static_cast<int>(kRate * kSeconds);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Two notes a fifth apart, the second starting as the first fades.
        const double first = t < 0.2 ? std::sin(2 * kPi * 1318.5 * t) * std::exp(-t * 14) : 0.0;
        const double u = t - 0.12;
        const double second = u > 0 ? std::sin(2 * kPi * 880.0 * u) * std::exp(-u * 9) : 0.0;
        // The gain ramps from 0 to 1 over the first 4 ms, about 88 samples.
        const double attack = std::min(1.0, t / 0.004);
        const double value = 0.42 * attack * (first + second);
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // 36 is the header after this field: "WAVE" (4), "fmt " and its size (8), the format block
    // (16), and "data" and its size (8).
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    // Bytes per second and bytes per frame, for one 16-bit channel.
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    for (const auto s : samples) {
        // The cast to unsigned keeps the two's-complement bits, so negative samples are written
        // unchanged.
        put16(out, static_cast<std::uint16_t>(s));
    }
    // Status 1 if opening or any write failed, since the stream stays failed.
    return out ? 0 : 1;
}
