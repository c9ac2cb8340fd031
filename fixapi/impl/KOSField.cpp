/*
 * Implements a plain value type made of a tag, a type number and a value, which are copied and
 * compared together.
 */
#include "fixapi/KOSField.h"

#include <ostream>

KOSField::KOSField() : tag_(0), type_(0) {}

// The type is stored as given and is not checked against the type that the value itself carries.
KOSField::KOSField(int tag, int type, const Value& value) : tag_(0), type_(0) {
    setTag(tag);
    setType(type);
    setValue(value);
}

KOSField::KOSField(const KOSField& other)
    : tag_(other.tag_), type_(other.type_), value_(other.value_) {}

KOSField::~KOSField() = default;

void KOSField::setTag(int tag) { tag_ = tag; }
void KOSField::setType(int type) { type_ = type; }
void KOSField::setValue(const Value& value) { value_ = value; }

KOSField& KOSField::operator=(const KOSField& other) {
    setTag(other.getTag());
    setType(other.getType());
    setValue(other.getValue());
    return *this;
}

// Equal values are not enough: two fields with the same value but tags 8 and 35 differ.
bool KOSField::operator==(const KOSField& other) const {
    return tag_ == other.tag_ && type_ == other.type_ && value_ == other.value_;
}

bool KOSField::operator!=(const KOSField& other) const {
    return tag_ != other.tag_ || type_ != other.type_ || value_ != other.value_;
}

std::ostream& operator<<(std::ostream& os, const KOSField& field) {
    return os << "Field " << " tag = " << field.getTag() << " type = " << field.getType()
              << " value = " << field.getValue();
}
