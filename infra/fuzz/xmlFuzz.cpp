// The XML layer on outside text: parse, walk every element and attribute the way the
// configuration readers do, print, and parse the printed text again. What the layer prints
// from a document it parsed must parse again and print the same. The printer writes no
// declaration, so an element of an XML 1.1 document is read back as XML 1.1: its text may
// hold references to controls that only 1.1 allows.
//
// Text, comments and the like are written with their line breaks as they stand (a document's
// layout text is "\r\n"), and a reader turns every line end into a line feed: what the second
// print must equal is the first with its line ends read that way.
#include "infra/InfraException.h"
#include "infra/XMLData.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

void walk(const XMLData& element, int depth) {
    if (depth > 64) return;
    (void)XMLData::DOMToString(element.getElementTag());
    (void)element.getAttrStringValue("name", "");
    (void)element.getAttrIntValue("value", 0);
    (void)element.getAttrDoubleValue("value", 0.0);
    (void)element.getChildByName("x", true);
    for (const XMLData& child : element.getChildrenElements()) walk(child, depth + 1);
}

std::string print(const XMLData& element) {
    std::ostringstream out;
    out << element;
    return out.str();
}

// The line ends of UTF-8 text as a reader of the given version reads them: CR LF and a lone CR
// become LF; XML 1.1 also reads CR NEL, NEL and LINE SEPARATOR as LF.
std::string readLineEnds(std::string_view text, bool xml11) {
    constexpr std::string_view nel = "\xC2\x85";
    constexpr std::string_view lineSeparator = "\xE2\x80\xA8";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest[0] == '\r') {
            out += '\n';
            i += rest.substr(1, 1) == "\n" ? 2 : xml11 && rest.substr(1, 2) == nel ? 3 : 1;
        } else if (xml11 && rest.substr(0, 2) == nel) {
            out += '\n';
            i += 2;
        } else if (xml11 && rest.substr(0, 3) == lineSeparator) {
            out += '\n';
            i += 3;
        } else {
            out += rest[0];
            ++i;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    XMLData::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    XMLData root;
    try {
        root = XMLData(XMLData::parseDoc(reinterpret_cast<const char*>(data), size));
    } catch (const InfraException&) {
        return 0;
    }
    walk(root, 0);
    const std::string printed = print(root);
    const XMLCh* version = root.getDOM_Element().get()->getOwnerDocument()->getXmlVersion();
    const bool xml11 = version && std::u16string_view(version) == u"1.1";
    const std::string reread = (xml11 ? "<?xml version=\"1.1\"?>" : "") + printed;
    std::string again;
    try {
        again = print(XMLData(XMLData::parseDoc(reread.data(), reread.size())));
    } catch (const InfraException& e) {
        std::fprintf(stderr, "printed text does not parse again: %s\n%s\n", e.what(), printed.c_str());
        std::abort();
    }
    if (again != readLineEnds(printed, xml11)) {
        std::fprintf(stderr, "printed text changes when parsed again:\n%s\n---\n%s\n", printed.c_str(),
                     again.c_str());
        std::abort();
    }
    return 0;
}
