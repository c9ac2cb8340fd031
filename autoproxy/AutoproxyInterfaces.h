// The interfaces and identifiers of the type library AUTOPROXYLib, for C++ clients and for
// the server's classes: thirteen dual interfaces (vtable after IDispatch's seven in DISPID
// order, a property's get before its put), the outgoing dispinterface, and the class and
// library identifiers. Every member returns HRESULT; `[in] BSTR*` parameters point to the
// caller's BSTR, which the callee reads and never frees.
#pragma once

#include "platform/com/comtypes.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

// Fixes the binary contract between COM clients and the server: identities as GUID constants, and
// calls as abstract C++ vtables with no code behind them. A client names a class by CLSID and asks
// for an interface by its kIid; the engine proxy then takes tickets, field groups, messages and
// vectors as arguments. Data nests as message, field group, field, value, and iterators walk the
// fields and groups of a group. Notifications run the other way: a supplier is told what to report
// through subscribe, and the client's own sink receives the event object. Both sides are compiled
// against these layouts, so a changed order, signature or GUID breaks existing clients without a
// compile error.
inline constexpr GUID LIBID_AUTOPROXYLib = MakeGuid("FCB5EE3F-A1DC-4A93-97DE-D2CB84215FBC");

// The class identifiers stand in the same order as the rows of kClasses, which stores them for
// registration. A client finds a class through the CLSID written to the registry, so a changed
// value needs the server registered again and clients rebuilt.
inline constexpr CLSID CLSID_KOSComEngineProxy = MakeGuid("4513F84B-6B97-4D63-A21E-108577E0EDA0");
inline constexpr CLSID CLSID_KOSComValue = MakeGuid("5790D648-FFD1-44A9-AEBE-6219DCB6CAE1");
inline constexpr CLSID CLSID_KOSComField = MakeGuid("582DED8D-4E44-4251-9B8B-03C2403729CF");
inline constexpr CLSID CLSID_KOSComFieldIterator = MakeGuid("D33B0307-F2E2-408D-9250-298C0501A172");
inline constexpr CLSID CLSID_KOSComFieldGroup = MakeGuid("D66646C2-8665-4BC9-849A-334697ACE3D8");
inline constexpr CLSID CLSID_KOSComFieldGroupIterator =
    MakeGuid("3F1B8E8A-EB06-4370-84E4-B53D5EFEBA37");
inline constexpr CLSID CLSID_KOSComMessage = MakeGuid("3467A177-3099-4FC5-9161-7CD29E460F53");
inline constexpr CLSID CLSID_KOSComEvent = MakeGuid("DAC9E7A1-D415-43C9-82E9-95D83B780EB3");
inline constexpr CLSID CLSID_KOSComUserTicket = MakeGuid("6E5D2784-FE0A-4851-A65C-3824383C7D3D");
inline constexpr CLSID CLSID_KOSComMessageVector = MakeGuid("5E6697F1-525C-4431-A3D4-648004A33F3C");
inline constexpr CLSID CLSID_KOSComMessageIdVector =
    MakeGuid("F6DB8B33-ECF9-46FC-A4EB-77A2F48C3A7C");
inline constexpr CLSID CLSID_KOSComEventSupplier = MakeGuid("53AE5120-DEF7-4624-B034-22D1286FDC47");
inline constexpr CLSID CLSID_KOSComGuaranteedEventSupplier =
    MakeGuid("B93EA371-466F-44F3-839F-1986504CC53F");

// Needed because the engine proxy comes first and its signatures already name these types.
// Pointers to incomplete types are enough for that; a caller needs the full definitions further
// down before it can call through them.
struct IKOSComUserTicket;
struct IKOSComFieldGroup;
struct IKOSComField;
struct IKOSComValue;
struct IKOSComFieldIterator;
struct IKOSComFieldGroupIterator;
struct IKOSComMessage;
struct IKOSComMessageVector;
struct IKOSComMessageIdVector;
struct IKOSComEvent;

