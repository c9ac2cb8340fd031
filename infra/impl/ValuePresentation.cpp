/*
 * Turns Values into text and back according to their type number. A table maps each type to a
 * kind, and two switches, one per direction, work by that kind. Dates and times are stored in a
 * Value as milliseconds since 1970 in UTC, so both directions pass through a Time.
 * ValuePresentation's methods hand their calls to the object from getInstance(), while
 * ValueDefaultPresentation owns the tables and does the conversions.
 */
#include "infra/ValuePresentation.h"

#include <charconv>

#include "Numbers.h"
#include "TimeParse.h"
#include "infra/UtilityFunctions.h"

using infra::Time;

namespace {

// Kinds are not type numbers: type 3, "String", is of kind TEXT, while LONG happens to be 3. TEXT
// must stay the lowest, because canHaveNumericRepresentation tests for kinds above it.
enum Kind {
    TEXT = 0,
    INTEGER = 1,
    FLOATING = 2,
    LONG = 3,
    DATE_TIME = 4,
    DATE = 5,
    CHARACTER = 6,
    MONTH_YEAR = 7,
    TIME_OF_DAY = 8,
};

// Shares the kind CHARACTER with type 24, "char", so fillStringFromValue needs this number to tell
// them apart.
constexpr int kBooleanType = 11;

struct TypeName {
    const char* name;
    int type;
};

// Every name of every type; a type with two names presents the byte-wise greater one.
constexpr TypeName kTypeNames[] = {
    {"none", 0},          {"integer", 1},          {"int", 1},
    {"float", 2},         {"double", 2},           {"alphaNumeric", 3},
    {"String", 3},        {"rawDataLen", 4},       {"Length", 4},
    {"rawData", 5},       {"data", 5},             {"date", 6},
    {"time", 7},          {"monthYear", 8},        {"month-year", 8},
    {"dayOfMonth", 9},    {"day-of-month", 9},     {"long", 10},
    {"boolean", 11},      {"Boolean", 11},         {"XMLData", 12},
    {"Qty", 13},          {"Price", 14},           {"PriceOffset", 15},
    {"Amt", 16},          {"Currency", 17},        {"Exchange", 18},
    {"UTCTimestamp", 19}, {"UTCTimeOnly", 20},     {"LocalMktDate", 21},
    {"UTCDate", 22},      {"MultipleValueString", 23}, {"char", 24},
    {"NumInGroup", 28},   {"SeqNum", 29},          {"TagNum", 30},
    {"Percentage", 31},   {"Country", 32},
};

// Indexed by type number, seven to a row, so the rows start at 0, 7, 14, 21 and 28. Type 19,
// "UTCTimestamp", is the sixth entry of the third row: DATE_TIME. A new type needs an entry here
// as well as a name above.
constexpr std::array<int, ValueDefaultPresentation::TYPE_COUNT> kKinds = {
    TEXT,      INTEGER,   FLOATING,    TEXT,     INTEGER,  TEXT,     DATE,
    DATE_TIME, MONTH_YEAR, INTEGER,    LONG,     CHARACTER, TEXT,    FLOATING,
    FLOATING,  FLOATING,  FLOATING,    TEXT,     TEXT,     DATE_TIME, TIME_OF_DAY,
    DATE,      DATE,      TEXT,        CHARACTER, TEXT,    TEXT,     INTEGER,
    INTEGER,   INTEGER,   INTEGER,     FLOATING, TEXT,
};

// A time-only value of kind 4 is stored on this date.
constexpr int kTimeOnlyYear = 70;
// Months count from 0 and years from 1900, as in std::tm, so the three constants mean 28 December
// 1970.
constexpr int kTimeOnlyMonth = 11;
constexpr int kTimeOnlyDay = 28;

// Goes by the date alone: a full date-time on that day is also taken for a time of day.
bool isTimeOnlyDate(const Time& time) {
    return time.tm_year == kTimeOnlyYear && time.tm_mon == kTimeOnlyMonth &&
           time.tm_mday == kTimeOnlyDay;
}

// The stream's default format (6 significant digits) where it reads back to the same number,
// otherwise the shortest text that does: a price of 1234567.5 must not become 1.23457e+06.
std::string floatingText(double value) {
    std::string text = infra::detail::generalText(value, 6);
    // NaN never equals itself, so it would fail the comparison and is let through first. 0.1 reads
    // back from "0.1" and keeps that text.
    if (std::isnan(value) || infra::detail::readLeadingDouble(text) == value) {
        return text;
    }
    // to_chars writes no terminator, so the string is built up to the returned end. The shortest
    // form of a double takes at most 24 characters and always fits.
    char shortest[64];
    return std::string(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
}

}  // namespace

// ValuePresentation

template class TSingleton<ValuePresentation>;

std::atomic<ValuePresentation*> ValuePresentation::Instance_{nullptr};

ValuePresentation::ValuePresentation() = default;
ValuePresentation::ValuePresentation(const ValuePresentation&) = default;
ValuePresentation& ValuePresentation::operator=(const ValuePresentation&) = default;
ValuePresentation::~ValuePresentation() = default;

const std::string& ValuePresentation::getPresentationForType(int type) const {
    return getInstance().getPresentationForType(type);
}

int ValuePresentation::getTypeByPresentation(const std::string& name) const {
    return getInstance().getTypeByPresentation(name);
}

std::string& ValuePresentation::fillStringFromValue(const Value& value, std::string& out) const {
    return getInstance().fillStringFromValue(value, out);
}

Value& ValuePresentation::fillValueFromString(const std::string& text, Value& value,
                                              int type) const {
    return getInstance().fillValueFromString(text, value, type);
}

bool ValuePresentation::isTypeNumeric(int type) const {
    return getInstance().isTypeNumeric(type);
}

bool ValuePresentation::canHaveNumericRepresentation(int type) const {
    return getInstance().canHaveNumericRepresentation(type);
}

// The overloads taking only a Value supply its own type number to the ones above.
const std::string& ValuePresentation::getPresentationForType(const Value& value) const {
    return getInstance().getPresentationForType(value.getType());
}

Value& ValuePresentation::fillValueFromString(const std::string& text, Value& value) const {
    return getInstance().fillValueFromString(text, value, value.getType());
}

// ValueDefaultPresentation

const std::string ValueDefaultPresentation::TIME_FORMAT = "%Y%m%d-%H:%M:%S";
// The %s at the end stands for milliseconds, which timeToString fills in before strftime sees the
// format.
const std::string ValueDefaultPresentation::TIME_FORMAT_LONG = "%Y%m%d-%H:%M:%S.%s";
const std::string ValueDefaultPresentation::TIMEONLY_FORMAT = "%H:%M:%S.%s";
const std::string ValueDefaultPresentation::TIMEONLY_FORMAT_SHORT = "%H:%M:%S.%s";
const std::string ValueDefaultPresentation::DATE_FORMAT = "%Y%m%d";
const std::string ValueDefaultPresentation::MONTHYEAR_FORMAT = "%Y%m";

ValueDefaultPresentation::ValueDefaultPresentation() : kinds_(kKinds) {
    for (const TypeName& entry : kTypeNames) {
        typesByName_.emplace(entry.name, entry.type);
    }
    // In map order, so the greater of two names is written last and stays.
    for (const auto& [name, type] : typesByName_) {
        // For type 11, "Boolean" comes first in byte order and "boolean" then replaces it. The
        // index is not checked, so numbers in kTypeNames must stay below TYPE_COUNT. Types 25 to
        // 27 have no entry there and get no name.
        names_[type] = name;
    }
}

ValueDefaultPresentation::ValueDefaultPresentation(const ValueDefaultPresentation&) = default;
ValueDefaultPresentation& ValueDefaultPresentation::operator=(const ValueDefaultPresentation&) =
    default;
ValueDefaultPresentation::~ValueDefaultPresentation() = default;

// A type outside the table counts as TEXT, so it is neither numeric nor rejected, and its content
// is passed on as plain text.
int ValueDefaultPresentation::kindOf(int type) const {
    return type >= 0 && type < TYPE_COUNT ? kinds_[type] : TEXT;
}

// Types outside the table share the name of type 0, "none".
const std::string& ValueDefaultPresentation::getPresentationForType(int type) const {
    return names_[type >= 0 && type < TYPE_COUNT ? type : 0];
}

// Names must match exactly, including case. An unknown one gives 0, just as "none" does, so the
// result alone does not show a misspelling.
int ValueDefaultPresentation::getTypeByPresentation(const std::string& name) const {
    const auto found = typesByName_.find(name);
    return found != typesByName_.end() ? found->second : 0;
}

// Dates, times and characters are held as numbers too but do not count as numeric here;
// canHaveNumericRepresentation includes them.
bool ValueDefaultPresentation::isTypeNumeric(int type) const {
    const int kind = kindOf(type);
    return kind == INTEGER || kind == FLOATING || kind == LONG;
}

bool ValueDefaultPresentation::canHaveNumericRepresentation(int type) const {
    return kindOf(type) > TEXT;
}

std::string& ValueDefaultPresentation::fillStringFromValue(const Value& value,
                                                           std::string& out) const {
    // timeToString leaves out untouched when strftime yields nothing; without this, the caller's
    // old text would then pass for the result.
    out.clear();
    Time time;
    switch (kindOf(value.getType())) {
        case TEXT:
            out = value.getStringValue();
            break;
        case INTEGER:
            out = std::to_string(value.getIntValue());
            break;
        case FLOATING:
            out = floatingText(value.getDoubleValue());
            break;
        case LONG:
            out = infra::detail::fixedText(value.getDoubleValue(), 0);
            break;
        case CHARACTER:
            if (value.getType() == kBooleanType) {
                // Whatever differs from YES_VALUE is written as NO_VALUE, an unset number
                // included.
                out = value.getBoolValue() ? YES_VALUE : NO_VALUE;
            } else {
                out = value.getCharValue();
            }
            break;
        case DATE_TIME:
            UtilityFunctions::doubleToTime(value.getDoubleValue(), time);
            // A time parsed without a date carries the fixed date of kTimeOnlyYear and its
            // companions, and is written back without it. TIME_FORMAT has no %s, so a full
            // date-time is written without its milliseconds.
            UtilityFunctions::timeToString(isTimeOnlyDate(time) ? TIMEONLY_FORMAT : TIME_FORMAT,
                                           time, out);
            break;
        case DATE:
            UtilityFunctions::timeToString(
                DATE_FORMAT, UtilityFunctions::doubleToTime(value.getDoubleValue(), time), out);
            break;
        case MONTH_YEAR:
            UtilityFunctions::timeToString(
                MONTHYEAR_FORMAT, UtilityFunctions::doubleToTime(value.getDoubleValue(), time),
                out);
            break;
        case TIME_OF_DAY:
            UtilityFunctions::timeToString(
                TIMEONLY_FORMAT, UtilityFunctions::doubleToTime(value.getDoubleValue(), time),
                out);
            break;
        default:
            break;
    }
    return out;
}

Value& ValueDefaultPresentation::fillValueFromString(const std::string& text, Value& value,
                                                     int type) const {
    // Comes before any assignment because Value's numeric assignment checks the type for Boolean.
    // It also holds when the text is empty, which leaves the old content in place, and when
    // parsing throws.
    value.setType(type);
    if (text.empty()) {
        return value;
    }
    Time time;
    switch (kindOf(type)) {
        case TEXT:
            return value = text;
        case INTEGER:
            // The cast picks the std::int64_t assignment; where long is a different type, the call
            // would be ambiguous between the numeric overloads.
            return value = static_cast<std::int64_t>(infra::detail::readLeadingLong(text));
        case FLOATING:
        case LONG:
            return value = infra::detail::readLeadingDouble(text);
        case CHARACTER:
            // Only the first character counts. For a Boolean it then passes Value's check, so
            // "Yes" is stored as YES_VALUE and "true" as NO_VALUE.
            return value = text[0];
        case DATE_TIME: {
            // Failed attempts are only compared by how far they got; the message is built for
            // the one that is reported, if any.
            using infra::detail::TimeParseStatus;
            // The order matters: the formats with a date occupy indexes 0 and 1, and the test
            // parsedBy >= 2 below relies on that.
            const std::string* const formats[] = {&TIME_FORMAT, &TIME_FORMAT_LONG,
                                                  &TIMEONLY_FORMAT, &TIMEONLY_FORMAT_SHORT};
            infra::detail::TimeParseResult furthest;
            const std::string* furthestFormat = nullptr;
            // The number of formats, one past the last index, means that none has matched yet.
            std::size_t parsedBy = std::size(formats);
            for (std::size_t i = 0; i < std::size(formats); ++i) {
                const infra::detail::TimeParseResult result =
                    infra::detail::parseTime(*formats[i], text, time);
                if (result.status == TimeParseStatus::Parsed) {
                    parsedBy = i;
                    break;
                }
                // On a tie the later attempt is kept.
                if (furthestFormat == nullptr || result.position >= furthest.position) {
                    furthest = result;
                    furthestFormat = formats[i];
                }
            }
            // At least one attempt has failed by now, so furthestFormat is set and can be
            // dereferenced.
            if (parsedBy == std::size(formats)) {
                throw InfraException(
                    infra::detail::timeParseMessage(furthest, *furthestFormat, text));
            }
            // "10:11:12.345" has no date of its own. The fixed one gives it a definite number of
            // milliseconds and lets isTimeOnlyDate recognise it when it is written back.
            if (parsedBy >= 2) {
                time.tm_year = kTimeOnlyYear;
                time.tm_mon = kTimeOnlyMonth;
                time.tm_mday = kTimeOnlyDay;
            }
            break;
        }
        case DATE:
            // In this case and the next two, text that does not match throws InfraException, so
            // the assignment at the end is skipped and value keeps its old content under the new
            // type.
            UtilityFunctions::stringToTime(DATE_FORMAT, text, time);
            break;
        case MONTH_YEAR:
            UtilityFunctions::stringToTime(MONTHYEAR_FORMAT, text, time);
            break;
        case TIME_OF_DAY:
            UtilityFunctions::stringToTime(TIMEONLY_FORMAT, text, time);
            break;
        default:
            return value;
    }
    // Reached by the date and time kinds only; the others have returned from the switch.
    return value = UtilityFunctions::timeToDouble(time);
}
