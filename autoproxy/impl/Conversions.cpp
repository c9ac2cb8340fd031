/*
 * Converts in both directions between the COM objects clients hold and the engine's own values,
 * fields, groups, messages and vectors. The container conversions work downwards, from vector to
 * message to group to field, and end in toValue or toVariant, where the FIX type code and the
 * variant's kind together choose the form. Results of COM calls go through check, and bad incoming
 * dates or failed string allocations raise ComFailure. New COM elements are filled before they are
 * handed to their parent. Text forms come from the presentation, which may be the fallback before
 * the engine starts.
 */
#include "autoproxy/ComConversions.h"

#include "ObjectCreation.h"

#include "infra/UtilityFunctions.h"
#include "infra/ValuePresentation.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

namespace autoproxy {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

namespace {

// FIX type codes by what their COM form is (VALUE_TYPES).
enum class ComForm { Empty, Integer, Double, Text, Date, Boolean, Character };

// Selects the branch that toVariant takes. A code not listed counts as Empty: the value crosses as
// VT_EMPTY, while the type code itself is still passed on by put_type.
ComForm comFormOf(int type)
{
    switch (type) {
    case 0:
        return ComForm::Empty;
    case 1: case 4: case 9: case 10: case 27: case 28: case 29: case 30:
        return ComForm::Integer;
    case 2: case 13: case 14: case 15: case 16: case 31:
        return ComForm::Double;
    case 3: case 5: case 12: case 17: case 18: case 23: case 25: case 26: case 32:
        return ComForm::Text;
    case 6: case 7: case 8: case 19: case 20: case 21: case 22:
        return ComForm::Date;
    case 11:
        return ComForm::Boolean;
    case 24:
        return ComForm::Character;
    default:
        return ComForm::Empty;
    }
}

constexpr int kTypeFloat = 2;  // the presentation's floating kind, for formatting numbers
constexpr int kTypeLong = 10;
constexpr int kTypeBoolean = 11;
constexpr int kTypeTimestamp = 19;
constexpr int kTypeChar = 24;

// The installed presentation; the engine proxy installs the standard one when it starts, and
// a value may cross before that (a conversion runs before the engine is asked).
const ValuePresentation& presentation()
{
    // Built once, at the first call. The singleton is asked again at every call, so an installed
    // presentation takes over at once; a caller that kept the returned reference would miss that
    // change.
    static const ValueDefaultPresentation standard;
    if (TSingleton<ValuePresentation>::isInitialized())
        return TSingleton<ValuePresentation>::getInstance();
    return standard;
}

// content, read as a value of presentationType, as the text a text-typed field carries.
template <class Content>
std::string formatAs(int presentationType, const Content& content)
{
    Value typed;
    typed.setType(presentationType);
    typed = content;
    std::string text;
    return presentation().fillStringFromValue(typed, text);
}

std::string formatNumber(double number)
{
    return formatAs(kTypeFloat, number);
}

// A number counts as missing when its double reads as EMPTY_NUMERIC. This is how toVariant
// recognises a value that so far carries only text.
bool holdsNumber(const Value& value)
{
    return value.getDoubleValue() != Value::EMPTY_NUMERIC;
}

// The type must be the one already set on the target, since it alone decides here between storing
// the number and storing its formatted text.
void assignNumber(Value& to, int type, double number)
{
    if (presentation().canHaveNumericRepresentation(type))
        to = number;
    else
        to = formatNumber(number);
}

}  // namespace

std::string textOf(BSTR text)
{
    return comlayer::AnsiFromBstrToNul(text);
}

// ---- dates -------------------------------------------------------------------------------

bool millisToDate(double milliseconds, DATE& date)
{
    // Returning false here leaves date untouched, and toVariant then sends an empty variant
    // instead of failing the whole message. -1.0 is treated as "no date".
    if (!std::isfinite(milliseconds) || milliseconds == -1.0)
        return false;
    infra::Time t;
    UtilityFunctions::doubleToTime(milliseconds, t);
    // tm_year counts from 1900, so 124 means 2024. A DATE covers the years 100 to 9999; testing
    // before the casts below also keeps a negative year from wrapping into a large WORD.
    const int year = t.tm_year + 1900;
    if (year < 100 || year > 9999)
        return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    // tm_mon runs from 0 to 11 but wMonth from 1 to 12, so January goes from 0 to 1.
    st.wMonth = static_cast<WORD>(t.tm_mon + 1);
    st.wDay = static_cast<WORD>(t.tm_mday);
    st.wHour = static_cast<WORD>(t.tm_hour);
    st.wMinute = static_cast<WORD>(t.tm_min);
    st.wSecond = static_cast<WORD>(t.tm_sec);
    st.wMilliseconds = static_cast<WORD>(t.milliseconds);
    return SystemTimeToVariantTime(&st, &date) != 0;
}

namespace {

SYSTEMTIME systemTimeOf(DATE date)
{
    // Incoming dates are stricter than outgoing ones: infinity, NaN or a date outside the calendar
    // range ends the conversion with E_INVALIDARG, where millisToDate merely answers false.
    SYSTEMTIME st{};
    if (!std::isfinite(date) || !VariantTimeToSystemTime(date, &st))
        throw ComFailure(E_INVALIDARG);
    return st;
}

infra::Time gmtFields(const SYSTEMTIME& st)
{
    // Undoes the offsets of millisToDate: year 2024 becomes 124 and month 1 becomes 0. Weekday and
    // day of the year are not filled in; dateToTime obtains them by normalising.
    infra::Time t;
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    t.milliseconds = st.wMilliseconds;
    return t;
}

}  // namespace

double dateToMillis(DATE date)
{
    // The DATE's fields are taken as GMT as they stand, with no shift to or from local time.
    const SYSTEMTIME st = systemTimeOf(date);
    return UtilityFunctions::timeToDouble(gmtFields(st));
}

infra::Time dateToTime(DATE date)
{
    infra::Time t = gmtFields(systemTimeOf(date));
    // Normalised as GMT: a local-time normalisation would move the fields of a time that
    // falls into the local daylight-saving gap.
    std::tm fields = t.toTm();
    fields.tm_isdst = 0;
    // The round trip through seconds also computes the weekday and day of the year, which
    // gmtFields leaves out.
    const std::time_t seconds = timegm(&fields);
    std::tm normalised{};
    gmtime_r(&seconds, &normalised);
    // time_t holds whole seconds, so the milliseconds must be saved before t is replaced and put
    // back afterwards; otherwise 12:30:15.250 would lose its 250.
    const int milliseconds = t.milliseconds;
    t = infra::Time(normalised);
    t.milliseconds = milliseconds;
    return t;
}

// ---- values ------------------------------------------------------------------------------

void toValue(IKOSComValue* from, Value& to)
{
    // Type and content are read separately, and the variant's kind need not match the type: a
    // VT_BSTR may arrive for a numeric type and a VT_R8 for a text type. Each case below handles
    // both. If a read fails, the target has already been cleared.
    to.clear();
    LONG type = 0;
    check(from->get_type(&type));
    CComVariant variant;
    check(from->get_value(&variant));
    to.setType(type);
    switch (variant.vt) {
    case VT_I2:
        assignNumber(to, type, variant.iVal);
        break;
    case VT_I4:
        // Assigned as an int instead of going through assignNumber, which would turn it into a
        // double. The text branch does pass through double, which holds every 32-bit integer
        // exactly.
        if (presentation().canHaveNumericRepresentation(type))
            to = static_cast<int>(variant.lVal);
        else
            to = formatNumber(variant.lVal);
        break;
    case VT_R4:
        // Widening keeps the float's exact value, so 0.1f arrives as about 0.100000001490116, not
        // as 0.1.
        assignNumber(to, type, static_cast<double>(variant.fltVal));
        break;
    case VT_R8:
        assignNumber(to, type, variant.dblVal);
        break;
    case VT_DATE: {
        // A text type (a timestamp kept as text, say) gets the timestamp's text: the engine
        // reads only the text of such a value.
        const double milliseconds = dateToMillis(variant.date);
        if (presentation().canHaveNumericRepresentation(type))
            to = milliseconds;
        else
            to = formatAs(kTypeTimestamp, milliseconds);
        break;
    }
    case VT_BSTR: {
        const std::string text = textOf(variant.bstrVal);
        // Only the first byte is kept, so "ABC" gives 'A'. An empty string assigns nothing and
        // leaves the value as clear and setType made it.
        if (type == kTypeChar) {
            if (!text.empty())
                to = text[0];
        } else if (presentation().canHaveNumericRepresentation(type)) {
            // "101.25" for a price is the number 101.25; a date text that does not parse
            // raises the presentation's InfraException.
            presentation().fillValueFromString(text, to, type);
        } else {
            to = text;
        }
        break;
    }
    case VT_BOOL:
        // VARIANT_TRUE is -1, but any nonzero boolVal counts as true, so a client that passes 1 is
        // understood too.
        if (presentation().canHaveNumericRepresentation(type))
            to = variant.boolVal != VARIANT_FALSE;
        else
            to = formatAs(kTypeBoolean, variant.boolVal != VARIANT_FALSE);
        break;
    default:
        // Variant kinds without a case, VT_EMPTY and VT_NULL among them, give a cleared value and
        // no error.
        to.clear();
        break;
    }
}

void toVariant(const Value& from, IKOSComValue* to)
{
    // A null source skips the whole conversion but still reaches put_type and put_value, so the
    // client sees the type with an empty variant.
    check(to->clear());
    const int type = from.getType();
    CComVariant variant;
    if (!from.isNull()) {
        // A numeric type whose value came as text is read through the presentation first.
        Value parsed;
        // Points at the source or at parsed, which is declared outside the switch so that it
        // outlives the pointer's use. The source itself is never changed.
        const Value* value = &from;
        const ComForm form = comFormOf(type);
        // Empty and Text need no number, so they are not parsed. A price held only as "101.25",
        // for example, is parsed here, before getDoubleValue is asked for it.
        if (form != ComForm::Empty && form != ComForm::Text && !holdsNumber(from)) {
            presentation().fillValueFromString(from.getStringValue(), parsed, type);
            value = &parsed;
        }
        switch (form) {
        case ComForm::Empty:
            break;
        case ComForm::Integer: {
            const std::int64_t number = value->getLongValue();
            // VT_I4 ends at 2147483647. For type 10 a larger number such as 3000000000 travels as
            // a VT_R8 instead; the other integer types keep the low 32 bits, so 4294967297 becomes
            // 1.
            if (type == kTypeLong && (number < std::numeric_limits<LONG>::min() ||
                                      number > std::numeric_limits<LONG>::max())) {
                variant.vt = VT_R8;
                variant.dblVal = value->getDoubleValue();
            } else {
                variant.vt = VT_I4;
                variant.lVal = static_cast<LONG>(static_cast<std::uint32_t>(number));
            }
            break;
        }
        case ComForm::Double:
            variant.vt = VT_R8;
            variant.dblVal = value->getDoubleValue();
            break;
        case ComForm::Text: {
            // Text that is present wins over a number; the number is formatted only when the
            // string is empty.
            const std::string text = holdsNumber(*value) && value->getStringValue().empty()
                                         ? formatNumber(value->getDoubleValue())
                                         : value->getStringValue();
            variant.vt = VT_BSTR;
            // The variant owns the new BSTR and frees it when it goes out of scope, also when a
            // later check throws.
            variant.bstrVal = comlayer::BstrFromAnsi(text);
            if (variant.bstrVal == nullptr)
                throw ComFailure(E_OUTOFMEMORY);
            break;
        }
        case ComForm::Date:
            // The date goes straight into the variant, but the kind is set only on success. A date
            // that cannot be expressed therefore stays VT_EMPTY.
            if (millisToDate(value->getDoubleValue(), variant.date))
                variant.vt = VT_DATE;
            break;
        case ComForm::Boolean:
            variant.vt = VT_BOOL;
            variant.boolVal = value->getBoolValue() ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case ComForm::Character: {
            variant.vt = VT_BSTR;
            // COM has no narrow character kind in use here, so the character travels as a
            // one-character string, which toValue reads back through text[0].
            variant.bstrVal = comlayer::BstrFromAnsi(std::string(1, value->getCharValue()));
            if (variant.bstrVal == nullptr)
                throw ComFailure(E_OUTOFMEMORY);
            break;
        }
        }
    }
    // Written last, so a conversion that throws above leaves the COM value cleared and not half
    // filled.
    check(to->put_type(type));
    check(to->put_value(variant));
}

// ---- fields and groups -------------------------------------------------------------------

void toKOSField(IKOSComField* from, KOSField& to)
{
    // The field and its value each carry a type. The field's goes to setType here, while toValue
    // converts by the value's own. A field without a value object keeps whatever value the target
    // had.
    LONG tag = 0;
    LONG type = 0;
    check(from->get_tag(&tag));
    check(from->get_type(&type));
    to.setTag(tag);
    to.setType(type);
    CComPtr<IKOSComValue> comValue;
    check(from->get_value(&comValue));
    if (comValue != nullptr) {
        Value value;
        toValue(comValue, value);
        to.setValue(value);
    }
}

void toComField(const KOSField& from, IKOSComField* to)
{
    check(to->put_tag(from.getTag()));
    check(to->put_type(from.getType()));
    // Created even when the engine's value is null, so the COM field is given a value object in
    // every case.
    CComPtr<IKOSComValue> value = newObject<IKOSComValue>(CLSID_KOSComValue);
    toVariant(from.getValue(), value);
    check(to->put_value(value));
}

void toKOSFieldGroup(IKOSComFieldGroup* from, KOSFieldGroup& to)
{
    // Calls itself for each nested group, so the nesting must be finite: a group reachable from
    // itself would never end.
    to.clear();
    LONG groupTag = 0;
    check(from->get_groupTag(&groupTag));
    to.setGroupTag(groupTag);
    CComPtr<IKOSComFieldIterator> fields;
    CComPtr<IKOSComFieldGroupIterator> groups;
    check(from->get_fieldIterator(&fields));
    check(from->get_allGroupIterator(&groups));
    forEach<IKOSComFieldGroup>(groups.p, [&](IKOSComFieldGroup* nested) {
        if (nested != nullptr) {
            // The tag 0 is only provisional, as the recursive call sets the real one. The group is
            // attached after it is filled, so a failure inside it leaves no partial child in the
            // parent.
            counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(0));
            toKOSFieldGroup(nested, *group);
            to.addGroup(group);
        }
        return true;
    });
    forEach<IKOSComField>(fields.p, [&](IKOSComField* comField) {
        if (comField != nullptr) {
            counted_ptr<KOSField> field(new KOSField);
            toKOSField(comField, *field);
            to.addField(field);
        }
        return true;
    });
}