// IDispatch fills vtable slots 0 to 6, so initialize is slot 7 and put_engineIOR, the last of 25
// methods, is slot 31. A method inserted in between would shift the later ones, and an already
// built client would call the wrong function.
struct IKOSComEngineProxy : IDispatch {
  // Names this exact set of methods and signatures. By COM's rules a published interface does not
  // change under its IID, so an altered layout calls for a new interface with a new IID. kClasses
  // reads the same constant, which keeps the class table in step.
  static constexpr IID kIid = MakeGuid("31EB7E23-B170-47D0-9AA5-72687E757FDD");
  virtual HRESULT initialize() = 0;
  virtual HRESULT uninitialize() = 0;
  // The flag is a LONG, not a VARIANT_BOOL, and nothing here fixes which value means true. Test it
  // against zero rather than comparing it with 1 or VARIANT_TRUE, which is -1; the same goes for
  // the other LONG flags.
  virtual HRESULT get_isInitialized(LONG* pVal) = 0;
  virtual HRESULT connect(IKOSComUserTicket* userTicket, BSTR* connectionName) = 0;
  // Takes the same ticket and connection name as connect plus a group of extra fields. It has its
  // own name because a dispatch interface finds members by name and cannot tell C++ overloads
  // apart.
  virtual HRESULT advancedConnect(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                  IKOSComFieldGroup* extraFields) = 0;
  virtual HRESULT disconnect(IKOSComUserTicket* userTicket, BSTR* connectionName,
                             BSTR* logoutText) = 0;
  virtual HRESULT isConnected(IKOSComUserTicket* userTicket, BSTR* connectionName,
                              LONG* retVal) = 0;
  virtual HRESULT pingConnection(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                 LONG timeOut, LONG* retVal) = 0;
  virtual HRESULT resetConnection(IKOSComUserTicket* userTicket, BSTR* connectionName) = 0;
  virtual HRESULT sendMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                              IKOSComMessage* message) = 0;
  // Takes the message as text where sendMessage takes a message object. The admin and internal
  // calls below come in the same two forms, but only sendMultipleMessages and
  // postMultipleInternalMessages accept a vector.
  virtual HRESULT sendFixMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                 BSTR* message) = 0;
  virtual HRESULT sendMultipleMessages(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                       IKOSComMessageVector* messages) = 0;
  virtual HRESULT sendAdminMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                   IKOSComMessage* message) = 0;
  virtual HRESULT sendFixAdminMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                      BSTR* message) = 0;
  virtual HRESULT postInternalMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                      IKOSComMessage* message) = 0;
  virtual HRESULT postInternalFixMessage(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                         BSTR* message) = 0;
  virtual HRESULT postMultipleInternalMessages(IKOSComUserTicket* userTicket,
                                               BSTR* connectionName,
                                               IKOSComMessageVector* messages) = 0;
  // The times are VARIANTs passed by value, so the caller keeps ownership and clears them after
  // the call. There is no out parameter, so the caller gets nothing back but the HRESULT; the
  // retrieve methods are the ones that hand over a vector.
  virtual HRESULT resendMessages(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                 VARIANT startingTime, VARIANT endingTime, BSTR* filter) = 0;
  // sentReceivedFlag takes a SEND_RECEIVED_TYPES value: 0 for sent, 1 for received, 2 for both.
  // Zero is therefore a real choice and not "unset". The vector comes back through the last
  // parameter, and by COM's rules the caller releases it.
  virtual HRESULT retrieveMessagesByDateRange(IKOSComUserTicket* userTicket,
                                              BSTR* connectionName, LONG sentReceivedFlag,
                                              VARIANT startingTime, VARIANT endingTime,
                                              BSTR* filter, LONG convertToPublishFormat,
                                              IKOSComMessageVector** messages) = 0;
  // The bounds are message ids, whose value also tells their kind under MESSAGE_ID_RANGES. For
  // example, 0 to 536870910 spans the application messages to the counterparty, and 536870911 is
  // already the first id of those from it.
  virtual HRESULT retrieveMessagesByIdRange(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                            LONG sentReceivedFlag, LONG lowerBoundMessageId,
                                            LONG upperBoundMessageId, BSTR* filter,
                                            LONG convertToPublishFormat,
                                            IKOSComMessageVector** messages) = 0;
  virtual HRESULT retrieveMessagesByIdSet(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                          LONG sentReceivedFlag,
                                          IKOSComMessageIdVector* messageIds, BSTR* filter,
                                          LONG convertToPublishFormat,
                                          IKOSComMessageVector** messages) = 0;
  virtual HRESULT retrieveMessagesByQuery(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                          LONG sentReceivedFlag, BSTR* logQuery, BSTR* filter,
                                          LONG convertToPublishFormat,
                                          IKOSComMessageVector** messages) = 0;
  // The bounds here are sequence numbers, not message ids, though both are plain LONGs and the
  // compiler will not catch a mix-up. Unlike the other retrieve methods it has neither a
  // sentReceivedFlag nor a convertToPublishFormat argument.
  virtual HRESULT retrieveMessagesForResend(IKOSComUserTicket* userTicket, BSTR* connectionName,
                                            LONG beginSeqNum, LONG endSeqNum, BSTR* filter,
                                            IKOSComMessageVector** messages) = 0;
  // A BSTR* is an output here but an input in connectionName, and the C++ type does not show the
  // difference. The caller owns the returned string and frees it with SysFreeString, whereas the
  // setter takes its BSTR by value.
  virtual HRESULT get_engineIOR(BSTR* engineReference) = 0;
  virtual HRESULT put_engineIOR(BSTR newVal) = 0;

 protected:
  // Protected, so a client cannot delete an object through an interface pointer and has to use
  // Release. It is also non-virtual on purpose: a virtual destructor would add entries to the
  // vtable and break the COM layout.
  ~IKOSComEngineProxy() = default;
};

