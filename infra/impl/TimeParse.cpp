#include "TimeParse.h"

#include "Numbers.h"

namespace infra::detail {

namespace {

// Characters read by a directive letter and what its field is called in messages; width 0 for a
// letter that is no directive.
struct Directive {
    int width;
    const char* field;
};

Directive directiveOf(char letter) {
    switch (letter) {
        case 'Y': return {4, "year"};
        case 'm': return {2, "month"};
        case 'd': return {2, "day"};
        case 'H': return {2, "hour"};
        case 'M': return {2, "minute"};
        case 'S': return {2, "second"};
        case 's': return {3, "millisecond"};
        default: return {0, nullptr};
    }
}

void store(char letter, int value, Time& out) {
    switch (letter) {
        case 'Y': out.tm_year = value - 1900; break;
        case 'm': out.tm_mon = value - 1; break;
        case 'd': out.tm_mday = value; break;
        case 'H': out.tm_hour = value; break;
        case 'M': out.tm_min = value; break;
        case 'S': out.tm_sec = value; break;
        case 's': out.milliseconds = value; break;
        default: break;
    }
}

}  // namespace

TimeParseResult parseTime(std::string_view format, std::string_view text, Time& out) {
    TimeParseResult result;
    if (text.empty()) {
        result.status = TimeParseStatus::EmptyText;
        return result;
    }
    // 1970-01-01 00:00:00.000; the week day, year day and daylight-saving flag stay.
    out.tm_sec = 0;
    out.tm_min = 0;
    out.tm_hour = 0;
    out.tm_mday = 1;
    out.tm_mon = 0;
    out.tm_year = 70;
    out.milliseconds = 0;

    std::uint64_t& position = result.position;
    bool directiveNext = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (position >= text.size()) {
            result.status = TimeParseStatus::Leftovers;
            return result;
        }
        const char c = format[i];
        if (c == '%') {
            directiveNext = true;
            continue;
        }
        if (directiveNext) {
            directiveNext = false;
            const Directive directive = directiveOf(c);
            if (directive.width == 0) {
                result.status = TimeParseStatus::Unsupported;
                result.directive = c;
                result.formatIndex = i;
                return result;
            }
            if (text.size() - position < static_cast<std::uint64_t>(directive.width)) {
                result.status = TimeParseStatus::FieldTooShort;
                result.directive = c;
                return result;
            }
            store(c, readLeadingLong(text.substr(position, directive.width)), out);
            position += directive.width;
            continue;
        }
        const bool same = c == text[position];
        ++position;
        if (!same) {
            result.status = TimeParseStatus::Mismatch;
            return result;
        }
    }
    if (position != text.size()) {
        result.status = TimeParseStatus::Leftovers;
    }
    return result;
}

std::string timeParseMessage(const TimeParseResult& result, std::string_view format,
                             std::string_view text) {
    const std::string s(text);
    const std::string f(format);
    const std::string p = std::to_string(result.position);
    switch (result.status) {
        case TimeParseStatus::FieldTooShort: {
            const Directive directive = directiveOf(result.directive);
            return "String \"" + s + " does not match date-time format \"" + f + "\". " +
                   std::to_string(directive.width) + " digits " + directive.field +
                   " expected at " + p + " position.";
        }
        case TimeParseStatus::Mismatch:
            return "String \"" + s + "\" does not match format \"" + f + "\" at " + p +
                   " position.";
        case TimeParseStatus::Unsupported:
            return std::string("Unsupported format char: '") + result.directive +
                   "' was meet at position " + std::to_string(result.formatIndex + 1) + ".";
        case TimeParseStatus::Leftovers:
            return "Cannot convert string \"" + s + "\" to date-time using \"" + f +
                   "\" format.";
        case TimeParseStatus::Parsed:
        case TimeParseStatus::EmptyText:
            break;
    }
    return {};
}

}  // namespace infra::detail
