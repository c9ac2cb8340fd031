// Conversions between the server's COM objects and the engine API's values, fields, field
// groups, messages, tickets and times.
//
// They report nothing themselves: a failing HRESULT of a call on a COM object is raised as
// ComFailure (ErrorReports.h), and a text that does not parse for its FIX type as the
// presentation's InfraException, for the member that asked for the conversion to report.
// COM objects they make (fields, values, groups, messages) are new objects of this server,
// made in the calling thread's apartment.
#pragma once

#include "autoproxy/AutoproxyApi.h"
#include "autoproxy/AutoproxyInterfaces.h"

#include "fixapi/IKOSEngine.h"
#include "fixapi/KOSFieldGroup.h"
#include "fixapi/KOSMessage.h"
#include "infra/Time.h"
#include "infra/UserTicket.h"
#include "infra/Value.h"

#include <string>
#include <vector>

namespace autoproxy {

// ---- texts -------------------------------------------------------------------------------

// The BSTR's characters up to its first NUL as native text; a null BSTR is the empty text.
AUTOPROXY_API std::string textOf(BSTR text);

// ---- dates -------------------------------------------------------------------------------

// Milliseconds since 1970-01-01 00:00:00 GMT to an OLE Automation date, whole seconds (the
// milliseconds are dropped). False when the time is outside the years 100 to 9999.
AUTOPROXY_API bool millisToDate(double milliseconds, DATE& date);
// An OLE Automation date, read as GMT calendar fields, to milliseconds since 1970 GMT.
// ComFailure(E_INVALIDARG) outside the range of dates.
AUTOPROXY_API double dateToMillis(DATE date);
// An OLE Automation date to the engine's broken-down time (GMT fields, normalised in UTC so
// that no local daylight-saving rule moves them). ComFailure(E_INVALIDARG) out of range.
AUTOPROXY_API infra::Time dateToTime(DATE date);

// ---- values, fields, field groups --------------------------------------------------------

// COM value to engine value.
AUTOPROXY_API void toValue(IKOSComValue* from, Value& to);
// Engine value to COM value (the value is cleared first).
AUTOPROXY_API void toVariant(const Value& from, IKOSComValue* to);
AUTOPROXY_API void toKOSField(IKOSComField* from, KOSField& to);
AUTOPROXY_API void toComField(const KOSField& from, IKOSComField* to);
// Fills an existing engine group (cleared first), nested groups included.
AUTOPROXY_API void toKOSFieldGroup(IKOSComFieldGroup* from, KOSFieldGroup& to);
// Fills an existing COM group (cleared first; its groupTag becomes the engine group's).
AUTOPROXY_API void toComFieldGroup(const KOSFieldGroup& from, IKOSComFieldGroup* to);

// ---- tickets, messages, vectors ----------------------------------------------------------

AUTOPROXY_API UserTicket toUserTicket(IKOSComUserTicket* from);
// A COM message without a field group leaves the engine message without a body.
AUTOPROXY_API void toKOSMessage(IKOSComMessage* from, KOSMessage& to);
// An engine message without a body leaves the COM message's fieldGroup null.
AUTOPROXY_API void toComMessage(const KOSMessage& from, IKOSComMessage* to);
// Null elements are skipped.
AUTOPROXY_API void toKOSMessageVector(IKOSComMessageVector* from, IKOSEngine::MessageVector& to);
AUTOPROXY_API void toComMessageVector(const IKOSEngine::MessageVector& from,
                                      IKOSComMessageVector* to);
AUTOPROXY_API void toMessageIdList(IKOSComMessageIdVector* from, std::vector<int>& to);

// ---- objects -----------------------------------------------------------------------------

// A new object of one of the server's thirteen classes, made directly (no registry needed),
// with one reference for the caller.
AUTOPROXY_API HRESULT createObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace autoproxy
