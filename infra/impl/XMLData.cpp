/*
 * Wraps Xerces in reference-counted handles and an element API that reports trouble through
 * infra's own exceptions. One process-wide state holds the shared parser and the DOM
 * implementation; initialize() must have filled it before a document is parsed or created. Text
 * goes through parseDoc() into DOMParser::parseBuffer(), whose adopted tree becomes a
 * DOM_Document, and XMLData then walks or changes that tree. Each element handle shares ownership
 * of the whole document, so a tree lives as long as a handle into it. Reading from an empty
 * XMLData yields null, default or "not found" results, while changing one throws.
 */
#include "infra/XMLData.h"

#include "Numbers.h"
#include "infra/InfraException.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Entity references a parser expands per document. Message texts and configuration files
// need none; the cap stops an expansion bomb long before it costs time or memory.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

// Start-up and shut-down are serialised, so that libraries starting the layer from several
// threads start it once; isInitialized() reads the flag without the lock.
struct XmlState {
    std::mutex mutex;
    std::atomic<bool> initialized{false};
    bool platformInitialized = false;  // Xerces allows this once per process
    // The parser parseDoc() falls back on when its caller passes none. It is built on the
    // platform, so uninitialize() destroys it before Terminate().
    std::unique_ptr<DOMParser> parser;
    xercesc::DOMImplementation* implementation = nullptr;
};

// A function-local static is built on first use, under the language's own lock, so code that runs
// during static initialisation in another source can already call it.
XmlState& xmlState() {
    static XmlState state;
    return state;
}

// Stateless: outlives every parser that points at it.
DOMTreeErrorReporter& errorReporter() {
    static DOMTreeErrorReporter reporter;
    return reporter;
}

// Null gives an empty string, so an exception without a system id or message can still be
// described.
std::string toUtf8(const XMLCh* text) {
    std::string out;
    if (text) {
        DOMString::encodeUtf8(std::u16string_view(text), out);
    }
    return out;
}

std::string describe(const char* severity, const xercesc::SAXParseException& e) {
    std::string text = std::string(severity) + " at file \"" + toUtf8(e.getSystemId()) +
                       "\", line " + std::to_string(e.getLineNumber()) + ", column " +
                       std::to_string(e.getColumnNumber()) +
                       "\n   Message: " + toUtf8(e.getMessage());
    // At most 1999 bytes, cut before a character rather than inside one: the text is UTF-8.
    constexpr std::size_t kMaxLength = 1999;
    // The byte at index 1999 exists here because the text is longer than that. Example: a two-byte
    // character at indexes 1998 and 1999 makes text[1999] a continuation byte (10xxxxxx), so cut
    // steps back to 1998 and the character is dropped whole.
    if (text.size() > kMaxLength) {
        std::size_t cut = kMaxLength;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
    }
    return text;
}

// Widens each byte to the code point of the same value: byte 0xE9 becomes U+00E9. UTF-8 input is
// not decoded, so the two bytes C3 A9 would become two characters. Null stays a null DOMString,
// which differs from an empty one.
DOMString latin1(const char* text) {
    if (!text) {
        return DOMString();
    }
    std::u16string wide;
    for (const char* p = text; *p; ++p) {
        // The cast matters where char is signed: without it byte 0xE9 would be sign-extended to
        // 0xFFE9.
        wide.push_back(static_cast<unsigned char>(*p));
    }
    return DOMString(std::move(wide));
}

// Runs a DOM change; the DOM's refusal (a bad name, a child that is an ancestor) becomes
// XMLBadFormatException, which callers of infra know.
template <typename Change>
auto changeDom(Change change) {
    // DOMException is the one type translated here. Others pass through unchanged, such as the
    // XMLBadFormatException that nameText() throws from inside a change.
    try {
        return change();
    } catch (const xercesc::DOMException& e) {
        throw XMLBadFormatException(toUtf8(e.getMessage()));
    }
}

