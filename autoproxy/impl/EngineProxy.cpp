/*
 * Answers the engine proxy control's COM calls by converting their arguments and handing them to
 * the process-wide KOSEngineProxy. The connection, sending and retrieval members go through
 * forward, which builds a Caller, runs the member's lambda and answers S_OK; the retrievals add a
 * layer that turns the engine's vector into a COM one. The forwarding members need an engine, so
 * initialize has to come first. Start, stop and the state query share moduleStateLock, while
 * forwarded calls run without it and rely on the Caller's hold on the engine.
 */
#include "Classes.h"
#include "EngineCaller.h"
#include "ObjectCreation.h"

#include "autoproxy/ComConversions.h"
#include "autoproxy/ErrorReports.h"

#include "fixapi/KOSEngineProxy.h"
#include "infra/Url.h"

#include <mutex>

namespace autoproxy {

using ATL::CComPtr;

// One mutex for the whole module. As a function-local static it is built on the first call, and
// the language makes that construction thread-safe, so callers do not depend on the order in which
// source files are initialised.
std::recursive_mutex& moduleStateLock()
{
    // Recursive: a gateway may call back into the server on the thread that starts or stops it.
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// Clients get this text as the error description, through reportText, when isDate refuses an
// argument.
constexpr std::string_view kNotADate = "Type mismatch: expected VARIANT object with Data type.";

// "tao" and "java" addresses go to the proxy as they are; anything else (a stringified object
// reference "IOR:...", "corbaloc:...", "TAO:...") is handed whole to the "tao" gateway.
Url engineAddress(const std::string& text)
{
    const Url parsed(text);  // WrongConfigurationException without a protocol
    const std::string& protocol = parsed.getProtocol();
    if (protocol == "tao" || protocol == "java")
        return parsed;
    // The protocol is part of an object reference, not a prefix to strip: "IOR:00ab" becomes a
    // "tao" Url that still carries "IOR:00ab".
    if (protocol == "IOR")
        return Url("tao", parsed.toString());
    // The added "tao" only picks the gateway: "corbaloc:host:1234/Name" travels on unchanged as
    // the address within it. The comparisons above are case-sensitive, which is why "TAO:..." ends
    // here and not at the first test.
    return Url("tao", text);
}

// Ties reportingCall to this control's CLSID, so that a failure inside the body is reported as
// coming from the engine proxy class. Whatever may throw belongs inside the body.
template <class Body>
HRESULT engineCall(Body&& body)
{
    return reportingCall(CLSID_KOSComEngineProxy, std::forward<Body>(body));
}

// The common road of the engine-forwarding members: the ticket and connection name must be
// there; body(caller) converts the rest, calls the engine and answers S_OK.
template <class Body>
HRESULT forward(IKOSComUserTicket* userTicket, BSTR* connectionName, Body&& body)
{
    // Checked before the Caller is built, since its constructor dereferences connectionName. Only
    // the pointer to the BSTR is tested here, not the BSTR itself.
    if (userTicket == nullptr || connectionName == nullptr)
        return E_POINTER;
    return engineCall([&] {
        // Built inside engineCall so that a ticket that cannot be converted, or an engine that is
        // not there, becomes an error report and not an exception crossing the COM boundary. It
        // lives until the body returns, which keeps the ticket and the engine alive even if
        // another apartment calls uninitialize meanwhile.
        const Caller caller(userTicket, connectionName);
        body(caller);
        return S_OK;
    });
}

// The road of the retrieval members: retrieve(caller, found) converts the rest and fills the
// engine's vector, which becomes a new COM message vector handed to the caller.
template <class Retrieve>
HRESULT retrieval(IKOSComUserTicket* userTicket, BSTR* connectionName,
                  IKOSComMessageVector** messages, Retrieve&& retrieve)
{
    // The members test their own arguments before they come here, so a wrong date type or a
    // missing filter is answered ahead of a missing messages pointer.
    if (messages == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        // Created before the engine is asked: if the COM vector cannot be made, no retrieval is
        // started.
        CComPtr<IKOSComMessageVector> result =
            newObject<IKOSComMessageVector>(CLSID_KOSComMessageVector);
        IKOSEngine::MessageVector found;
        retrieve(caller, found);
        // The client's pointer is written only after the conversion has succeeded. If any earlier
        // step throws, *messages keeps its old value and the CComPtr releases the unfinished
        // vector; on success Detach passes its one reference to the caller, who must release it.
        toComMessageVector(found, result);
        *messages = result.Detach();
    });
}

// Copies a client's COM message into a new KOSMessage, so the engine works on an object of its own
// and not on one from the client's apartment. The reference in held keeps the source alive during
// the conversion, and the counted_ptr frees the copy if the conversion throws.
counted_ptr<KOSMessage> engineMessage(IKOSComMessage* message)
{
    CComPtr<IKOSComMessage> held(message);
    counted_ptr<KOSMessage> converted(new KOSMessage);
    toKOSMessage(held, *converted);
    return converted;
}

// The vector counterpart of engineMessage, used by the two members that take several messages. The
// whole vector is converted before the engine is called, so a failing conversion means that none
// of the messages is sent or posted.
IKOSEngine::MessageVector engineMessages(IKOSComMessageVector* messages)
{
    CComPtr<IKOSComMessageVector> held(messages);
    IKOSEngine::MessageVector converted;
    toKOSMessageVector(held, converted);
    return converted;
}

// Tests for exactly VT_DATE and coerces nothing: a date written as a string (VT_BSTR) or passed by
// reference (VT_BYREF | VT_DATE) is refused. Only after this test may the callers read the
// VARIANT's date member, because the union holds something else for other types.
bool isDate(const VARIANT& v)
{
    return v.vt == VT_DATE;
}

}  // namespace

