#pragma once

// Number reading shared by the utility functions and the value presentation.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace infra::detail {

// The runtime library's atoi rule: leading blanks, an optional sign, decimal digits up to the
// first non-digit; 0 when there are none. Saturates at the 64-bit range.
std::int64_t readLeadingInteger(std::string_view text);

// "atol" of a 32-bit long: the same, clamped to the 32-bit range as the Windows runtime does.
std::int32_t readLeadingLong(std::string_view text);

// Numbers written as text for peers (FIX fields, XML attributes) read and write in the C
// locale, with '.' as the decimal point, whatever locale the application has set.

// "atof": leading blanks, then the longest number strtod reads; 0 when there is none.
double readLeadingDouble(const std::string& text);

// printf's "%.<precision>g" (the output stream's default format at precision 6).
std::string generalText(double value, int precision);
// printf's "%.<decimals>f".
std::string fixedText(double value, int decimals);

// A double truncated toward zero into an integer type, saturated at its range; NaN gives 0.
// (An out-of-range conversion is undefined in C++.)
template <class Integer>
Integer saturatingTruncate(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Both limits are powers of two (or one below), so the comparisons are exact in double.
    constexpr double upper = -static_cast<double>(std::numeric_limits<Integer>::min());
    if (value >= upper) {
        return std::numeric_limits<Integer>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) {
        return std::numeric_limits<Integer>::min();
    }
    return static_cast<Integer>(value);
}

}  // namespace infra::detail