void toComFieldGroup(const KOSFieldGroup& from, IKOSComFieldGroup* to)
{
    check(to->clear());
    check(to->put_groupTag(from.getGroupTag()));
    const counted_ptr<KOSFieldGroup::FieldIterator> fields = from.fieldIterator();
    // The iterator itself may be null, so isNull must be tested before hasNext; a null one counts
    // as no fields. The groups below follow the same rule.
    for (; !fields.isNull() && fields->hasNext(); fields->toNext()) {
        CComPtr<IKOSComField> field = newObject<IKOSComField>(CLSID_KOSComField);
        toComField(*fields->current(), field);
        check(to->addField(field));
    }
    const counted_ptr<KOSFieldGroup::GroupIterator> groups = from.groupIterator();
    for (; !groups.isNull() && groups->hasNext(); groups->toNext()) {
        CComPtr<IKOSComFieldGroup> group = newObject<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
        toComFieldGroup(*groups->current(), group);
        check(to->addGroup(group));
    }
}

// ---- tickets, messages, vectors ----------------------------------------------------------

UserTicket toUserTicket(IKOSComUserTicket* from)
{
    CComBSTR userId;
    CComBSTR sessionId;
    check(from->get_userId(&userId));
    check(from->get_sessionId(&sessionId));
    return UserTicket(textOf(userId), textOf(sessionId));
}

