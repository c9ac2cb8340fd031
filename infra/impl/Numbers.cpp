/*
 * Turns text into numbers and numbers into text without depending on the locale the process has
 * set. Both integer readers share one digit loop, the 32-bit one clamping the 64-bit result. The
 * double reader passes a fixed C locale, and both writers go through one to_chars helper.
 */
#include "Numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace infra::detail {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int64_t readLeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude as unsigned; stop growing once past the range.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // |INT64_MIN|
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so the product cannot wrap. With digit 9, a magnitude above
        // 922337203685477579 becomes limit, and further digits keep it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (negative) {
        // The magnitude 2^63 has no positive int64 form to negate, so the minimum is returned
        // directly.
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, limit - 1));
}

std::int32_t readLeadingLong(std::string_view text) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        readLeadingInteger(text), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
}

double readLeadingDouble(const std::string& text) {
    // Built once, on the first call, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text.c_str(), nullptr, cLocale);
}

namespace {

// std::to_chars writes as printf does in the C locale.
template <class... Format>
std::string toText(double value, Format... format) {
    char text[512];  // "%.0f" of the largest double has 309 digits
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, format...);
    // Text longer than the buffer gives an empty string: 1.0 with 600 decimals needs 602
    // characters.
    return written.ec == std::errc() ? std::string(text, written.ptr) : std::string();
}

}  // namespace

std::string generalText(double value, int precision) {
    return toText(value, std::chars_format::general, precision);
}

std::string fixedText(double value, int decimals) {
    return toText(value, std::chars_format::fixed, decimals);
}

}  // namespace infra::detail
