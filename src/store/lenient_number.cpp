#include "store/lenient_number.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/failure.h"

namespace veltrax {
namespace {

template <class T>
T roundedInto(double number) {
    const double rounded = std::nearbyint(number);  // the default mode rounds halves to even
    if (!(rounded >= static_cast<double>(std::numeric_limits<T>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<T>::max()))) {
        throw platform::Error(6, "Overflow", "Veltrax");
    }
    return static_cast<T>(rounded);
}

}  // namespace

double leadingNumber(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    std::string number;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        number += text[pos++];
    }
    bool digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number += text[pos++];
        digits = true;
    }
    if (pos < text.size() && text[pos] == '.') {
        number += text[pos++];
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            number += text[pos++];
            digits = true;
        }
    }
    if (!digits) {
        return 0.0;
    }
    return std::strtod(number.c_str(), nullptr);
}

std::int16_t toInt16(double number) {
    return roundedInto<std::int16_t>(number);
}
std::int32_t toInt32(double number) {
    return roundedInto<std::int32_t>(number);
}

}  // namespace veltrax