void toKOSMessage(IKOSComMessage* from, KOSMessage& to)
{
    CComPtr<IKOSComFieldGroup> body;
    check(from->get_fieldGroup(&body));
    // Without a body the target message is left as it was, not emptied.
    if (body == nullptr)
        return;
    counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(0));
    toKOSFieldGroup(body, *group);
    // Set last, so if converting the body throws, the message still has its previous group.
    to.setFieldGroup(group);
}

void toComMessage(const KOSMessage& from, IKOSComMessage* to)
{
    const counted_ptr<KOSFieldGroup> body = from.getFieldGroup();
    if (body.isNull())
        return;
    // The client gets a newly built group, so changing it does not touch the engine's message.
    CComPtr<IKOSComFieldGroup> group = newObject<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
    toComFieldGroup(*body, group);
    check(to->put_fieldGroup(group));
}

void toKOSMessageVector(IKOSComMessageVector* from, IKOSEngine::MessageVector& to)
{
    to.clear();
    LONG size = 0;
    check(from->get_size(&size));
    for (LONG index = 0; index < size; ++index) {
        CComPtr<IKOSComMessage> element;
        check(from->get(index, &element));
        // Null elements are dropped, so later positions move up: A, null, B becomes A, B.
        if (element == nullptr)
            continue;
        counted_ptr<KOSMessage> message(new KOSMessage);
        toKOSMessage(element, *message);
        to.push_back(message);
    }
}

