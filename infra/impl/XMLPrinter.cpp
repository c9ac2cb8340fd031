// Prints element trees as XML text, UTF-8, without a declaration. Markup is written as it
// stands; text keeps its line breaks, so that the layout a document carries in its text nodes
// is written byte for byte.

#include "infra/XMLData.h"

#include "infra/InfraException.h"

#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMProcessingInstruction.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLException.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string_view>

namespace {

using Escapes = XMLEscapes;

// How a character of text or of an attribute value is written, by the version of its document.
// XML 1.0 cannot carry C0 controls other than tab and line breaks at all, not even as
// references. XML 1.1 takes them as references only; it also wants references for DEL and the
// C1 controls, and for NEL and LINE SEPARATOR, which its reader would turn into line breaks.
enum class Carry { Raw, Reference, Refused };

// Works on UTF-16 units. U+0001 is refused in a 1.0 document and becomes a reference in a 1.1 one;
// DEL (0x7F) is raw in 1.0 and a reference in 1.1. Surrogates fall through to Raw, so a pair stays
// together.
Carry carryOf(XMLCh c, bool xml11) {
    if (c < 0x20) {
        if (c == '\t' || c == '\n' || c == '\r') {
            return Carry::Raw;
        }
        return xml11 ? Carry::Reference : Carry::Refused;
    }
    if (xml11 && ((c >= 0x7F && c <= 0x9F) || c == 0x2028)) {
        return Carry::Reference;
    }
    return Carry::Raw;
}

void appendEscaped(std::string& out, std::u16string_view text, Escapes escapes) {
    // A scratch buffer per thread that keeps its capacity between calls, so most runs need no new
    // allocation. It must be cleared each time because encodeUtf8() appends.
    thread_local std::string utf8;
    utf8.clear();
    DOMString::encodeUtf8(text, utf8);
    appendXMLEscaped(out, utf8, escapes);
}

// Splits the text into runs of raw characters and the references between them. In a 1.1 document,
// "a", U+0001, "b" gives "a" and "&#x1;" at i = 1, sets run to 2, and the last call writes "b".
// Units that end a run are not surrogates, so no pair is cut.
void append(std::string& out, const XMLCh* text, Escapes escapes, bool xml11 = false) {
    if (!text) {
        return;
    }
    // Names and other markup skip the character check as well as the escaping.
    if (escapes == Escapes::None) {
        DOMString::encodeUtf8(text, out);
        return;
    }
    const std::u16string_view view(text);
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < view.size(); ++i) {
        switch (carryOf(view[i], xml11)) {
            case Carry::Raw:
                // Continues the for loop, not the switch: the character joins the current run and
                // is written later with it.
                continue;
            case Carry::Refused: {
                char code[12];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(view[i]));
                throw XMLBadFormatException(std::string("XML 1.0 cannot carry character ") + code);
            }
            case Carry::Reference: {
                appendEscaped(out, view.substr(run, i - run), escapes);
                char reference[12];
                std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(view[i]));
                // Added directly to the output: sent through appendEscaped(), its ampersand would
                // turn into "&amp;".
                out += reference;
                run = i + 1;
                break;
            }
        }
    }
    appendEscaped(out, view.substr(run), escapes);
}

// Writes the start of a node; true when its children follow (an element with children).
bool open(const xercesc::DOMNode* node, std::string& out, bool xml11) {
    switch (node->getNodeType()) {
        case xercesc::DOMNode::ELEMENT_NODE: {
            out += '<';
            // print() writes a closing tag for each element that gets true from here, so the form
            // of the tag and the return value must agree: ">" with true, "/>" with false.
            append(out, node->getNodeName(), Escapes::None);
            const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
            for (XMLSize_t i = 0, n = attributes->getLength(); i < n; ++i) {
                const xercesc::DOMNode* attribute = attributes->item(i);
                out += ' ';
                append(out, attribute->getNodeName(), Escapes::None);
                out += "=\"";
                // Values are put in double quotes, which is why Escapes::Attribute replaces the
                // double quote and leaves the single one.
                append(out, attribute->getNodeValue(), Escapes::Attribute, xml11);
                out += '"';
            }
            if (node->hasChildNodes()) {
                out += '>';
                return true;
            }
            out += "/>";
            return false;
        }
        case xercesc::DOMNode::TEXT_NODE:
            append(out, node->getNodeValue(), Escapes::Text, xml11);
            return false;
        case xercesc::DOMNode::CDATA_SECTION_NODE:
            out += "<![CDATA[";
            // References are not recognised inside a CDATA section, so escaping here would change
            // the content.
            append(out, node->getNodeValue(), Escapes::None);
            out += "]]>";
            return false;
        case xercesc::DOMNode::COMMENT_NODE:
            out += "<!--";
            append(out, node->getNodeValue(), Escapes::None);
            out += "-->";
            return false;
        case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE: {
            const auto* instruction = static_cast<const xercesc::DOMProcessingInstruction*>(node);
            out += "<?";
            append(out, instruction->getTarget(), Escapes::None);
            const XMLCh* data = instruction->getData();
            // The separating space is written only when data follows, so a bare target prints as
            // <?target?>.
            if (data && *data) {
                out += ' ';
                append(out, data, Escapes::None);
            }
            out += "?>";
            return false;
        }
        // Printed as the reference itself. Returning false keeps print() from also writing the
        // expansion held in its children.
        case xercesc::DOMNode::ENTITY_REFERENCE_NODE:
            out += '&';
            append(out, node->getNodeName(), Escapes::None);
            out += ';';
            return false;
        default:
            // A node of another type adds nothing to the output, and printing goes on with its
            // next sibling.
            std::cerr << "Unrecognized node type = " << node->getNodeType() << std::endl;
            return false;
    }
}

