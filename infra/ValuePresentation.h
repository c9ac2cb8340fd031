#pragma once

// FIX data-type names and numbers, and values to and from their text form. One presentation is
// installed process-wide as TSingleton<ValuePresentation>; it is immutable once built, so its
// operations may run on several threads at once.

#include <array>
#include <atomic>
#include <map>
#include <string>

#include "infra/TSingleton.h"
#include "infra/Value.h"

class ValuePresentation;
// Instantiated once, in infra: one vtable and typeinfo for every library.
extern template class TSingleton<ValuePresentation>;

class ValuePresentation : public TSingleton<ValuePresentation> {
public:
    static constexpr char YES_VALUE = 'Y';
    static constexpr char NO_VALUE = 'N';

    ~ValuePresentation() override;

    // Each pure operation also has a body, reached by a qualified call, that forwards to the
    // installed presentation (SingletonStateException when none is installed).
    virtual const std::string& getPresentationForType(int type) const = 0;
    virtual int getTypeByPresentation(const std::string& name) const = 0;
    virtual std::string& fillStringFromValue(const Value& value, std::string& out) const = 0;
    // Sets the value's type, then (for a non-empty text) its holder from the text.
    virtual Value& fillValueFromString(const std::string& text, Value& value, int type) const = 0;
    virtual bool isTypeNumeric(int type) const = 0;
    virtual bool canHaveNumericRepresentation(int type) const = 0;

    // By the value's own type, forwarded to the installed presentation.
    const std::string& getPresentationForType(const Value& value) const;
    Value& fillValueFromString(const std::string& text, Value& value) const;

protected:
    ValuePresentation();
    ValuePresentation(const ValuePresentation& other);
    ValuePresentation& operator=(const ValuePresentation& other);

private:
    friend class TSingleton<ValuePresentation>;
    static std::atomic<ValuePresentation*> Instance_;
};

// The standard presentation with the FIX type table (type numbers 0 to 32; any other number
// is treated as type 0, "none", a text).
//
// Numeric kinds and their text forms: 0 text; 1 integer; 2 floating (the stream's default
// format when that reads back to the same number, else the shortest text that does); 3 long
// (fixed, 0 decimals); 4 date and time (TIME_FORMAT, or TIMEONLY_FORMAT for a time-only value,
// which is stored on 1970-12-28); 5 date; 6 character ('Y'/'N' for type 11); 7 month and year;
// 8 time of day.
class ValueDefaultPresentation : public ValuePresentation {
public:
    static constexpr int TYPE_COUNT = 33;

    ValueDefaultPresentation();
    ValueDefaultPresentation(const ValueDefaultPresentation& other);
    ValueDefaultPresentation& operator=(const ValueDefaultPresentation& other);
    ~ValueDefaultPresentation() override;

    using ValuePresentation::fillValueFromString;
    using ValuePresentation::getPresentationForType;

    // A type with two names presents the byte-wise greater one ("integer", "boolean", ...).
    const std::string& getPresentationForType(int type) const override;
    // Exact, case-sensitive; an unknown name gives 0.
    int getTypeByPresentation(const std::string& name) const override;
    std::string& fillStringFromValue(const Value& value, std::string& out) const override;
    // Numeric texts never fail (what cannot be read gives 0); date and time texts that do not
    // parse throw InfraException, for kind 4 the failure of the attempt that got furthest.
    Value& fillValueFromString(const std::string& text, Value& value, int type) const override;
    // Kind 1, 2 or 3.
    bool isTypeNumeric(int type) const override;
    // Kind above 0.
    bool canHaveNumericRepresentation(int type) const override;

protected:
    static const std::string TIME_FORMAT;            // "%Y%m%d-%H:%M:%S"
    static const std::string TIME_FORMAT_LONG;       // "%Y%m%d-%H:%M:%S.%s"
    static const std::string TIMEONLY_FORMAT;        // "%H:%M:%S.%s"
    static const std::string TIMEONLY_FORMAT_SHORT;  // "%H:%M:%S.%s", the same text
    static const std::string DATE_FORMAT;            // "%Y%m%d"
    static const std::string MONTHYEAR_FORMAT;       // "%Y%m"

private:
    int kindOf(int type) const;

    std::array<std::string, TYPE_COUNT> names_;
    std::map<std::string, int> typesByName_;
    std::array<int, TYPE_COUNT> kinds_;
};