struct IKOSComUserTicket : IDispatch {
  static constexpr IID kIid = MakeGuid("20E822FF-3E22-40C4-9E05-A52CDC959EC4");
  virtual HRESULT get_userId(BSTR* userIdentifier) = 0;
  virtual HRESULT put_userId(BSTR newVal) = 0;
  virtual HRESULT get_sessionId(BSTR* sessionIdentifier) = 0;
  virtual HRESULT put_sessionId(BSTR newVal) = 0;
  // The property has the ticket's own interface type, so one ticket can refer to another. Code
  // that follows it has to expect a further ticket behind each one.
  virtual HRESULT get_systemTicket(IKOSComUserTicket** globalUserTicket) = 0;
  virtual HRESULT put_systemTicket(IKOSComUserTicket* newVal) = 0;

 protected:
  ~IKOSComUserTicket() = default;
};

struct IKOSComFieldGroup : IDispatch {
  static constexpr IID kIid = MakeGuid("9C8E8B17-3030-4B6B-866C-1290BE26347C");
  virtual HRESULT get_groupTag(LONG* repGroupTag) = 0;
  virtual HRESULT put_groupTag(LONG newVal) = 0;
  // The field brings its own tag, while setFieldValue takes the tag and a bare value separately.
  virtual HRESULT addField(IKOSComField* field) = 0;
  virtual HRESULT setFieldValue(LONG fieldTag, IKOSComValue* fieldValue) = 0;
  virtual HRESULT removeField(LONG fieldTag) = 0;
  virtual HRESULT get_fieldIterator(IKOSComFieldIterator** itarator) = 0;
  virtual HRESULT getField(LONG fieldTag, IKOSComField** field) = 0;
  virtual HRESULT isFieldPresent(LONG fieldTag, LONG* retVal) = 0;
  virtual HRESULT noFields(LONG* retVal) = 0;
  // No tag is passed, so it has to travel in the group's own groupTag; set that before adding the
  // group.
  virtual HRESULT addGroup(IKOSComFieldGroup* repGroup) = 0;
  virtual HRESULT groupCount(LONG groupTag, LONG* count) = 0;
  // A repeating group can occur several times under one tag, so it takes both tag and index to
  // name one occurrence. groupCount gives the number of occurrences for a tag.
  virtual HRESULT getGroup(LONG repGroupTag, LONG repGroupIdx, IKOSComFieldGroup** repGroup) = 0;
  virtual HRESULT get_allGroupIterator(IKOSComFieldGroupIterator** itarator) = 0;
  virtual HRESULT groupIterator(LONG repGroupTag, IKOSComFieldGroupIterator** iterator) = 0;
  virtual HRESULT isGroupPresent(LONG repGroupTag, LONG* retVal) = 0;
  virtual HRESULT noGroups(LONG* retVal) = 0;
  virtual HRESULT removeGroup(LONG repGroupTag, LONG repGroupIdx) = 0;
  virtual HRESULT get_empty(LONG* pVal) = 0;
  virtual HRESULT clear() = 0;

 protected:
  ~IKOSComFieldGroup() = default;
};