// A deep copy of a node of another document, made without recursion (the DOM's own deep
// import recurses per level, and a parsed document nests as deep as its text allows). Each
// node is copied shallow (an element with its attributes); a copy is attached to its parent's
// copy once its own children are, so the DOM's check against cycles on each insert walks the
// ancestors of a parent that is not attached yet: linear in the size of the subtree.
xercesc::DOMNode* importSubtree(xercesc::DOMDocument* document, xercesc::DOMNode* source) {
    struct Level {
        xercesc::DOMNode* copy;
        xercesc::DOMNode* nextChild;  // of the source node
    };
    // The explicit stack holds one level for each element whose children are still being copied.
    // For a(b(c)) the copy of c is attached to b's copy first, then b's copy to a's, and a's copy
    // is returned once the stack is empty.
    std::vector<Level> levels{{document->importNode(source, false), source->getFirstChild()}};
    for (;;) {
        xercesc::DOMNode* child = levels.back().nextChild;
        if (!child) {
            xercesc::DOMNode* done = levels.back().copy;
            levels.pop_back();
            if (levels.empty()) {
                return done;
            }
            levels.back().copy->appendChild(done);
            continue;
        }
        // Step past this child before pushing its level: after the push, back() is the new level,
        // and this one would visit the same child again.
        levels.back().nextChild = child->getNextSibling();
        xercesc::DOMNode* copy = document->importNode(child, false);
        // A node without children needs no level of its own, so its copy can be attached at once.
        // That keeps the stack as deep as the nesting, not as long as the sibling lists.
        if (child->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && child->hasChildNodes()) {
            levels.push_back({copy, child->getFirstChild()});
        } else {
            levels.back().copy->appendChild(copy);
        }
    }
}

// The DOM takes no null names.
const XMLCh* nameText(const DOMString& name) {
    // Throws before Xerces sees the pointer. An empty name is let through, and judging it is left
    // to the DOM.
    if (name.isNull()) {
        throw XMLBadFormatException("XML name is null");
    }
    return name.c_str();
}

}  // namespace

// ---- handles ----------------------------------------------------------------------------

DOM_Document::DOM_Document(xercesc::DOMDocument* adopted) {
    if (adopted) {
        // Xerces documents are freed with release(), not delete, hence the custom deleter.
        // Releasing the document frees its nodes too, so element handles must share this count
        // instead of owning their nodes.
        document_.reset(adopted, [](xercesc::DOMDocument* document) { document->release(); });
    }
}

DOM_Element DOM_Document::getDocumentElement() const {
    return document_ ? DOM_Element(*this, document_->getDocumentElement()) : DOM_Element();
}

// The aliasing constructor of shared_ptr: the handle points at the element but counts as an owner
// of the document. A null element gives a null handle that holds no document alive.
DOM_Element::DOM_Element(const DOM_Document& owner, xercesc::DOMElement* element)
    : element_(element ? std::shared_ptr<xercesc::DOMElement>(owner.document_, element) : nullptr) {
}

// Takes its share from another element of the same document. The element passed in must belong to
// that document, or its own tree could be released while this handle still points into it.
DOM_Element::DOM_Element(const DOM_Element& owner, xercesc::DOMElement* element)
    : element_(element ? std::shared_ptr<xercesc::DOMElement>(owner.element_, element) : nullptr) {}

DOM_Document DOM_Element::getOwnerDocument() const {
    DOM_Document document;
    if (element_) {
        // Aliasing in the other direction: the document pointer joins the count the element
        // already holds. A fresh shared_ptr made from the raw pointer would release the document a
        // second time.
        document.document_ =
            std::shared_ptr<xercesc::DOMDocument>(element_, element_->getOwnerDocument());
    }
    return document;
}

// ---- parser set-up ----------------------------------------------------------------------

DOMTreeErrorReporter::~DOMTreeErrorReporter() = default;

