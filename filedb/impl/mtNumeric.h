// Numeric conversions of the query code. Not part of the library's interface.
#pragma once

#include <cmath>
#include <cstdint>

// A double truncated toward zero to int64, saturating outside the int64 range (converting
// such a value, or NaN, is undefined). NaN gives 0; callers that must tell it apart test it
// first.
inline std::int64_t mtX_truncateToLong(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}
