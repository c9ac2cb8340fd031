#pragma once

// infra's XML layer over Xerces-C: process-wide start-up with one shared parser, handles on
// documents and elements, the element value type XMLData with navigation and typed attribute
// getters, and the printer.
//
// Xerces-C 3 nodes are not reference-counted: every element handle shares ownership of its
// document, which is released when its last handle goes. Documents the parsers build are
// adopted by their handle, so the next parse never frees an element that is still held.
// Handles must not outlive XMLData::uninitialize().

#include "infra/DOMString.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class DOM_Element;

// A document (or null). Copies share the document; the last one releases it.
class DOM_Document {
public:
    DOM_Document() = default;
    // Takes ownership of a document nobody else releases.
    explicit DOM_Document(xercesc::DOMDocument* adopted);

    bool isNull() const { return !document_; }
    xercesc::DOMDocument* get() const { return document_.get(); }
    DOM_Element getDocumentElement() const;

private:
    friend class DOM_Element;
    std::shared_ptr<xercesc::DOMDocument> document_;
};

// An element (or null) that keeps its owner document alive.
class DOM_Element {
public:
    DOM_Element() = default;
    // An element of the given document (or of the document of an element handle).
    DOM_Element(const DOM_Document& owner, xercesc::DOMElement* element);
    DOM_Element(const DOM_Element& owner, xercesc::DOMElement* element);

    bool isNull() const { return !element_; }
    xercesc::DOMElement* get() const { return element_.get(); }
    DOM_Document getOwnerDocument() const;

private:
    // Aliases the document's ownership: the count is the document's.
    std::shared_ptr<xercesc::DOMElement> element_;
};

// Throws XMLBadFormatException for every error and fatal error the parser reports; ignores
// warnings. Holds no state, so one instance serves every parser, in every thread.
class DOMTreeErrorReporter : public xercesc::ErrorHandler {
public:
    ~DOMTreeErrorReporter() override;
    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override;
};

namespace detail {
// Constructed before, and destroyed after, the parser that points at it.
struct ParserSecurity {
    xercesc::SecurityManager manager;
};
}  // namespace detail

// A parser set up by XMLData::createDOMParser(). It reads outside input, so it never fetches
// external DTDs or entities, and caps entity expansion.
class DOMParser : private detail::ParserSecurity, public xercesc::XercesDOMParser {
public:
    DOMParser();
    ~DOMParser() override;
    DOMParser(const DOMParser&) = delete;
    DOMParser& operator=(const DOMParser&) = delete;

    // Parses the buffer (system id "str") by the rules of the XML version it declares. Xerces
    // keeps the character rules of an XML 1.1 declaration for every later input of the same
    // parser; after such a document this puts the parser back to XML 1.0, also when the
    // parse fails. The caller owns the document.
    DOM_Document parseBuffer(const char* buffer, std::size_t length);

    // Makes a document type declaration a fatal error, for input whose format uses none: its
    // entities could still multiply a short text up to the expansion cap.
    void refuseDocumentTypes();

    // Counts the names the document uses; see kNameLimit.
    void startElement(const xercesc::XMLElementDecl& element, unsigned int urlId,
                      const XMLCh* prefix, const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes,
                      XMLSize_t attributeCount, bool isEmpty, bool isRoot) override;

private:
    void resetToXml10() noexcept;
    void noteName(const XMLCh* name);

    // The document keeps the names of its elements and attributes in a table of fixed size,
    // where each new name walks the names before it; more than this many are refused.
    static constexpr std::size_t kNameLimit = 10000;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view name) const noexcept {
            return std::hash<std::u16string_view>()(name);
        }
    };
    std::unordered_set<std::u16string, NameHash, std::equal_to<>> names_;
};

// Writes what an XMLFormatter produces to a stream.
class DOMPrintFormatTarget : public xercesc::XMLFormatTarget {
public:
    explicit DOMPrintFormatTarget(std::ostream& out) : out_(&out) {}
    ~DOMPrintFormatTarget() override;
    void writeChars(const XMLByte* bytes, XMLSize_t count,
                    xercesc::XMLFormatter* formatter) override;

private:
    std::ostream* out_;
};

// One element of a document, or empty. A handle: copies share the element, not the subtree.
class XMLData {
public:
    // Process-wide start-up: the Xerces platform (once per process), the shared parser and
    // its error reporter. Safe to call from several threads; uninitialize must not run while
    // anything still uses the layer or holds a handle.
    static void initialize();
    static void uninitialize();
    static bool isInitialized();

