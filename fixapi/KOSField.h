#pragma once

#include <iosfwd>

#include "fixapi/counted_ptr.h"
#include "infra/Value.h"

// One FIX tag=value pair with its FIX data type code. The type is kept apart from the value:
// setValue does not change the type and setType does not convert the value. Fields are shared
// through counted_ptr<KOSField>: a group holds the pointer it was given.
class KOSField {
public:
    // Tag and type are 0 until set.
    KOSField();
    KOSField(int tag, int type, const Value& value);
    KOSField(const KOSField& other);
    virtual ~KOSField();

    // Defined here, so that a caller's compiler may inline them where it can tell the object
    // is a plain KOSField (a walk calls them for every field).
    virtual int getTag() const { return tag_; }
    virtual int getType() const { return type_; }
    virtual const Value& getValue() const { return value_; }
    virtual void setTag(int tag);
    virtual void setType(int type);
    virtual void setValue(const Value& value);
    virtual KOSField& operator=(const KOSField& other);
    virtual bool operator==(const KOSField& other) const;
    virtual bool operator!=(const KOSField& other) const;

private:
    int tag_;
    int type_;
    Value value_;
};

// "Field  tag = <tag> type = <type> value = <Value>", no end of line.
std::ostream& operator<<(std::ostream& os, const KOSField& field);
