/*
 * Holds a type number together with either a text or a number. The two holder setters keep these
 * exclusive: storing one resets the other, with empty text and EMPTY_NUMERIC marking what is
 * unset. Assigning a plain value goes through these setters and leaves the type alone, while
 * assigning another Value copies its type too. No assignment converts between text and number.
 */
#include "infra/Value.h"

#include <cmath>
#include <sstream>

#include "Numbers.h"
#include "infra/ValuePresentation.h"

namespace {

// Must stay equal to the number of "boolean" in ValuePresentation.cpp's tables.
constexpr int kBooleanType = 11;

}  // namespace

const std::string Value::EMPTY_STRING;

Value::Value() = default;

Value::Value(const Value& other) : Value() { *this = other; }

Value::~Value() = default;

void Value::setType(int type) { type_ = type; }

Value& Value::operator=(const double& value) {
    // A Boolean holds 'Y' or 'N' and nothing else.
    if (type_ == kBooleanType && value != ValuePresentation::YES_VALUE) {
        setNumericValueHolder(ValuePresentation::NO_VALUE);
    } else {
        setNumericValueHolder(value);
    }
    return *this;
}

Value& Value::operator=(const std::int64_t& value) { return *this = static_cast<double>(value); }

Value& Value::operator=(const int& value) { return *this = static_cast<double>(value); }

Value& Value::operator=(const char& value) {
    // Through signed char the stored number is the same whether or not the platform's char is
    // signed: byte 0xE9 becomes -23, and getCharValue turns it back into 0xE9.
    return *this = static_cast<double>(static_cast<signed char>(value));
}

Value& Value::operator=(const bool& value) {
    setNumericValueHolder(value ? ValuePresentation::YES_VALUE : ValuePresentation::NO_VALUE);
    return *this;
}

Value& Value::operator=(const char* value) {
    // A null pointer is stored as empty text, which leaves the Value null in the sense of isNull.
    setStringValueHolder(value != nullptr ? value : EMPTY_STRING);
    return *this;
}

Value& Value::operator=(const std::string& value) {
    setStringValueHolder(value);
    return *this;
}

Value& Value::operator=(const Value& other) {
    if (this == &other) {
        return *this;
    }
    type_ = other.type_;
    setStringValueHolder(other.getStringValueHolder());
    // The text is copied first, which resets the number. The number follows only if the source has
    // one, because setNumericValueHolder would wipe the text just copied.
    if (other.getNumericValueHolder() != EMPTY_NUMERIC) {
        setNumericValueHolder(other.getNumericValueHolder());
    }
    return *this;
}

// Two NaN holders are the same value: a copy must equal its source.
bool Value::operator==(const Value& other) const {
    return type_ == other.type_ && stringValue_ == other.stringValue_ &&
           (numericValue_ == other.numericValue_ ||
            (std::isnan(numericValue_) && std::isnan(other.numericValue_)));
}

bool Value::operator!=(const Value& other) const { return !(*this == other); }

bool Value::getBoolValue() const { return numericValue_ == ValuePresentation::YES_VALUE; }

char Value::getCharValue() const { return static_cast<char>(getIntValue()); }

// An unset number is not treated apart: EMPTY_NUMERIC is converted like any other, so ask isNull
// first where that matters.
int Value::getIntValue() const {
    return infra::detail::saturatingTruncate<int>(numericValue_);
}

std::int64_t Value::getLongValue() const {
    return infra::detail::saturatingTruncate<std::int64_t>(numericValue_);
}

// Empties the content but keeps the type.
void Value::clear() {
    stringValue_ = EMPTY_STRING;
    numericValue_ = EMPTY_NUMERIC;
}

bool Value::isNull() const { return stringValue_.empty() && numericValue_ == EMPTY_NUMERIC; }

bool Value::isTypeNumeric(int type) {
    return TSingleton<ValuePresentation>::getInstance().isTypeNumeric(type);
}

bool Value::canHaveNumericRepresentation(int type) {
    return TSingleton<ValuePresentation>::getInstance().canHaveNumericRepresentation(type);
}

const std::string& Value::getStringValueHolder() const { return stringValue_; }

void Value::setStringValueHolder(const std::string& value) {
    stringValue_ = value;
    numericValue_ = EMPTY_NUMERIC;
}

double Value::getNumericValueHolder() const { return numericValue_; }

void Value::setNumericValueHolder(double value) {
    numericValue_ = value;
    stringValue_ = EMPTY_STRING;
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
    std::ostringstream text;  // the stream's default number format, whatever out's flags
    text << "Value{type=" << value.getType() << ", stringValue=";
    if (value.getStringValue().empty()) {
        text << "NOT_SPECIFIED";
    } else {
        text << value.getStringValue();
    }
    text << ", numericValue=";
    if (value.getDoubleValue() == Value::EMPTY_NUMERIC) {
        text << "NOT_SPECIFIED";
    } else {
        text << value.getDoubleValue();
    }
    text << "}";
    return out << text.str();
}