// ---- start and stop ----------------------------------------------------------------------

HRESULT CKOSComEngineProxy::initialize()
{
    return engineCall([&] {
        // The address is worked out before the lock is taken, so a malformed one fails without
        // waiting for another apartment's start or stop.
        const Url address = engineAddress(textOf(engineIOR_));
        std::lock_guard<std::recursive_mutex> guard(moduleStateLock());
        KOSEngineProxy::initialize(address);
        return S_OK;
    });
}

HRESULT CKOSComEngineProxy::uninitialize()
{
    return engineCall([&] {
        // The same lock as in initialize, so a stop waits for a start in progress and the other
        // way round. Forwarded calls do not take it; those already under way keep their engine
        // object through their Caller.
        std::lock_guard<std::recursive_mutex> guard(moduleStateLock());
        KOSEngineProxy::uninitialize();
        return S_OK;
    });
}

HRESULT CKOSComEngineProxy::get_isInitialized(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    // Waits for a running start or stop, so the answer describes a settled state. It can be out of
    // date as soon as the lock is released, so a forwarded call may still find no engine after a
    // 1.
    std::lock_guard<std::recursive_mutex> guard(moduleStateLock());
    *pVal = KOSEngineProxy::isInitialized() ? 1 : 0;
    return S_OK;
}

// ---- connections -------------------------------------------------------------------------

HRESULT CKOSComEngineProxy::connect(IKOSComUserTicket* userTicket, BSTR* connectionName)
{
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        caller.engine->connect(caller.ticket, caller.connection);
    });
}

HRESULT CKOSComEngineProxy::advancedConnect(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                            IKOSComFieldGroup* extraFields)
{
    if (extraFields == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        CComPtr<IKOSComFieldGroup> held(extraFields);
        // The engine receives a field group of its own, filled from the client's, and counted so
        // that it is freed if the conversion throws.
        counted_ptr<KOSFieldGroup> fields(new KOSFieldGroup(0));
        toKOSFieldGroup(held, *fields);
        caller.engine->connect(caller.ticket, caller.connection, fields);
    });
}

HRESULT CKOSComEngineProxy::disconnect(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                       BSTR* logoutText)
{
    if (logoutText == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const std::string text = textOf(*logoutText);
        caller.engine->disconnect(caller.ticket, caller.connection, text);
    });
}

HRESULT CKOSComEngineProxy::isConnected(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                        LONG* retVal)
{
    if (retVal == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        // The answer goes into a local first, so *retVal is written only when the engine has
        // replied; after a failed call it holds what the client left there. A successful call that
        // answers 0 means not connected, which is different from a failed HRESULT.
        const bool connected =
            caller.engine->isConnected(caller.ticket, caller.connection);
        *retVal = connected ? 1 : 0;
    });
}

HRESULT CKOSComEngineProxy::pingConnection(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                           LONG timeOut, LONG* retVal)
{
    if (retVal == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        // The time-out is passed to the engine as it came, without a range check here. An
        // unanswered ping is a successful call with *retVal 0.
        const bool answered =
            caller.engine->pingConnection(caller.ticket, caller.connection, timeOut);
        *retVal = answered ? 1 : 0;
    });
}

HRESULT CKOSComEngineProxy::resetConnection(IKOSComUserTicket* userTicket, BSTR* connectionName)
{
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        caller.engine->resetConnection(caller.ticket, caller.connection);
    });
}

// ---- sending and posting -----------------------------------------------------------------