void toComMessageVector(const IKOSEngine::MessageVector& from, IKOSComMessageVector* to)
{
    check(to->clear());
    for (const counted_ptr<KOSMessage>& message : from) {
        CComPtr<IKOSComMessage> element = newObject<IKOSComMessage>(CLSID_KOSComMessage);
        // Here a null message becomes an empty COM message, so that positions and size match the
        // engine's vector, unlike in toKOSMessageVector.
        if (!message.isNull())
            toComMessage(*message, element);
        check(to->add(element));
    }
}

void toMessageIdList(IKOSComMessageIdVector* from, std::vector<int>& to)
{
    to.clear();
    LONG size = 0;
    check(from->get_size(&size));
    // A negative size is clamped first, because as a size_t -1 would be a huge number and reserve
    // would throw. The loop then runs zero times.
    to.reserve(static_cast<std::size_t>(std::max<LONG>(size, 0)));
    for (LONG index = 0; index < size; ++index) {
        LONG id = 0;
        check(from->get(index, &id));
        to.push_back(id);
    }
}

// ---- objects -----------------------------------------------------------------------------

namespace {

template <class T>
HRESULT createAs(REFIID iid, void** object)
{
    // The null outer object means that nothing is aggregated.
    return T::_CreatorClass::CreateInstance(nullptr, iid, object);
}

}  // namespace

