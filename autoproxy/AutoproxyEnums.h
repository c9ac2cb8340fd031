// The enums of the type library AUTOPROXYLib, as a client of the server sees them.
//
// Each list is written once as an X-macro (X(name, value)) so that the C++ enums below and
// the type library's description of them (impl/TypeLibrary.cpp) cannot drift apart.
// All constants are 32-bit signed. The server itself does not read them.
#pragma once

#include "autoproxy/AutoproxyFields.h"

// The type of an IKOSComEvent.
#define AUTOPROXY_EVENT_TYPES(X) \
    X(ADMIN, 1)                  \
    X(APP, 2)

// The sentReceivedFlag of the retrieval methods.
#define AUTOPROXY_SEND_RECEIVED_TYPES(X) \
    X(SENT_ONLY, 0)                      \
    X(RECEIVED_ONLY, 1)                  \
    X(SENT_AND_RECEIVED, 2)

// The five kinds of message id, highest range first. Each INITIAL value is the first id of
// its range (the MAX of the range below plus one).
#define AUTOPROXY_MESSAGE_ID_RANGES(X)                              \
    X(MAX_RESENT_MESSAGE_ID, 2147483647)                            \
    X(INITIAL_RESENT_MESSAGE_ID, 1610612735)                        \
    X(MAX_ADMIN_MESSAGE_FROM_COUNTER_PARTY_ID, 1610612734)          \
    X(INITIAL_ADMIN_MESSAGE_FROM_COUNTER_PARTY_ID, 1342177279)      \
    X(MAX_ADMIN_MESSAGE_TO_COUNTER_PARTY_ID, 1342177278)            \
    X(INITIAL_ADMIN_MESSAGE_TO_COUNTER_PARTY_ID, 1073741823)        \
    X(MAX_APP_MESSAGE_FROM_COUNTER_PARTY_ID, 1073741822)            \
    X(INITIAL_APP_MESSAGE_FROM_COUNTER_PARTY_ID, 536870911)         \
    X(MAX_APP_MESSAGE_TO_COUNTER_PARTY_ID, 536870910)               \
    X(INITIAL_APP_MESSAGE_TO_COUNTER_PARTY_ID, 0)

// The type code of IKOSComValue and IKOSComField (the engine's FIX value types).
#define AUTOPROXY_VALUE_TYPES(X)                                                             \
    X(typeNone, 0) X(typeInteger, 1) X(typeDouble, 2) X(typeAlphaNumeric, 3)                \
    X(typeRawDataLen, 4) X(typeRawData, 5) X(typeDate, 6) X(typeTime, 7)                    \
    X(typeMonthYear, 8) X(typeDayOfMonth, 9) X(typeLong, 10) X(typeBoolean, 11)             \
    X(typeXMLData, 12) X(typeQty, 13) X(typePrice, 14) X(typePriceOffset, 15)               \
    X(typeAmt, 16) X(typeCurrency, 17) X(typeExchange, 18) X(typeUTCTimestamp, 19)          \
    X(typeUTCTimeOnly, 20) X(typeLocalMktDate, 21) X(typeUTCDate, 22)                       \
    X(typeMultipleValueString, 23) X(typeChar, 24) X(typeCharTimestamp, 25)                 \
    X(typeBigChar, 26) X(typeLength, 27) X(typeNumInGroup, 28) X(typeSeqNum, 29)            \
    X(typeTagNum, 30) X(typePercentage, 31) X(typeCountry, 32)

// The enum without a name: the first engine-specific field tag.
#define AUTOPROXY_UNNAMED_ENUM(X) X(ENGINE_CUSTOM_TAG_BASE, 16500)

#define AUTOPROXY_ENUM_CONSTANT(name, value) name = value,

enum EVENT_TYPES : int { AUTOPROXY_EVENT_TYPES(AUTOPROXY_ENUM_CONSTANT) };
enum SEND_RECEIVED_TYPES : int { AUTOPROXY_SEND_RECEIVED_TYPES(AUTOPROXY_ENUM_CONSTANT) };
enum MESSAGE_ID_RANGES : int { AUTOPROXY_MESSAGE_ID_RANGES(AUTOPROXY_ENUM_CONSTANT) };
enum VALUE_TYPES : int { AUTOPROXY_VALUE_TYPES(AUTOPROXY_ENUM_CONSTANT) };
enum : int { AUTOPROXY_UNNAMED_ENUM(AUTOPROXY_ENUM_CONSTANT) };
enum fields : int { AUTOPROXY_FIELDS(AUTOPROXY_ENUM_CONSTANT) };
