#pragma once

// Messages to and from the message XML text:
//
//   <FieldGroup>
//     <Field fieldTag="11" value="ABC"/>
//     <FieldGroup fieldTag="453">
//       <Field fieldTag="448" value="X"/>
//     </FieldGroup>
//   </FieldGroup>
//
// Written: fields in ascending tag order, then sub-groups by ascending tag with repetitions in
// order, "value" by the installed value presentation, lines broken by "\r\n" and indented two
// blanks a level, a single "\n" after the root. Read: the root's children only, whatever its
// name; a Field may name its value's type in "type" (otherwise the value reads as text).

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSFieldGroup.h"
#include "fixapi/KOSMessage.h"
#include "fixapi/counted_ptr.h"

#include <string>

// A value that the message XML text cannot carry: text that is not UTF-8, or characters
// XML 1.0 does not allow (control characters such as SOH in raw data).
KOS_DECLARE_EXCEPTION(XMLCannotConvertException, KOSEngineException);

class KOSXMLUtilityFunctions {
public:
    KOSXMLUtilityFunctions& operator=(const KOSXMLUtilityFunctions&) { return *this; }

    // Starts infra's XML layer when it is not running. Runs once, from any thread; every
    // function below calls it first.
    static void initialize();

    // Safe from several threads at once (each call has its own document and parser); the
    // value presentation must be installed. Reading throws XMLBadFormatException for text that
    // is no message XML, and what the presentation throws for a value of a type it cannot read.
    static counted_ptr<KOSMessage> xmlstringToMessage(const std::string& text);
    // Writing throws XMLCannotConvertException for a value the text cannot carry, and for a
    // message without a field group.
    static std::string& messageToXmlString(counted_ptr<KOSMessage> message, std::string& out);
    static std::string& fieldGroupToXmlString(counted_ptr<KOSFieldGroup> group, std::string& out);
};
