/*
 * Converts message XML text to a tree of field groups and back. Reading parses the text into a
 * document, which readChildren walks recursively to fill the groups; writing walks the groups
 * recursively in writeGroup and appends text directly. In both directions the installed value
 * presentation turns values into text or text into values. Both public paths run initialize first,
 * so the XML layer is up before a parser is made or a name is compared. Text and indentation
 * buffers belong to one call and are passed down by reference, while the element names are shared
 * and constant.
 */
#include "msgmarkup/KOSXMLUtilityFunctions.h"

#include "infra/InfraException.h"
#include "infra/ValuePresentation.h"
#include "infra/XMLData.h"

#include <cstdio>
#include <memory>
#include <mutex>

KOS_DEFINE_EXCEPTION(XMLCannotConvertException, KOSEngineException);

namespace {

// Groups nest by recursion over the input: deeper text is refused rather than let run the
// stack out. Real messages nest a handful of levels.
constexpr int kMaxGroupDepth = 1000;

// Element and attribute names held ready as DOMString, so that reading does not convert them again
// for each element.
struct Names {
    const DOMString fieldGroup{u"FieldGroup"};
    const DOMString field{u"Field"};
    const DOMString fieldTag{u"fieldTag"};
    const DOMString type{u"type"};
    const DOMString value{u"value"};
};

// The instance is built on the first call, which the language makes safe between threads.
// initialize makes that call once the XML layer is running.
const Names& names() {
    static const Names instance;
    return instance;
}

std::string decimal(int value) {
    Ltoabuf buffer;
    return ltoa(value, buffer);
}

// Refuses value text that an XML 1.0 document cannot carry in an attribute, not even as a
// character reference: bytes that are not UTF-8, control characters other than tab and line
// breaks, and the non-characters U+FFFE and U+FFFF.
void checkAttributeText(const std::string& text, int tag) {
    // This pass finds characters that are well-formed UTF-8 but barred by XML; malformed bytes are
    // left to the decoding below.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters, hence the cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned character;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            character = byte;
        } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            // U+FFFE is the bytes EF BF BE and U+FFFF is EF BF BF. A sequence cut short by the end
            // of the text fails the length test and is left to the decoder.
            character = text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
        } else {
            continue;
        }
        // Room for "U+", four hex digits and the ending null, 7 bytes in all; character never
        // exceeds 0xFFFF.
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", character);
        throw XMLCannotConvertException("Field " + decimal(tag) + " value holds character " + code +
                                        " at byte " + std::to_string(i) +
                                        ", which XML cannot carry");
    }
    // The decoded text itself is not used, only the position of the first bad byte. One buffer per
    // thread keeps its capacity between values without sharing between concurrent calls.
    thread_local std::u16string scratch;
    scratch.clear();
    const std::size_t bad = DOMString::decodeUtf8(text, scratch);
    if (bad != std::string::npos) {
        throw XMLCannotConvertException("Field " + decimal(tag) +
                                        " value is not valid UTF-8 at byte " + std::to_string(bad));
    }
}

void appendTag(std::string& out, int tag) {
    Ltoabuf buffer;
    out += " fieldTag=\"";
    out += ltoa(tag, buffer);
    out += '"';
}

// Writes the text that printing the document of the message XML layout gives (fields, then
// sub-groups; each child on a line of its own, indented two blanks a level), without building
// the document. indent holds the line break and indentation of the group's own level.
void writeGroup(const KOSFieldGroup& group, std::string& out, std::string& indent,
                const ValuePresentation& presentation, std::string& value) {
    // The start tag stays open until the first child adds '>'. A group without children is closed
    // by "/>" instead.
    out += "<FieldGroup";
    if (group.getGroupTag() != 0) {
        appendTag(out, group.getGroupTag());
    }
    // Two more blanks for the children, taken off again before the end tag. The string is shared
    // by all levels, so each call must hand it back as it got it; after an exception the whole
    // buffer is dropped.
    indent += "  ";
    bool hasChildren = false;
    for (auto fields = group.fieldIterator(); fields->hasNext(); fields->toNext()) {
        const KOSField& field = *fields->current();
        presentation.fillStringFromValue(field.getValue(), value);
        // Must come before the value is appended, as escaping cannot make a barred character
        // acceptable.
        checkAttributeText(value, field.getTag());
        if (!hasChildren) {
            out += '>';
        }
        out += indent;
        out += "<Field";
        appendTag(out, field.getTag());
        out += " value=\"";
        appendXMLEscaped(out, value, XMLEscapes::Attribute);
        out += "\"/>";
        hasChildren = true;
    }
    for (auto groups = group.groupIterator(); groups->hasNext(); groups->toNext()) {
        if (!hasChildren) {
            out += '>';
        }
        out += indent;
        // Reusing value is fine here: the fields of this group are already written.
        writeGroup(*groups->current(), out, indent, presentation, value);
        hasChildren = true;
    }
    indent.resize(indent.size() - 2);
    if (hasChildren) {
        out += indent;
        out += "</FieldGroup>";
    } else {
        out += "/>";
    }
}