struct IKOSComField : IDispatch {
  static constexpr IID kIid = MakeGuid("F2E7F632-99BD-4B16-AE13-E97CFB972C82");
  virtual HRESULT get_type(LONG* fieldType) = 0;
  virtual HRESULT put_type(LONG newVal) = 0;
  virtual HRESULT get_tag(LONG* fieldTag) = 0;
  virtual HRESULT put_tag(LONG newVal) = 0;
  virtual HRESULT get_value(IKOSComValue** fieldValue) = 0;
  virtual HRESULT put_value(IKOSComValue* newVal) = 0;

 protected:
  ~IKOSComField() = default;
};

struct IKOSComValue : IDispatch {
  static constexpr IID kIid = MakeGuid("154920F9-D628-4CC1-8E15-21DEFADE3E15");
  virtual HRESULT get_type(LONG* dataType) = 0;
  virtual HRESULT put_type(LONG newVal) = 0;
  // The result is an output VARIANT: pass an empty one, since old contents may be overwritten
  // without being freed, and clear it with VariantClear afterwards. The type property is a
  // separate VALUE_TYPES code, not the VARTYPE inside the VARIANT.
  virtual HRESULT get_value(VARIANT* val) = 0;
  virtual HRESULT put_value(VARIANT newVal) = 0;
  virtual HRESULT clear() = 0;
  virtual HRESULT isNull(LONG* retVal) = 0;

 protected:
  ~IKOSComValue() = default;
};

struct IKOSComFieldIterator : IDispatch {
  static constexpr IID kIid = MakeGuid("D11555D2-5D0A-4488-A8CE-FFA855FF3787");
  virtual HRESULT get_hasNext(LONG* pVal) = 0;
  virtual HRESULT get_current(IKOSComField** field) = 0;
  // Hands back no element, so a loop tests hasNext, reads current and then calls this to move on;
  // leaving it out would keep the loop on the same field.
  virtual HRESULT toNext() = 0;

 protected:
  ~IKOSComFieldIterator() = default;
};

struct IKOSComFieldGroupIterator : IDispatch {
  static constexpr IID kIid = MakeGuid("9AD836BE-9BAC-407F-B42F-3031A8559622");
  virtual HRESULT get_hasNext(LONG* pVal) = 0;
  virtual HRESULT get_current(IKOSComFieldGroup** repGroup) = 0;
  virtual HRESULT toNext() = 0;

 protected:
  ~IKOSComFieldGroupIterator() = default;
};

struct IKOSComMessage : IDispatch {
  static constexpr IID kIid = MakeGuid("F2A9A426-0CD1-4AA0-84A6-024FDD88EBA7");
  // Success does not imply a body: toComMessage leaves the group null for an engine message
  // without one, so test the pointer as well as the HRESULT.
  virtual HRESULT get_fieldGroup(IKOSComFieldGroup** fields) = 0;
  virtual HRESULT put_fieldGroup(IKOSComFieldGroup* newVal) = 0;

 protected:
  ~IKOSComMessage() = default;
};

struct IKOSComMessageVector : IDispatch {
  static constexpr IID kIid = MakeGuid("B265FEBF-4024-4B4C-B8D4-2662C8EE837F");
  virtual HRESULT add(IKOSComMessage* message) = 0;
  virtual HRESULT set(LONG idx, IKOSComMessage* message) = 0;
  virtual HRESULT get(LONG idx, IKOSComMessage** message) = 0;
  virtual HRESULT get_size(LONG* vectorSize) = 0;
  virtual HRESULT remove(LONG messageIdx) = 0;
  virtual HRESULT clear() = 0;

 protected:
  ~IKOSComMessageVector() = default;
};

// Its method order differs from that of IKOSComMessageVector, although the names match: slot 8 is
// get here but set there, and get_size is slot 11 here but slot 10 there. Code for one cannot be
// reused on the other by casting the pointer.
struct IKOSComMessageIdVector : IDispatch {
  static constexpr IID kIid = MakeGuid("6FB5B1C0-74B3-4EC3-BA33-443D8CE085CC");
  virtual HRESULT add(LONG messageId) = 0;
  virtual HRESULT get(LONG idx, LONG* messageId) = 0;
  virtual HRESULT remove(LONG idx) = 0;
  virtual HRESULT set(LONG idx, LONG messageId) = 0;
  virtual HRESULT get_size(LONG* vectorSize) = 0;
  virtual HRESULT clear() = 0;