// Warnings are dropped and parsing goes on, whereas the two handlers below end the parse by
// throwing through Xerces up to parseDoc().
void DOMTreeErrorReporter::warning(const xercesc::SAXParseException&) {}

void DOMTreeErrorReporter::error(const xercesc::SAXParseException& e) {
    throw XMLBadFormatException(describe("Error", e));
}

void DOMTreeErrorReporter::fatalError(const xercesc::SAXParseException& e) {
    throw XMLBadFormatException(describe("Fatal Error", e));
}

void DOMTreeErrorReporter::resetErrors() {}

DOMParser::DOMParser() {
    // Val_Auto validates a document when it brings a grammar of its own; plain well-formed text is
    // accepted without one.
    setValidationScheme(xercesc::XercesDOMParser::Val_Auto);
    // With namespace processing off, a name such as "a:b" stays one plain string, which is how the
    // tag and attribute lookups of XMLData compare it.
    setDoNamespaces(false);
    setErrorHandler(&errorReporter());
    // Entity text is put straight into the tree, so code walking a parsed document meets no entity
    // reference nodes.
    setCreateEntityReferenceNodes(false);
    // Outside input must not make the parser open files or URLs, nor expand without end.
    setLoadExternalDTD(false);
    setDisableDefaultEntityResolution(true);
    manager.setEntityExpansionLimit(kEntityExpansionLimit);
    // Xerces keeps a pointer to the manager and does not own it, so the manager has to stay a
    // member that lives as long as the parser.
    setSecurityManager(&manager);
}

DOMParser::~DOMParser() = default;

DOM_Document DOMParser::parseBuffer(const char* buffer, std::size_t length) {
    // Runs on every way out, a throwing parse included. A document that declares another version,
    // such as 1.1, would otherwise leave its character rules in force for the next input to this
    // parser.
    struct VersionReset {
        DOMParser& parser;
        ~VersionReset() {
            if (parser.getScanner()->getXMLVersion() != xercesc::XMLReader::XMLV1_0) {
                parser.resetToXml10();
            }
        }
    } reset{*this};
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(buffer), length, "str");
    // The name limit applies per document, so names from the previous parse must not count.
    names_.clear();
    parse(source);
    // Adopted before the reset parse would replace it.
    return DOM_Document(adoptDocument());
}

// Xerces calls this for each start tag. Names are counted before the base class builds the node,
// so the element that exceeds the limit is not added to the tree. The base call must stay, because
// it is what builds the tree.
void DOMParser::startElement(const xercesc::XMLElementDecl& element, unsigned int urlId,
                             const XMLCh* prefix,
                             const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes,
                             XMLSize_t attributeCount, bool isEmpty, bool isRoot) {
    noteName(element.getFullName());
    for (XMLSize_t i = 0; i < attributeCount; ++i) {
        noteName(attributes.elementAt(i)->getQName());
    }
    XercesDOMParser::startElement(element, urlId, prefix, attributes, attributeCount, isEmpty,
                                  isRoot);
}

void DOMParser::noteName(const XMLCh* name) {
    const std::u16string_view view(name);
    // A known name returns before the limit is tested, so repeats cost nothing: a document with
    // exactly kNameLimit different names passes however often it uses them, and the next new name
    // throws.
    if (names_.find(view) != names_.end()) {
        return;
    }
    if (names_.size() == kNameLimit) {
        throw XMLBadFormatException("The document uses more than " + std::to_string(kNameLimit) +
                                    " element and attribute names");
    }
    names_.emplace(view);
}

// Stays in force for later parses by this parser; no method here turns it off again.
void DOMParser::refuseDocumentTypes() { getScanner()->setDisallowDTD(true); }