    // A new parser, owned by the caller, for callers that parse concurrently. Only while the
    // layer is initialised (InfraException otherwise).
    static DOMParser* createDOMParser();
    // Parses a memory buffer (system id "str") with the given parser, or with the shared one
    // when parser is null. The shared parser serves one parse at a time.
    static DOM_Document parseDoc(const char* buffer, std::size_t length,
                                 DOMParser* parser = nullptr);
    static DOM_Document makeNewDocument(const DOMString& rootTag);

    static std::string DOMToString(const DOMString& text);  // UTF-8; "" for null
    // Widens each byte to one UTF-16 unit: for ASCII names.
    static DOMString DOMStringInit(const char* text);
    static const DOMString& getNameAttribute();  // "name"

    XMLData() = default;
    XMLData(const DOM_Element& element) : element_(element) {}
    XMLData(const DOM_Document& document);  // its root element

    const DOM_Element& getDOM_Element() const { return element_; }
    bool isEmpty() const { return element_.isNull(); }
    DOMString getElementTag() const;

    // The first direct child element whose "name" attribute is name / whose tag is tag. When
    // there is none: empty if mayBeMissing, otherwise XMLBadFormatException.
    XMLData getChildByName(const char* name, bool mayBeMissing) const;
    XMLData getChildByTag(const char* tag, bool mayBeMissing) const;
    std::vector<XMLData> getChildrenElements() const;
    std::vector<XMLData> getChildrenByTag(const char* tag) const;  // null or "" tag: none

    // Present attributes, empty ones included.
    bool hasAttribute(const char* name) const;
    bool hasAttribute(const DOMString& name) const;
    DOMString getAttrValue(const DOMString& name) const;  // null when absent

    // Absent: XMLBadFormatException.
    std::string getAttrStringValue(const char* name) const;
    std::string getAttrStringValue(const DOMString& name) const;
    // Absent: the default (not null).
    std::string getAttrStringValue(const char* name, const char* defaultValue) const;
    std::string getAttrStringValue(const DOMString& name, const char* defaultValue) const;
    // atol of the value (not a number: 0; out of 32-bit range: clamped), or the default.
    int getAttrIntValue(const char* name, int defaultValue) const;
    int getAttrIntValue(const DOMString& name, int defaultValue) const;
    // atof of the value (not a number: 0), or the default.
    double getAttrDoubleValue(const char* name, double defaultValue) const;
    double getAttrDoubleValue(const DOMString& name, double defaultValue) const;

    void setAttrValue(const std::string& name, const std::string& value);
    void setAttrValue(const DOMString& name, const std::string& value);
    void setAttrValue(const DOMString& name, const DOMString& value);

    // Creates an element in this element's document and appends it as the last child.
    XMLData addChildElement(const DOMString& tag);
    // Appends the element as the last child; one of another document is copied (deep) into
    // this element's document first.
    void appendChildElement(const XMLData& child);
    void addTextChild(const DOMString& text);

protected:
    // Sends every later print, whatever its stream, through one process-wide formatter for
    // the encoding (null: "UTF-8") to out; characters the encoding cannot represent become
    // character references. Only while the layer is initialised (InfraException otherwise);
    // uninitialize removes it.
    static void initXMLFormatter(std::ostream& out, const char* encoding);
    static void deleteXMLFormatter();

private:
    friend std::ostream& operator<<(std::ostream& os, const XMLData& element);

    xercesc::DOMElement* requireElement() const;

    DOM_Element element_;
};

// Prints the element and its subtree as XML (UTF-8, no declaration); nothing for an empty one.
// Control characters in text and attribute values of an XML 1.1 document are written as
// character references; XML 1.0 cannot carry them, and printing a 1.0 document that holds
// one throws XMLBadFormatException (nothing is written then).
std::ostream& operator<<(std::ostream& os, const XMLData& element);

// The printer's escapes, for writers that produce the same text without building a document.
// Attribute values escape & < " and the line breaks and tab (as references, which survive the
// parser's attribute normalisation); text escapes & < > and keeps line breaks as they are.
enum class XMLEscapes { None, Attribute, Text };
void appendXMLEscaped(std::string& out, std::string_view utf8, XMLEscapes escapes);

// Start-up without naming XMLData.
class XMLUtilityFunctions {
public:
    static void initialize() { XMLData::initialize(); }
    static void uninitialize() { XMLData::uninitialize(); }
    static bool isInitialized() { return XMLData::isInitialized(); }
};