// Depth first without recursion: a parsed document may nest as deep as its text allows.
void print(const xercesc::DOMElement* root, std::string& out) {
    // The version is a property of the document, so it is read once for the whole tree. A null
    // version falls under the 1.0 rules.
    const XMLCh* version = root->getOwnerDocument()->getXmlVersion();
    const bool xml11 = version && std::u16string_view(version) == u"1.1";
    const xercesc::DOMNode* node = root;
    for (;;) {
        // For <a><b/>x</a>: "<a>" is written and b becomes the node; "<b/>" has no children, so
        // its sibling x follows; after x there is no sibling, so the walk climbs to a, writes
        // "</a>" and stops at the root.
        if (open(node, out, xml11)) {
            node = node->getFirstChild();
            continue;
        }
        for (;;) {
            // Tested before the sibling step: the root may sit inside a larger document, and its
            // own siblings must not be printed.
            if (node == root) {
                return;
            }
            if (const xercesc::DOMNode* next = node->getNextSibling()) {
                node = next;
                break;
            }
            node = node->getParentNode();
            out += "</";
            append(out, node->getNodeName(), Escapes::None);
            out += '>';
        }
    }
}

// The formatter installed by initXMLFormatter, if any.
struct InstalledFormatter {
    std::mutex mutex;
    // Lets operator<< skip the mutex when no formatter is installed. It is a hint, and the pointer
    // is checked again under the lock.
    std::atomic<bool> present{false};
    // Declared before the formatter, which points at it, so that destruction in reverse order
    // removes the formatter first.
    std::unique_ptr<DOMPrintFormatTarget> target;
    std::unique_ptr<xercesc::XMLFormatter> formatter;
};

InstalledFormatter& installed() {
    static InstalledFormatter instance;
    return instance;
}

}  // namespace

// Scanning bytes is enough, because in UTF-8 a byte below 0x80 is never part of a longer
// character. For "a<b" the loop writes "a" and "&lt;" at i = 1 and sets run to 2; the final append
// writes "b".
void appendXMLEscaped(std::string& out, std::string_view utf8, XMLEscapes escapes) {
    std::size_t run = 0;  // start of the pending run of bytes written as they are
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char* replacement = nullptr;
        // With None the switch gets 0, which matches no case, so the whole input is copied as one
        // run.
        switch (escapes == XMLEscapes::None ? 0 : utf8[i]) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            // Escaping ">" in text keeps the sequence "]]>", which XML forbids in character data,
            // out of the output.
            case '>': replacement = escapes == XMLEscapes::Text ? "&gt;" : nullptr; break;
            case '"': replacement = escapes == XMLEscapes::Attribute ? "&quot;" : nullptr; break;
            // A reader turns a literal line break or tab in an attribute value into a space;
            // written as references, these three characters come back unchanged.
            case '\n': replacement = escapes == XMLEscapes::Attribute ? "&#xA;" : nullptr; break;
            case '\r': replacement = escapes == XMLEscapes::Attribute ? "&#xD;" : nullptr; break;
            case '\t': replacement = escapes == XMLEscapes::Attribute ? "&#x9;" : nullptr; break;
            default: break;
        }
        if (replacement) {
            out.append(utf8, run, i - run);
            out += replacement;
            run = i + 1;
        }
    }
    out.append(utf8, run, std::string_view::npos);
}

// While a formatter is installed, operator<< sends its output to this stream and not to the one on
// its left. The stream must therefore live until deleteXMLFormatter() or a replacement.
void XMLData::initXMLFormatter(std::ostream& out, const char* encoding) {
    if (!isInitialized()) {
        throw InfraException("XML system must be initialized first!");
    }
    InstalledFormatter& state = installed();
    std::lock_guard lock(state.mutex);
    auto target = std::make_unique<DOMPrintFormatTarget>(out);
    try {
        // If the constructor throws, as for an unknown encoding, nothing has been assigned and an
        // earlier formatter stays usable with its target. Escapes are off because the text is
        // already escaped; characters the encoding lacks become references.
        state.formatter = std::make_unique<xercesc::XMLFormatter>(
            encoding ? encoding : "UTF-8", target.get(), xercesc::XMLFormatter::NoEscapes,
            xercesc::XMLFormatter::UnRep_CharRef);
    } catch (const xercesc::XMLException& e) {
        std::string message;
        DOMString::encodeUtf8(e.getMessage(), message);
        throw InfraException(message);
    }
    // Replaced after the formatter, so the old formatter is gone before the target it pointed at.
    state.target = std::move(target);
    state.present = true;
}

void XMLData::deleteXMLFormatter() {
    InstalledFormatter& state = installed();
    std::lock_guard lock(state.mutex);
    state.present = false;
    // The formatter goes first because it refers to the target. With nothing installed both resets
    // do nothing.
    state.formatter.reset();
    state.target.reset();
}

std::ostream& operator<<(std::ostream& os, const XMLData& element) {
    if (element.isEmpty()) {
        return os;
    }
    std::string text;
    // The whole text is built before any of it is written, so a character refused by append()
    // throws without leaving half an element in the stream.
    print(element.getDOM_Element().get(), text);
    InstalledFormatter& state = installed();
    if (state.present) {
        std::lock_guard lock(state.mutex);
        // deleteXMLFormatter() may have run between the flag test and the lock; the text then goes
        // to os as if none had been installed.
        if (state.formatter) {
            std::u16string wide;
            // XMLFormatter takes UTF-16 and does its own encoding, so the UTF-8 text is converted
            // back first.
            DOMString::decodeUtf8(text, wide);
            state.formatter->formatBuf(wide.data(), wide.size(), xercesc::XMLFormatter::NoEscapes,
                                       xercesc::XMLFormatter::UnRep_CharRef);
            return os;
        }
    }
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}
