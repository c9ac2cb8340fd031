// Message XML text from outside: read into a message, written back, read again. A message read
// from text must write, and what it writes must read again. The first round may change the
// text (a nested group of tag 0 is written without "fieldTag" and comes back with tag -1); from
// then on the text must stay as it is.
#include "msgmarkup/KOSXMLUtilityFunctions.h"

#include "infra/InfraException.h"
#include "infra/ValuePresentation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ValuePresentation::initialize(new ValueDefaultPresentation());
    KOSXMLUtilityFunctions::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    counted_ptr<KOSMessage> message;
    try {
        message = KOSXMLUtilityFunctions::xmlstringToMessage(text);
    } catch (const InfraException&) {
        return 0;
    }
    std::string written;
    try {
        KOSXMLUtilityFunctions::messageToXmlString(message, written);
    } catch (const XMLCannotConvertException&) {
        return 0;  // a value the text cannot carry, such as a control character from a reference
    }
    std::string again;
    std::string third;
    try {
        KOSXMLUtilityFunctions::messageToXmlString(KOSXMLUtilityFunctions::xmlstringToMessage(written),
                                                   again);
        KOSXMLUtilityFunctions::messageToXmlString(KOSXMLUtilityFunctions::xmlstringToMessage(again),
                                                   third);
    } catch (const InfraException& e) {
        std::fprintf(stderr, "written text does not read again: %s\n%s\n", e.what(), written.c_str());
        std::abort();
    }
    if (third != again) {
        std::fprintf(stderr, "written text changes when read again:\n%s\n---\n%s\n", again.c_str(),
                     third.c_str());
        std::abort();
    }
    return 0;
}