HRESULT CKOSComEngineProxy::sendMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                        IKOSComMessage* message)
{
    if (message == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const counted_ptr<KOSMessage> converted = engineMessage(message);
        caller.engine->sendMessage(caller.ticket, caller.connection, converted);
    });
}

HRESULT CKOSComEngineProxy::sendFixMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                           BSTR* message)
{
    if (message == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const std::string text = textOf(*message);
        // Picks the engine's text overload: the string goes over as it is, and no KOSMessage is
        // built from it on this side.
        caller.engine->sendMessage(caller.ticket, caller.connection, text);
    });
}

HRESULT CKOSComEngineProxy::sendMultipleMessages(IKOSComUserTicket* userTicket,
                                                 BSTR* connectionName,
                                                 IKOSComMessageVector* messages)
{
    // A missing vector is answered with E_FAIL here and in postMultipleInternalMessages, whereas a
    // missing single message gives E_POINTER. Clients that compare the codes see the difference.
    if (messages == nullptr)
        return E_FAIL;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const IKOSEngine::MessageVector converted = engineMessages(messages);
        caller.engine->sendMultipleMessages(caller.ticket, caller.connection,
                                                           converted);
    });
}

HRESULT CKOSComEngineProxy::sendAdminMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                             IKOSComMessage* message)
{
    if (message == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const counted_ptr<KOSMessage> converted = engineMessage(message);
        caller.engine->sendAdminMessage(caller.ticket, caller.connection,
                                                       converted);
    });
}

HRESULT CKOSComEngineProxy::sendFixAdminMessage(IKOSComUserTicket* userTicket,
                                                BSTR* connectionName, BSTR* message)
{
    if (message == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const std::string text = textOf(*message);
        caller.engine->sendAdminMessage(caller.ticket, caller.connection, text);
    });
}

HRESULT CKOSComEngineProxy::postInternalMessage(IKOSComUserTicket* userTicket,
                                                BSTR* connectionName, IKOSComMessage* message)
{
    if (message == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const counted_ptr<KOSMessage> converted = engineMessage(message);
        caller.engine->postInternalMessage(caller.ticket, caller.connection,
                                                          converted);
    });
}

HRESULT CKOSComEngineProxy::postInternalFixMessage(IKOSComUserTicket* userTicket,
                                                   BSTR* connectionName, BSTR* message)
{
    if (message == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const std::string text = textOf(*message);
        caller.engine->postInternalMessage(caller.ticket, caller.connection, text);
    });
}

HRESULT CKOSComEngineProxy::postMultipleInternalMessages(IKOSComUserTicket* userTicket,
                                                         BSTR* connectionName,
                                                         IKOSComMessageVector* messages)
{
    if (messages == nullptr)
        return E_FAIL;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        const IKOSEngine::MessageVector converted = engineMessages(messages);
        caller.engine->postMultipleInternalMessages(caller.ticket,
                                                                   caller.connection, converted);
    });
}

HRESULT CKOSComEngineProxy::resendMessages(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                           VARIANT startingTime, VARIANT endingTime, BSTR* filter)
{
    // Both types are tested before any pointer, so a string as startingTime gives the mismatch
    // text even when filter is null as well.
    if (!isDate(startingTime) || !isDate(endingTime))
        return reportText(CLSID_KOSComEngineProxy, kNotADate);
    if (filter == nullptr)
        return E_POINTER;
    return forward(userTicket, connectionName, [&](const Caller& caller) {
        // The order of the two times is not checked here; the engine gets them as the client gave
        // them.
        const infra::Time start = dateToTime(startingTime.date);
        const infra::Time end = dateToTime(endingTime.date);
        const std::string text = textOf(*filter);
        caller.engine->resendMessages(caller.ticket, caller.connection, start, end,
                                                     text);
    });
}

// ---- retrievals --------------------------------------------------------------------------

HRESULT CKOSComEngineProxy::retrieveMessagesByDateRange(
    IKOSComUserTicket* userTicket, BSTR* connectionName, LONG sentReceivedFlag,
    VARIANT startingTime, VARIANT endingTime, BSTR* filter, LONG convertToPublishFormat,
    IKOSComMessageVector** messages)
{
    if (!isDate(startingTime) || !isDate(endingTime))
        return reportText(CLSID_KOSComEngineProxy, kNotADate);
    if (filter == nullptr)
        return E_POINTER;
    return retrieval(userTicket, connectionName, messages,
                     [&](const Caller& caller, IKOSEngine::MessageVector& found) {
        const infra::Time start = dateToTime(startingTime.date);
        const infra::Time end = dateToTime(endingTime.date);
        const std::string text = textOf(*filter);
        // The publish flag counts as set for any value but 0, so both 1 and an automation client's
        // True (-1) turn it on. The other retrievals that take this flag treat it alike.
        // sentReceivedFlag is passed through as a plain number.
        caller.engine->retrieveMessagesByDateRange(
            caller.ticket, caller.connection, found, sentReceivedFlag, start, end, text,
            convertToPublishFormat != 0);
    });
}

