#pragma once

// A typed value: a FIX data-type number (see ValuePresentation) and either a text or a number.
// The holders are exclusive: setting one empties the other. Text kinds use the text holder;
// every other kind (numbers, characters, Booleans as 'Y'/'N', dates and times as milliseconds
// since 1970) uses the numeric holder. Copies are deep. Not thread-safe.

#include <cstdint>
#include <ostream>
#include <string>

class Value {
public:
    static const std::string EMPTY_STRING;                      // ""
    static constexpr double EMPTY_NUMERIC = -2147483648.0;      // marks an empty numeric holder

    // Type 0, both holders empty.
    Value();
    Value(const Value& other);
    virtual ~Value();

    // The plain reads are defined here, so that a caller's compiler may inline them where it
    // can tell the object is a plain Value (a walk over a message reads one per field).
    virtual int getType() const { return type_; }
    // The type only; the holders are untouched.
    virtual void setType(int type);

    // Numeric assignments keep the type. Under type 11 (boolean) anything but 'Y' is stored as
    // 'N', so set the type before assigning a Boolean.
    virtual Value& operator=(const double& value);
    virtual Value& operator=(const std::int64_t& value);
    virtual Value& operator=(const int& value);
    virtual Value& operator=(const char& value);
    virtual Value& operator=(const bool& value);
    // Text assignments keep the type.
    virtual Value& operator=(const char* value);
    virtual Value& operator=(const std::string& value);
    virtual Value& operator=(const Value& other);
    // Equal types and equal holders.
    virtual bool operator==(const Value& other) const;
    virtual bool operator!=(const Value& other) const;

    // The getters read the holders as they stand, whatever the type.
    virtual const std::string& getStringValue() const { return stringValue_; }
    virtual bool getBoolValue() const;
    virtual char getCharValue() const;
    // Truncated toward zero, saturated at the target range; NaN gives 0.
    virtual int getIntValue() const;
    virtual std::int64_t getLongValue() const;
    virtual double getDoubleValue() const { return numericValue_; }

    // Both holders empty; the type is kept.
    virtual void clear();
    virtual bool isNull() const;

    // Ask the installed ValuePresentation; SingletonStateException when none is installed.
    static bool isTypeNumeric(int type);
    static bool canHaveNumericRepresentation(int type);

protected:
    virtual const std::string& getStringValueHolder() const;
    virtual void setStringValueHolder(const std::string& value);
    virtual double getNumericValueHolder() const;
    virtual void setNumericValueHolder(double value);

private:
    int type_ = 0;
    std::string stringValue_;
    double numericValue_ = EMPTY_NUMERIC;
};

// Value{type=T, stringValue=S, numericValue=N}, NOT_SPECIFIED for an empty holder.
std::ostream& operator<<(std::ostream& out, const Value& value);