// Adds the children of element to group. The depth is 0 for the root's children and grows by one
// per nested group, so 1000 levels below the root are accepted and the next one is refused.
void readChildren(const XMLData& element, KOSFieldGroup& group, int depth,
                  const ValuePresentation& presentation) {
    const Names& n = names();
    for (const XMLData& child : element.getChildrenElements()) {
        // A missing tag reads as -1. A group keeps that as its tag, but a field is refused, also
        // when its text says -1 outright.
        const int tag = child.getAttrIntValue(n.fieldTag, -1);
        const DOMString name = child.getElementTag();
        if (name == n.fieldGroup) {
            if (depth == kMaxGroupDepth) {
                throw XMLBadFormatException("<FieldGroup> elements nest deeper than " +
                                            std::to_string(kMaxGroupDepth) + " levels");
            }
            counted_ptr<KOSFieldGroup> nested(new KOSFieldGroup(tag));
            readChildren(child, *nested, depth + 1, presentation);
            group.addGroup(nested);
        } else if (name == n.field) {
            if (tag == -1) {
                throw XMLBadFormatException("<Field> element should contain tag value");
            }
            Value value;
            try {
                // An absent "type" or "value" is passed on as empty text, so the presentation
                // decides whether it is acceptable.
                const int type =
                    presentation.getTypeByPresentation(child.getAttrStringValue(n.type, ""));
                presentation.fillValueFromString(child.getAttrStringValue(n.value, ""), value,
                                                 type);
            } catch (const XMLBadFormatException& e) {
                // Adds the field's tag to the message. Other exception types from the presentation
                // pass through unchanged.
                throw XMLBadFormatException("Field " + decimal(tag) +
                                            " doesn't have value information: " + e.getMessage());
            }
            group.addField(counted_ptr<KOSField>(new KOSField(tag, value.getType(), value)));
        } else {
            throw XMLBadFormatException("Unexpected element tag: " + name.transcode());
        }
    }
}

}  // namespace

void KOSXMLUtilityFunctions::initialize() {
    static std::once_flag once;
    // Concurrent callers wait until the first has finished. If starting the layer throws, the flag
    // stays unset and the next call tries again.
    std::call_once(once, [] {
        if (!XMLUtilityFunctions::isInitialized()) {
            XMLUtilityFunctions::initialize();
        }
        names();
    });
}

counted_ptr<KOSMessage> KOSXMLUtilityFunctions::xmlstringToMessage(const std::string& text) {
    initialize();
    const std::unique_ptr<DOMParser> parser(XMLData::createDOMParser());
    parser->refuseDocumentTypes();  // the message format has none
    // Declared after parser, so it is destroyed before it.
    const XMLData root(XMLData::parseDoc(text.data(), text.size(), parser.get()));
    const ValuePresentation& presentation = ValuePresentation::getInstance();
    // The top group has tag 0 whatever the root element carries; a "fieldTag" on the root is not
    // read.
    counted_ptr<KOSFieldGroup> top(new KOSFieldGroup(0));
    readChildren(root, *top, 0, presentation);
    return counted_ptr<KOSMessage>(new KOSMessage(top));
}

std::string& KOSXMLUtilityFunctions::messageToXmlString(counted_ptr<KOSMessage> message,
                                                        std::string& out) {
    if (message.isNull()) {
        throw XMLCannotConvertException("No message to convert");
    }
    return fieldGroupToXmlString(message->getFieldGroup(), out);
}

std::string& KOSXMLUtilityFunctions::fieldGroupToXmlString(counted_ptr<KOSFieldGroup> group,
                                                           std::string& out) {
    initialize();
    if (group.isNull()) {
        throw XMLCannotConvertException("No field group to convert");
    }
    const ValuePresentation& presentation = ValuePresentation::getInstance();
    // The text is built aside and moved into out at the end, so out keeps its old content when a
    // value is refused.
    std::string text;
    // Nested elements are preceded by this string but the root is not, so the text starts with the
    // root tag. A top group with field 11 = ABC gives <FieldGroup>, a line break and two blanks,
    // the Field element, a line break and </FieldGroup>.
    std::string indent = "\r\n";
    std::string value;
    writeGroup(*group, text, indent, presentation, value);
    text += '\n';
    out = std::move(text);
    return out;
}