// Called from a destructor that may run while an exception is unwinding, so nothing may escape.
// The tiny document is parsed for its declaration, which puts the scanner back to version 1.0.
void DOMParser::resetToXml10() noexcept {
    // Reading a declaration sets the rules for the inputs that follow.
    static constexpr char kXml10[] = "<?xml version=\"1.0\"?><r/>";
    try {
        // The size leaves out the terminating NUL, which is not a legal XML character.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(kXml10),
                                          sizeof kXml10 - 1, "str");
        parse(source);
    } catch (...) {
        // Cannot fail on this text; a parser that does is no worse off than before.
    }
    // Frees the throwaway tree, which nobody adopts. The caller's document has been adopted by
    // then and is no longer in the pool.
    resetDocumentPool();
}

DOMPrintFormatTarget::~DOMPrintFormatTarget() = default;

// The bytes arrive already encoded by the formatter, so they go to the stream unchanged. The
// stream is not owned and must outlive this target.
void DOMPrintFormatTarget::writeChars(const XMLByte* bytes, XMLSize_t count,
                                      xercesc::XMLFormatter*) {
    out_->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// ---- process-wide state -----------------------------------------------------------------

void XMLData::initialize() {
    XmlState& state = xmlState();
    std::lock_guard lock(state.mutex);
    if (state.initialized) {
        return;
    }
    // The flag stays set after uninitialize(), so starting the layer again in the same process
    // throws, while a repeated call during normal use has already returned above.
    if (state.platformInitialized) {
        throw InfraException("Don't try to initialize XMLPlatformUtils twice!");
    }
    try {
        xercesc::XMLPlatformUtils::Initialize();
    } catch (const xercesc::XMLException& e) {
        throw InfraException(toUtf8(e.getMessage()));
    }
    state.platformInitialized = true;
    state.implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"Core");
    state.parser = std::make_unique<DOMParser>();
    // Set last: isInitialized() reads it without the lock, and whoever sees true goes on to use
    // the parser and the implementation.
    state.initialized = true;
}

// Documents and parsers still held by callers must be gone before this call, since destroying them
// afterwards would use a platform that has ended. Does nothing if the layer is not running.
void XMLData::uninitialize() {
    XmlState& state = xmlState();
    std::lock_guard lock(state.mutex);
    if (!state.initialized) {
        return;
    }
    // Everything built on the platform goes before it: the parser and a print formatter
    // left installed.
    deleteXMLFormatter();
    state.parser.reset();
    state.implementation = nullptr;
    xercesc::XMLPlatformUtils::Terminate();
    state.initialized = false;
}

bool XMLData::isInitialized() {
    return xmlState().initialized;
}

DOMParser* XMLData::createDOMParser() {
    // A parser is built on the platform: before start-up there is nothing to build it on.
    if (!isInitialized()) {
        throw InfraException("XML system must be initialized first!");
    }
    // The caller owns the result. It has the same settings as the shared parser but its own name
    // table and version state.
    return new DOMParser();
}

DOM_Document XMLData::parseDoc(const char* buffer, std::size_t length, DOMParser* parser) {
    if (!isInitialized()) {
        throw InfraException("XML system must be initialized first!");
    }
    DOMParser* chosen = parser ? parser : xmlState().parser.get();
    try {
        // Infra's own exception is rethrown as it is, so that the catch-all below does not replace
        // its line and column with a general message.
        return chosen->parseBuffer(buffer, length);
    } catch (const XMLBadFormatException&) {
        throw;
    } catch (const xercesc::XMLException& e) {
        throw XMLBadFormatException(toUtf8(e.getMessage()));
    } catch (const xercesc::DOMException& e) {
        throw XMLBadFormatException(toUtf8(e.getMessage()));
    } catch (...) {
        throw XMLBadFormatException("An error occured during parsing\n ");
    }
}

DOM_Document XMLData::makeNewDocument(const DOMString& rootTag) {
    if (!isInitialized()) {
        throw InfraException("XML system must be initialized first!");
    }
    // The handle owns the document before the root is added, so a root tag the DOM refuses does
    // not leak it.
    DOM_Document document(xmlState().implementation->createDocument());
    changeDom([&] {
        return document.get()->appendChild(document.get()->createElement(nameText(rootTag)));
    });
    return document;
}