 protected:
  ~IKOSComMessageIdVector() = default;
};

struct IKOSComEvent : IDispatch {
  static constexpr IID kIid = MakeGuid("45C142AA-1F26-4E5B-81C3-A7029981AB42");
  virtual HRESULT get_type(LONG* eventType) = 0;
  virtual HRESULT put_type(LONG newVal) = 0;
  virtual HRESULT get_connectionName(BSTR* fixConnectionName) = 0;
  // Takes a BSTR*, unlike put_userId and put_engineIOR, which take the BSTR itself, so pass the
  // address of the string.
  virtual HRESULT put_connectionName(BSTR* newVal) = 0;
  virtual HRESULT get_message(IKOSComMessage** fixMessage) = 0;
  virtual HRESULT put_message(IKOSComMessage* newVal) = 0;

 protected:
  ~IKOSComEvent() = default;
};

struct IKOSComEventSupplier : IDispatch {
  static constexpr IID kIid = MakeGuid("4A7F88A5-A527-4756-9582-3BBCCB331C8F");
  // Takes no sink and returns no cookie: events go to sinks attached to the outgoing interface,
  // and unsubscribe is told what to end by the same arguments. The flags run application first,
  // then admin, the reverse of EVENT_TYPES, where ADMIN is 1 and APP is 2.
  virtual HRESULT subscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                            LONG forAppMessages, LONG forAdminMessages) = 0;
  virtual HRESULT unsubscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                              LONG forAppMessages, LONG forAdminMessages) = 0;

 protected:
  ~IKOSComEventSupplier() = default;
};

// Repeats subscribe and unsubscribe but does not derive from IKOSComEventSupplier, so the two
// pointer types do not convert into each other and a client has to query for this IID.
struct IKOSComGuaranteedEventSupplier : IDispatch {
  static constexpr IID kIid = MakeGuid("A072870E-38C2-4F7A-B279-AA77E4E6D5AD");
  virtual HRESULT subscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                            LONG forAppMessages, LONG forAdminMessages) = 0;
  virtual HRESULT unsubscribe(IKOSComUserTicket* userTicket, BSTR* connectionName,
                              LONG forAppMessages, LONG forAdminMessages) = 0;
  // The five setters match the five ranges of MESSAGE_ID_RANGES, one each, and the neighbouring
  // ranges touch: 1342177279 is the first id for this setter, while 1342177278 is the last for the
  // ToCounterParty one below. They take a connection name but no ticket.
  virtual HRESULT setLastConsumedAdminMessageFromCounterPartyId(BSTR* connectionName,
                                                                LONG adminMessageId) = 0;
  virtual HRESULT setLastConsumedAdminMessageToCounterPartyId(BSTR* connectionName,
                                                              LONG adminMessageId) = 0;
  virtual HRESULT setLastConsumedAppMessageFromCounterPartyId(BSTR* connectionName,
                                                              LONG appMessageId) = 0;
  virtual HRESULT setLastConsumedAppMessageToCounterPartyId(BSTR* connectionName,
                                                            LONG appMessageId) = 0;
  // Resent ids run from 1610612735 up to 2147483647, the largest LONG, so adding one to the last
  // id would overflow.
  virtual HRESULT setLastConsumedResentMessageId(BSTR* connectionName, LONG resentMessageId) = 0;
  virtual HRESULT retrievePotentiallyLostMessages() = 0;

 protected:
  ~IKOSComGuaranteedEventSupplier() = default;
};

// The outgoing interface of the two suppliers: implemented by clients, reached only through
// IDispatch::Invoke with DISPID 1, eventReceived([in] IKOSComEvent* newEvent).
struct _IKOSComEventSupplierEvents : IDispatch {
  static constexpr IID kIid = MakeGuid("1217F9B6-AD22-44EC-86F7-9D4277348C48");

 protected:
  ~_IKOSComEventSupplierEvents() = default;
};
// A reference and not a copy, so both names denote one IID object and cannot come to differ.
inline constexpr const IID& DIID__IKOSComEventSupplierEvents = _IKOSComEventSupplierEvents::kIid;
// Sinks recognise the event by this number in Invoke, so changing it would leave existing clients
// deaf to events without any error at build time.
inline constexpr DISPID DISPID_eventReceived = 1;
