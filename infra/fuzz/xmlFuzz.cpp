// The XML layer on outside text: parse, walk every element and attribute the way the
// configuration readers do, print, and parse the printed text again. What the layer prints
// from a document it parsed must parse again and print the same. The printer writes no
// declaration, so an element of an XML 1.1 document is read back as XML 1.1: its text may
// hold references to controls that only 1.1 allows.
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
    if (again != printed) {
        std::fprintf(stderr, "printed text changes when parsed again:\n%s\n---\n%s\n", printed.c_str(),
                     again.c_str());
        std::abort();
    }
    return 0;
}