std::string XMLData::DOMToString(const DOMString& text) {
    return text.transcode();
}

DOMString XMLData::DOMStringInit(const char* text) {
    return latin1(text);
}

const DOMString& XMLData::getNameAttribute() {
    static const DOMString name(u"name");
    return name;
}

// ---- elements ---------------------------------------------------------------------------

XMLData::XMLData(const DOM_Document& document) : element_(document.getDocumentElement()) {}

// The gate for the methods that change the tree: they call it first, so an empty XMLData throws
// before anything is altered.
xercesc::DOMElement* XMLData::requireElement() const {
    if (element_.isNull()) {
        throw XMLBadFormatException("Empty XML element cannot be changed");
    }
    return element_.get();
}

DOMString XMLData::getElementTag() const {
    return element_.isNull() ? DOMString() : DOMString(element_.get()->getTagName());
}

// Looks at direct children in document order and returns the first match. A null name or an empty
// XMLData counts as not found, so with mayBeMissing set, lookups can be chained without a test
// after each step.
XMLData XMLData::getChildByName(const char* name, bool mayBeMissing) const {
    if (!element_.isNull() && name) {
        const DOMString wanted(name);
        for (xercesc::DOMElement* child = element_.get()->getFirstElementChild(); child;
             child = child->getNextElementSibling()) {
            const xercesc::DOMAttr* attribute = child->getAttributeNode(getNameAttribute().c_str());
            // A child without the attribute is skipped, so searching for "" finds a child with
            // name="" and not one that has no name.
            if (attribute && wanted.text() == attribute->getValue()) {
                return XMLData(DOM_Element(element_, child));
            }
        }
    }
    if (mayBeMissing) {
        return XMLData();
    }
    throw XMLBadFormatException("Child element name: '" + std::string(name ? name : "") +
                                "' not found");
}

XMLData XMLData::getChildByTag(const char* tag, bool mayBeMissing) const {
    if (!element_.isNull() && tag) {
        const DOMString wanted(tag);
        for (xercesc::DOMElement* child = element_.get()->getFirstElementChild(); child;
             child = child->getNextElementSibling()) {
            if (wanted.text() == child->getTagName()) {
                return XMLData(DOM_Element(element_, child));
            }
        }
    }
    if (mayBeMissing) {
        return XMLData();
    }
    throw XMLBadFormatException("Child element tag: '" + std::string(tag ? tag : "") +
                                "' not found");
}

std::vector<XMLData> XMLData::getChildrenElements() const {
    std::vector<XMLData> children;
    if (!element_.isNull()) {
        for (xercesc::DOMElement* child = element_.get()->getFirstElementChild(); child;
             child = child->getNextElementSibling()) {
            children.emplace_back(DOM_Element(element_, child));
        }
    }
    return children;
}

// Unlike getChildByTag(), finding nothing is no error: a null or empty tag, an empty XMLData and a
// tag without matches each give an empty vector.
std::vector<XMLData> XMLData::getChildrenByTag(const char* tag) const {
    std::vector<XMLData> children;
    if (element_.isNull() || !tag || !*tag) {
        return children;
    }
    const DOMString wanted(tag);
    for (xercesc::DOMElement* child = element_.get()->getFirstElementChild(); child;
         child = child->getNextElementSibling()) {
        if (wanted.text() == child->getTagName()) {
            children.emplace_back(DOM_Element(element_, child));
        }
    }
    return children;
}

bool XMLData::hasAttribute(const char* name) const {
    return name && hasAttribute(DOMString(name));
}

// Tests for null, not for emptiness, so an attribute written as x="" counts as present.
bool XMLData::hasAttribute(const DOMString& name) const {
    return !getAttrValue(name).isNull();
}

DOMString XMLData::getAttrValue(const DOMString& name) const {
    if (element_.isNull() || name.isNull()) {
        return DOMString();
    }
    // getAttribute() answers "" for an absent attribute too; the node tells them apart.
    const xercesc::DOMAttr* attribute = element_.get()->getAttributeNode(name.c_str());
    return attribute ? DOMString(attribute->getValue()) : DOMString();
}