HRESULT CKOSComEngineProxy::retrieveMessagesByIdRange(
    IKOSComUserTicket* userTicket, BSTR* connectionName, LONG sentReceivedFlag,
    LONG lowerBoundMessageId, LONG upperBoundMessageId, BSTR* filter, LONG convertToPublishFormat,
    IKOSComMessageVector** messages)
{
    if (filter == nullptr)
        return E_POINTER;
    return retrieval(userTicket, connectionName, messages,
                     [&](const Caller& caller, IKOSEngine::MessageVector& found) {
        const std::string text = textOf(*filter);
        // Both bounds go to the engine as given; how they are interpreted, and whether the lower
        // may exceed the upper, is left to it.
        caller.engine->retrieveMessagesByIdRange(
            caller.ticket, caller.connection, found, sentReceivedFlag, lowerBoundMessageId,
            upperBoundMessageId, text, convertToPublishFormat != 0);
    });
}

HRESULT CKOSComEngineProxy::retrieveMessagesByIdSet(
    IKOSComUserTicket* userTicket, BSTR* connectionName, LONG sentReceivedFlag,
    IKOSComMessageIdVector* messageIds, BSTR* filter, LONG convertToPublishFormat,
    IKOSComMessageVector** messages)
{
    if (messageIds == nullptr || filter == nullptr)
        return E_POINTER;
    return retrieval(userTicket, connectionName, messages,
                     [&](const Caller& caller, IKOSEngine::MessageVector& found) {
        CComPtr<IKOSComMessageIdVector> held(messageIds);
        std::vector<int> ids;
        // Copies the ids out of the client's object before the engine call, so the engine sees a
        // plain list and does not call back into the client's apartment for them.
        toMessageIdList(held, ids);
        const std::string text = textOf(*filter);
        caller.engine->retrieveMessagesByIdSet(
            caller.ticket, caller.connection, found, sentReceivedFlag, ids, text,
            convertToPublishFormat != 0);
    });
}

HRESULT CKOSComEngineProxy::retrieveMessagesByQuery(
    IKOSComUserTicket* userTicket, BSTR* connectionName, LONG sentReceivedFlag, BSTR* logQuery,
    BSTR* filter, LONG convertToPublishFormat, IKOSComMessageVector** messages)
{
    if (logQuery == nullptr || filter == nullptr)
        return E_POINTER;
    return retrieval(userTicket, connectionName, messages,
                     [&](const Caller& caller, IKOSEngine::MessageVector& found) {
        const std::string query = textOf(*logQuery);
        const std::string text = textOf(*filter);
        caller.engine->retrieveMessagesByQuery(
            caller.ticket, caller.connection, found, sentReceivedFlag, query, text,
            convertToPublishFormat != 0);
    });
}

HRESULT CKOSComEngineProxy::retrieveMessagesForResend(
    IKOSComUserTicket* userTicket, BSTR* connectionName, LONG beginSeqNum, LONG endSeqNum,
    BSTR* filter, IKOSComMessageVector** messages)
{
    if (filter == nullptr)
        return E_POINTER;
    return retrieval(userTicket, connectionName, messages,
                     [&](const Caller& caller, IKOSEngine::MessageVector& found) {
        const std::string text = textOf(*filter);
        // Takes neither a sent/received flag nor a publish flag, unlike the other retrievals; the
        // sequence numbers and the filter alone choose the messages.
        caller.engine->retrieveMessagesForResend(
            caller.ticket, caller.connection, found, beginSeqNum, endSeqNum, text);
    });
}

// ---- the address -------------------------------------------------------------------------

HRESULT CKOSComEngineProxy::get_engineIOR(BSTR* engineReference)
{
    // Gives back the stored text, not the Url that engineAddress makes of it: after "IOR:00ab" the
    // client reads no added "tao".
    return copyText(engineIOR_, engineReference);
}

HRESULT CKOSComEngineProxy::put_engineIOR(BSTR newVal)
{
    // Only stores the text. It is parsed when initialize runs, so a malformed address is accepted
    // here and reported there, and a proxy that is already running is not touched.
    return storeText(engineIOR_, newVal);
}

}  // namespace autoproxy
