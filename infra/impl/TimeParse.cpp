/*
 * Reads a date-time by walking the format and the text side by side: a directive takes a fixed
 * number of characters into one Time field, and other characters must match exactly. The walk
 * stops at the first problem and records its kind and place in the result. From that result, with
 * the same format and text, timeParseMessage builds the wording. After a failure the output may
 * hold a mix of fields already read and fields only reset.
 */
#include "TimeParse.h"

#include "Numbers.h"

namespace infra::detail {

namespace {

// What a directive letter reads: a fixed number of characters into one field, stored minus an
// offset. Width 0 marks a letter that is no directive.
struct Directive {
    int width = 0;
    int Time::*field = nullptr;
    int offset = 0;
    const char* name = nullptr;
};

// Indexed by ASCII code and built at compile time; letters not assigned below keep width 0.
struct DirectiveTable {
    Directive byLetter[128];

    constexpr DirectiveTable() {
        // Offsets turn written values into std::tm's counting: year "2024" is stored as 124, month
        // "03" as 2.
        byLetter[int{'Y'}] = {4, &Time::tm_year, 1900, "year"};
        byLetter[int{'m'}] = {2, &Time::tm_mon, 1, "month"};
        byLetter[int{'d'}] = {2, &Time::tm_mday, 0, "day"};
        byLetter[int{'H'}] = {2, &Time::tm_hour, 0, "hour"};
        byLetter[int{'M'}] = {2, &Time::tm_min, 0, "minute"};
        byLetter[int{'S'}] = {2, &Time::tm_sec, 0, "second"};
        byLetter[int{'s'}] = {3, &Time::milliseconds, 0, "millisecond"};
    }
};

constexpr DirectiveTable kDirectives;

const Directive& directiveOf(char letter) {
    const auto index = static_cast<unsigned char>(letter);
    // The unsigned cast prevents a negative index, and codes from 128 up share entry 0, which is
    // no directive.
    return kDirectives.byLetter[index < 128 ? index : 0];
}

// "atol" of exactly these characters; plain digits, the common case, are read directly.
int fieldValue(std::string_view characters) {
    int value = 0;
    for (const char c : characters) {
        // Characters below '0' wrap to huge unsigned values, so one comparison rejects both sides
        // of the digit range.
        const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
        if (digit > 9) {
            // A non-digit is no error here: " 7" gives 7, "1a" gives 1 and "ab" gives 0.
            return readLeadingLong(characters);
        }
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

}  // namespace

TimeParseResult parseTime(std::string_view format, std::string_view text, Time& out) {
    TimeParseResult result;
    // Returns before out is touched, so the caller's old values survive an empty text.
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

    // An alias into the result, so each early return below carries the place reached.
    std::uint64_t& position = result.position;
    bool directiveNext = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Text used up with format left over ends here: "%Y%m" on "2024" gives Leftovers, while
        // "20240" gets as far as FieldTooShort.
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
            const Directive& directive = directiveOf(c);
            if (directive.width == 0) {
                result.status = TimeParseStatus::Unsupported;
                result.directive = c;
                result.formatIndex = i;
                return result;
            }
            // The check above keeps position below the text size, so this unsigned subtraction
            // cannot wrap.
            if (text.size() - position < static_cast<std::uint64_t>(directive.width)) {
                result.status = TimeParseStatus::FieldTooShort;
                result.directive = c;
                return result;
            }
            out.*directive.field =
                fieldValue(text.substr(position, directive.width)) - directive.offset;
            position += directive.width;
            continue;
        }
        const bool same = c == text[position];
        // Steps on before the outcome is judged, so a mismatch is reported counting from 1:
        // "%H:%M" on "12-30" reports position 3.
        ++position;
        if (!same) {
            result.status = TimeParseStatus::Mismatch;
            return result;
        }
    }
    // The format is used up, so text still unread is an error too.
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
            const Directive& directive = directiveOf(result.directive);
            return "String \"" + s + " does not match date-time format \"" + f + "\". " +
                   std::to_string(directive.width) + " digits " + directive.name +
                   " expected at " + p + " position.";
        }
        case TimeParseStatus::Mismatch:
            return "String \"" + s + "\" does not match format \"" + f + "\" at " + p +
                   " position.";
        case TimeParseStatus::Unsupported:
            // The index counts from 0 and the message from 1: "%Q" is reported at position 2.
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