std::string XMLData::getAttrStringValue(const char* name) const {
    return getAttrStringValue(DOMString(name));
}

std::string XMLData::getAttrStringValue(const DOMString& name) const {
    const DOMString value = getAttrValue(name);
    if (value.isNull()) {
        throw XMLBadFormatException("Element's attribute: '" + name.transcode() + "' not found.");
    }
    return value.transcode();
}

std::string XMLData::getAttrStringValue(const char* name, const char* defaultValue) const {
    return getAttrStringValue(DOMString(name), defaultValue);
}

// The default stands in for an absent attribute, while x="" yields "". The default must not be
// null, as a std::string is built from it.
std::string XMLData::getAttrStringValue(const DOMString& name, const char* defaultValue) const {
    const DOMString value = getAttrValue(name);
    return value.isNull() ? std::string(defaultValue) : value.transcode();
}

int XMLData::getAttrIntValue(const char* name, int defaultValue) const {
    return getAttrIntValue(DOMString(name), defaultValue);
}

// The default covers an absent attribute alone. A value that is present, even an empty one, goes
// to readLeadingLong(), whose result is returned.
int XMLData::getAttrIntValue(const DOMString& name, int defaultValue) const {
    const DOMString value = getAttrValue(name);
    return value.isNull() ? defaultValue : infra::detail::readLeadingLong(value.transcode());
}

double XMLData::getAttrDoubleValue(const char* name, double defaultValue) const {
    return getAttrDoubleValue(DOMString(name), defaultValue);
}

double XMLData::getAttrDoubleValue(const DOMString& name, double defaultValue) const {
    const DOMString value = getAttrValue(name);
    return value.isNull() ? defaultValue : infra::detail::readLeadingDouble(value.transcode());
}

void XMLData::setAttrValue(const std::string& name, const std::string& value) {
    setAttrValue(DOMString(name), DOMString(value));
}

void XMLData::setAttrValue(const DOMString& name, const std::string& value) {
    setAttrValue(name, DOMString(value));
}

// Replaces the value if the attribute exists. A null value is stored as "", so hasAttribute() is
// true afterwards.
void XMLData::setAttrValue(const DOMString& name, const DOMString& value) {
    xercesc::DOMElement* element = requireElement();
    changeDom([&] { element->setAttribute(nameText(name), value.isNull() ? u"" : value.c_str()); });
}

// The new element becomes the last child. A refused tag throws in createElement(), before the
// parent is touched.
XMLData XMLData::addChildElement(const DOMString& tag) {
    xercesc::DOMElement* parent = requireElement();
    auto* child = changeDom([&] {
        return static_cast<xercesc::DOMElement*>(
            parent->appendChild(parent->getOwnerDocument()->createElement(nameText(tag))));
    });
    return XMLData(DOM_Element(element_, child));
}

// An element of the same document is moved: appendChild() takes it from its old parent, and the
// child handle still refers to it. A foreign element is copied, so later changes through the child
// handle do not reach this tree.
void XMLData::appendChildElement(const XMLData& child) {
    xercesc::DOMElement* parent = requireElement();
    xercesc::DOMElement* node = child.requireElement();
    xercesc::DOMDocument* document = parent->getOwnerDocument();
    changeDom([&] {
        // A copy of a foreign element belongs to this document, which keeps it alive.
        parent->appendChild(
            node->getOwnerDocument() == document ? node : importSubtree(document, node));
    });
}

// Null text adds an empty text node. The characters are not examined here; carryOf() judges them
// when the tree is printed.
void XMLData::addTextChild(const DOMString& text) {
    xercesc::DOMElement* parent = requireElement();
    parent->appendChild(
        parent->getOwnerDocument()->createTextNode(text.isNull() ? u"" : text.c_str()));
}
