#pragma once

#include <cstdint>
#include <string_view>

namespace veltrax {

// The leading decimal number of a text: blanks skipped, an optional sign,
// digits and a fraction; a text that starts with no number gives 0.
double leadingNumber(std::string_view text);

// Rounded to the nearest whole number, halves to the even neighbour. A number
// that does not fit throws platform::Error (6, "Overflow").
std::int16_t toInt16(double number);
std::int32_t toInt32(double number);

}  // namespace veltrax
