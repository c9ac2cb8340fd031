// Typed values from text, for every FIX type number (and numbers outside the table), and the
// engine URL. The first byte picks the type (255: the URL); the rest is the text.
//
// What a number prints must read back, under the same type, to a value that prints the same:
// the message XML text and the COM server hand values on as text. (Dates and times are only
// read and printed: their parser takes texts, such as years before 1000, that their printer
// does not give back in the same form.)
#include "infra/InfraException.h"
#include "infra/Url.h"
#include "infra/Value.h"
#include "infra/ValuePresentation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, int type, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s (type %d): \"%s\" / \"%s\"\n", what, type, a.c_str(), b.c_str());
    std::abort();
}

void fuzzUrl(const std::string& text) {
    try {
        const Url url(text);
        const Url again(url.toString());
        if (again.getProtocol() != url.getProtocol() ||
            again.getConfiguration() != url.getConfiguration()) {
            fail("URL does not split the same again", 0, text, url.toString());
        }
    } catch (const InfraException&) {
    }
}

void fuzzValue(int type, const std::string& text) {
    const ValuePresentation& presentation = ValuePresentation::getInstance();
    Value value;
    try {
        presentation.fillValueFromString(text, value, type);
    } catch (const InfraException&) {
        return;
    }
    (void)value.getIntValue();
    (void)value.getLongValue();
    (void)value.getDoubleValue();
    (void)value.getBoolValue();
    (void)value.getCharValue();
    (void)presentation.getPresentationForType(value);
    std::string printed;
    presentation.fillStringFromValue(value, printed);
    if (!presentation.isTypeNumeric(type)) return;

    Value reread;
    std::string again;
    try {
        presentation.fillValueFromString(printed, reread, type);
    } catch (const InfraException& e) {
        fail("printed value does not read back", type, text, printed);
    }
    presentation.fillStringFromValue(reread, again);
    if (again != printed) fail("printed value changes when read back", type, printed, again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ValuePresentation::initialize(new ValueDefaultPresentation());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 0xFF) {
        fuzzUrl(text);
    } else {
        // -1 to 34: every type of the table and one past each end.
        fuzzValue(data[0] % (ValueDefaultPresentation::TYPE_COUNT + 2) - 1, text);
    }
    return 0;
}
