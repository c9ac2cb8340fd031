#pragma once

// The date-time parser behind UtilityFunctions::stringToTime, without exceptions, so that a
// caller trying several formats pays for a message only when it reports one.

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/Time.h"

namespace infra::detail {

enum class TimeParseStatus {
    Parsed,
    EmptyText,      // nothing was touched
    FieldTooShort,  // fewer characters left than `directive` reads
    Mismatch,       // a literal format character differs from the text
    Unsupported,    // `directive` is not a known directive letter
    Leftovers,      // text or format used up before the other
};

struct TimeParseResult {
    TimeParseStatus status = TimeParseStatus::Parsed;
    std::uint64_t position = 0;  // how far the text was read
    char directive = 0;
    std::uint64_t formatIndex = 0;  // of the unsupported letter
};

TimeParseResult parseTime(std::string_view format, std::string_view text, Time& out);

// The InfraException message of a failed parse.
std::string timeParseMessage(const TimeParseResult& result, std::string_view format,
                             std::string_view text);

}  // namespace infra::detail