// Creates the server's own classes directly from their ATL creators, without asking the COM
// runtime for a class factory. A class added to the server needs its line here too, or callers get
// CLASS_E_CLASSNOTAVAILABLE and a null pointer.
HRESULT createObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_KOSComValue) return createAs<CKOSComValue>(iid, object);
    if (clsid == CLSID_KOSComField) return createAs<CKOSComField>(iid, object);
    if (clsid == CLSID_KOSComFieldGroup) return createAs<CKOSComFieldGroup>(iid, object);
    if (clsid == CLSID_KOSComFieldIterator) return createAs<CKOSComFieldIterator>(iid, object);
    if (clsid == CLSID_KOSComFieldGroupIterator)
        return createAs<CKOSComFieldGroupIterator>(iid, object);
    if (clsid == CLSID_KOSComMessage) return createAs<CKOSComMessage>(iid, object);
    if (clsid == CLSID_KOSComEvent) return createAs<CKOSComEvent>(iid, object);
    if (clsid == CLSID_KOSComUserTicket) return createAs<CKOSComUserTicket>(iid, object);
    if (clsid == CLSID_KOSComMessageVector) return createAs<CKOSComMessageVector>(iid, object);
    if (clsid == CLSID_KOSComMessageIdVector) return createAs<CKOSComMessageIdVector>(iid, object);
    if (clsid == CLSID_KOSComEngineProxy) return createAs<CKOSComEngineProxy>(iid, object);
    if (clsid == CLSID_KOSComEventSupplier) return createAs<CKOSComEventSupplier>(iid, object);
    if (clsid == CLSID_KOSComGuaranteedEventSupplier)
        return createAs<CKOSComGuaranteedEventSupplier>(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace autoproxy
