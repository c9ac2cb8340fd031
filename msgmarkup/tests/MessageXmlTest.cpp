/*
 * Pins down how messages become XML text and come back: layout, escaping, typed fields and the
 * errors for input that cannot be converted. Tests build a message through lambdas, turn it into
 * text with write, and compare that text or pass it to read and compare what describe makes of the
 * result. A second writer, buildElement, goes through an XML document and serves as a reference
 * for the direct one. The fixture sets up the presentation and the converter once, before its
 * first test, because values are turned to and from text by the one shared presentation.
 */
#include "msgmarkup/KOSXMLUtilityFunctions.h"

#include "infra/InfraException.h"
#include "infra/ValuePresentation.h"
#include "infra/XMLData.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using Build = std::function<void(KOSFieldGroup&)>;

// The standard presentation, except that the type name "refused" reads no value: it stands
// for a presentation that reports a value it cannot read as malformed XML.
class RefusingPresentation : public ValueDefaultPresentation {
public:
    static constexpr int REFUSED_TYPE = 99;

    // The name lookup hands out REFUSED_TYPE and fillValueFromString throws on it, so the two
    // overrides must agree on that number. Other names and types go to the base class.
    int getTypeByPresentation(const std::string& name) const override {
        return name == "refused" ? REFUSED_TYPE
                                 : ValueDefaultPresentation::getTypeByPresentation(name);
    }
    Value& fillValueFromString(const std::string& text, Value& value, int type) const override {
        if (type == REFUSED_TYPE) throw XMLBadFormatException("no digits in '" + text + "'");
        return ValueDefaultPresentation::fillValueFromString(text, value, type);
    }
};

class MessageXmlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ValuePresentation::isInitialized()) {
            ValuePresentation::initialize(new RefusingPresentation());
        }
        KOSXMLUtilityFunctions::initialize();  // some tests build documents of their own
    }

    // The body has group tag 0, which is written without a fieldTag attribute. It is filled before
    // the message is made from it.
    static counted_ptr<KOSMessage> message(const Build& build) {
        counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(0));
        build(*body);
        return counted_ptr<KOSMessage>(new KOSMessage(body));
    }

    static counted_ptr<KOSFieldGroup> group(int tag, const Build& build) {
        counted_ptr<KOSFieldGroup> g(new KOSFieldGroup(tag));
        build(*g);
        return g;
    }

    // Takes the type as a number and reads the value through the presentation. The round trip uses
    // it for date and time fields, which it gives as text.
    static void setTyped(KOSFieldGroup& g, int tag, int type, const std::string& text) {
        Value value;
        ValuePresentation::getInstance().fillValueFromString(text, value, type);
        g.addField(counted_ptr<KOSField>(new KOSField(tag, type, value)));
    }

    static std::string write(const counted_ptr<KOSMessage>& m) {
        std::string out;
        KOSXMLUtilityFunctions::messageToXmlString(m, out);
        return out;
    }

    static counted_ptr<KOSMessage> read(const std::string& text) {
        return KOSXMLUtilityFunctions::xmlstringToMessage(text);
    }

    // A group as "{tag:type=text ... [groupTag {...}] ...}", values by the presentation.
    static std::string describe(const KOSFieldGroup& g) {
        // Fields come before groups, and each field ends with a space, so a group 78 holding field
        // 79 is shown inside its parent as "[78 {79:0=acct }] ".
        std::string out = "{";
        std::string text;
        for (auto fields = g.fieldIterator(); fields->hasNext(); fields->toNext()) {
            const KOSField& f = *fields->current();
            ValuePresentation::getInstance().fillStringFromValue(f.getValue(), text);
            out +=
                std::to_string(f.getTag()) + ":" + std::to_string(f.getType()) + "=" + text + " ";
        }
        for (auto groups = g.groupIterator(); groups->hasNext(); groups->toNext()) {
            out += '[';
            out += std::to_string(groups->current()->getGroupTag());
            out += ' ';
            out += describe(*groups->current());
            out += "] ";
        }
        return out + "}";
    }

    // Runs the action and returns the message of the expected exception. An exception of an
    // unrelated type is not caught here and fails the test that called it.
    template <typename Exception>
    static std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            return e.getMessage();
        }
        // A marker rather than an empty string, so a missing exception shows up clearly in a
        // failed comparison.
        return "(no exception)";
    }
};

// Field 35 is set before 11 but written after it: fields come out by tag, then the groups. Lines
// inside the root end with CR LF, while the text as a whole ends with a bare LF.
TEST_F(MessageXmlTest, WritesTheExactText) {
    const auto m = message([](KOSFieldGroup& g) {
        g.setFieldValue(35, std::string("D"));
        g.setFieldValue(11, std::string("ABC"));
        g.addGroup(group(453, [](KOSFieldGroup& r) { r.setFieldValue(448, std::string("X")); }));
    });
    EXPECT_EQ(write(m),
              "<FieldGroup>\r\n"
              "  <Field fieldTag=\"11\" value=\"ABC\"/>\r\n"
              "  <Field fieldTag=\"35\" value=\"D\"/>\r\n"
              "  <FieldGroup fieldTag=\"453\">\r\n"
              "    <Field fieldTag=\"448\" value=\"X\"/>\r\n"
              "  </FieldGroup>\r\n"
              "</FieldGroup>\n");

    // A nested group written alone becomes the root: it keeps its fieldTag, and its indentation
    // starts again from the margin.
    std::string groupText;
    KOSXMLUtilityFunctions::fieldGroupToXmlString(m->getFieldGroup()->getGroup(453, 0), groupText);
    EXPECT_EQ(groupText,
              "<FieldGroup fieldTag=\"453\">\r\n"
              "  <Field fieldTag=\"448\" value=\"X\"/>\r\n"
              "</FieldGroup>\n");
}

// The message written the long way: a document built element by element as the layout
// describes it (text nodes for the line breaks and indentation), printed by the XML layer.
void buildElement(const KOSFieldGroup& g, XMLData element, const std::string& indent) {
    // The indent carries the line break as well as the spaces, so "\r\n" for the root becomes
    // "\r\n" and two spaces for its children.
    const std::string childIndent = indent + "  ";
    if (g.getGroupTag() != 0) element.setAttrValue("fieldTag", std::to_string(g.getGroupTag()));
    bool children = false;
    std::string text;
    for (auto fields = g.fieldIterator(); fields->hasNext(); fields->toNext()) {
        const KOSField& f = *fields->current();
        element.addTextChild(DOMString(childIndent));
        XMLData field = element.addChildElement(DOMString(u"Field"));
        // The value is set before fieldTag, although the expected text has fieldTag first. The
        // comparison therefore holds only while the printed order does not depend on the order of
        // setting.
        field.setAttrValue("value",
                           ValuePresentation::getInstance().fillStringFromValue(f.getValue(), text));
        field.setAttrValue("fieldTag", std::to_string(f.getTag()));
        children = true;
    }
    for (auto groups = g.groupIterator(); groups->hasNext(); groups->toNext()) {
        element.addTextChild(DOMString(childIndent));
        // The element is passed by value, yet children added to it show up in the printed root:
        // XMLData acts as a handle to a node, not as a copy of it.
        buildElement(*groups->current(), element.addChildElement(DOMString(u"FieldGroup")),
                     childIndent);
        children = true;
    }
    // The closing tag gets its own line only after children. A text node in an empty group would
    // give it content and spoil the short form <FieldGroup/>.
    if (children) element.addTextChild(DOMString(indent));
}

std::string printedDocument(const KOSFieldGroup& g) {
    XMLData root(XMLData::makeNewDocument(DOMString(u"FieldGroup")));
    buildElement(g, root, "\r\n");
    std::ostringstream out;
    // std::endl supplies the single LF that the direct writer also puts after the root element.
    out << root << std::endl;
    return out.str();
}

// Compares the two writers on input where they could easily differ: markup characters, both kinds
// of quote, line breaks, a tab, non-ASCII text, the control character 0x7F, an empty value, an
// empty group, a negative group tag and a nested group with tag 0.
TEST_F(MessageXmlTest, WritesWhatPrintingTheDocumentGives) {
    const auto m = message([](KOSFieldGroup& g) {
        g.setFieldValue(35, "D");
        g.setFieldValue(58, std::string("a&b<c>\"d' \r\n\t caf\xC3\xA9 \x7F"));
        g.setFieldValue(44, 101.25);
        g.setFieldValue(43, false);
        g.addGroup(group(78, [](KOSFieldGroup&) {}));
        g.addGroup(group(-5, [](KOSFieldGroup& r) {
            r.setFieldValue(1, "x");
            r.addGroup(group(539, [](KOSFieldGroup& p) {
                p.setFieldValue(524, "");
                p.addGroup(group(0, [](KOSFieldGroup&) {}));
            }));
        }));
    });
    const counted_ptr<KOSFieldGroup> body = m->getFieldGroup();
    EXPECT_EQ(write(m), printedDocument(*body));
    std::string nested;
    KOSXMLUtilityFunctions::fieldGroupToXmlString(body->getGroup(-5, 0), nested);
    EXPECT_EQ(nested, printedDocument(*body->getGroup(-5, 0)));
    EXPECT_EQ(write(message([](KOSFieldGroup&) {})), printedDocument(KOSFieldGroup()));
}

TEST_F(MessageXmlTest, WritesEmptyGroupsInShortForm) {
    EXPECT_EQ(write(message([](KOSFieldGroup&) {})), "<FieldGroup/>\n");
    EXPECT_EQ(
        write(message([](KOSFieldGroup& g) { g.addGroup(group(78, [](KOSFieldGroup&) {})); })),
        "<FieldGroup>\r\n  <FieldGroup fieldTag=\"78\"/>\r\n</FieldGroup>\n");
}

// A ">" may stand as it is in an attribute value, but "&", "<" and the enclosing quote may not.
// Line breaks and tabs must be written as character references, because an XML parser turns
// literal ones in attribute values into spaces.
TEST_F(MessageXmlTest, EscapesMarkupAndKeepsLineBreaksInValues) {
    const auto m = message([](KOSFieldGroup& g) {
        g.setFieldValue(58, std::string("a&b<c\"d>e"));
        g.setFieldValue(354, std::string("one\r\ntwo\tthree\nfour"));
    });
    const std::string text = write(m);
    EXPECT_NE(text.find("<Field fieldTag=\"58\" value=\"a&amp;b&lt;c&quot;d>e\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("value=\"one&#xD;&#xA;two&#x9;three&#xA;four\""), std::string::npos)
        << text;
    // Reading the text back proves that the references restore the original characters, CR
    // included.
    EXPECT_EQ(describe(*read(text)->getFieldGroup()),
              "{58:0=a&b<c\"d>e 354:0=one\r\ntwo\tthree\nfour }");
}

// The written text holds no type attribute, so the reader has nothing but the value text to go by
// and returns type 0 throughout.
TEST_F(MessageXmlTest, RoundTripsKeepTagsStructureAndTexts) {
    struct Case {
        const char* name;
        Build build;
        const char* expected;  // read back: every field as text (type 0)
    } cases[] = {
        {"typed values come back as their texts",
         [](KOSFieldGroup& g) {
             g.setFieldValue(34, 42);
             g.setFieldValue(44, 1.5);
             g.setFieldValue(43, true);
             g.setFieldValue(54, '1');
             // The milliseconds are lost in writing, not in reading: type 19 is turned into text
             // to the second, so ".007" is missing from the expected result, whereas type 20 keeps
             // its ".250".
             setTyped(g, 52, 19, "20240131-23:59:58.007");
             setTyped(g, 75, 6, "20240131");
             setTyped(g, 273, 20, "08:30:00.250");
         },
         "{34:0=42 43:0=Y 44:0=1.5 52:0=20240131-23:59:58 54:0=1 75:0=20240131 "
         "273:0=08:30:00.250 }"},
        {"repetitions keep their order",
         [](KOSFieldGroup& g) {
             // Groups with the same tag keep the order in which they were added, here C, A, B,
             // while different tags are sorted: 78 comes before 453 although it is added last.
             for (const char* id : {"C", "A", "B"}) {
                 g.addGroup(
                     group(453, [id](KOSFieldGroup& r) { r.setFieldValue(448, std::string(id)); }));
             }
             g.addGroup(
                 group(78, [](KOSFieldGroup& r) { r.setFieldValue(79, std::string("acct")); }));
         },
         "{[78 {79:0=acct }] [453 {448:0=C }] [453 {448:0=A }] [453 {448:0=B }] }"},
        {"nested groups, and a nested tag 0 that comes back as -1",
         [](KOSFieldGroup& g) {
             // Tag 0 is written without fieldTag, and the reader gives a nested group without that
             // attribute the tag -1. This is the one tag here that does not survive the round
             // trip.
             g.addGroup(group(555, [](KOSFieldGroup& leg) {
                 leg.setFieldValue(600, std::string("IBM"));
                 leg.addGroup(group(539, [](KOSFieldGroup& p) {
                     p.setFieldValue(524, std::string("X"));
                     p.addGroup(
                         group(0, [](KOSFieldGroup& z) { z.setFieldValue(1, std::string("z")); }));
                 }));
             }));
         },
         "{[555 {600:0=IBM [539 {524:0=X [-1 {1:0=z }] }] }] }"},
        {"empty values and UTF-8 text",
         [](KOSFieldGroup& g) {
             g.setFieldValue(58, std::string(""));
             g.setFieldValue(355, std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"));
         },
         "{58:0= 355:0=caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E }"},
    };
    for (const Case& c : cases) {
        const auto back = read(write(message(c.build)));
        EXPECT_EQ(describe(*back->getFieldGroup()), c.expected) << c.name;
        // The root is not treated like a nested group: without fieldTag it still reads back as 0,
        // not -1.
        EXPECT_EQ(back->getFieldGroup()->getGroupTag(), 0) << c.name;
    }
}

// Each type name must lead to the type number in the table below. A name the presentation does not
// know, as in field 11, is no error: the value is kept as text with type 0.
TEST_F(MessageXmlTest, ReadsTypedFields) {
    const auto m = read(R"(<Message>
        <Field fieldTag="1" type="int" value="42"/>
        <Field fieldTag="2" type="Price" value="101.25"/>
        <Field fieldTag="3" type="String" value="text"/>
        <Field fieldTag="4" type="boolean" value="Y"/>
        <Field fieldTag="5" type="char" value="2"/>
        <Field fieldTag="6" type="UTCTimestamp" value="20240131-23:59:58.007"/>
        <Field fieldTag="7" type="UTCTimeOnly" value="08:30:00.250"/>
        <Field fieldTag="8" type="LocalMktDate" value="20240131"/>
        <Field fieldTag="9" type="month-year" value="202401"/>
        <Field fieldTag="10" type="long" value="123456"/>
        <Field fieldTag="11" type="NoSuchType" value="as text"/>
        <Field fieldTag="12" type="Qty"/>
        <Field fieldTag="13"/>
    </Message>)");
    const KOSFieldGroup& g = *m->getFieldGroup();
    struct Expect {
        int tag;
        int type;
        const char* text;
    } expected[] = {
        {1, 1, "42"},
        {2, 14, "101.25"},
        {3, 3, "text"},
        {4, 11, "Y"},
        {5, 24, "2"},
        {6, 19, "20240131-23:59:58"},
        {7, 20, "08:30:00.250"},
        {8, 21, "20240131"},
        {9, 8, "202401"},
        {10, 10, "123456"},
        {11, 0, "as text"},
    };
    std::string text;
    for (const Expect& e : expected) {
        const counted_ptr<KOSField> f = g.getField(e.tag);
        // An assertion rather than an expectation, because the next lines dereference the field.
        ASSERT_FALSE(f.isNull()) << e.tag;
        EXPECT_EQ(f->getType(), e.type) << e.tag;
        // The type is held both by the field and by its value, and the two must match.
        EXPECT_EQ(f->getValue().getType(), e.type) << e.tag;
        EXPECT_EQ(ValuePresentation::getInstance().fillStringFromValue(f->getValue(), text), e.text)
            << e.tag;
    }
    EXPECT_EQ(g.getField(1)->getValue().getIntValue(), 42);
    EXPECT_DOUBLE_EQ(g.getField(2)->getValue().getDoubleValue(), 101.25);
    EXPECT_TRUE(g.getField(4)->getValue().getBoolValue());
    // Milliseconds since 1970 in UTC: 1706745598 seconds for 23:59:58 on 31 January 2024, then
    // 007. The stored value keeps the milliseconds that its text leaves out.
    EXPECT_DOUBLE_EQ(g.getField(6)->getValue().getDoubleValue(), 1706745598007.0);
    // Without a value only the type is set.
    EXPECT_EQ(g.getField(12)->getType(), 13);
    EXPECT_TRUE(g.getField(12)->getValue().isNull());
    // With neither type nor value the field still exists, as type 0 with an empty string, unlike
    // field 12, whose value is null.
    EXPECT_EQ(g.getField(13)->getType(), 0);
    EXPECT_EQ(g.getField(13)->getValue().getStringValue(), "");
}

// The root's name and attributes do not matter, and comments, text and processing instructions
// between the fields are passed over.
TEST_F(MessageXmlTest, ReadsAnyRootAndSkipsWhatIsNotAnElement) {
    EXPECT_EQ(describe(*read("<Anything a='1'/>")->getFieldGroup()), "{}");
    EXPECT_EQ(
        describe(
            *read("<r><!-- c -->text<?pi x?><Field fieldTag='7' value='v'/></r>")->getFieldGroup()),
        "{7:0=v }");
    // A nested group without fieldTag gets the tag -1; atol reads what it can.
    EXPECT_EQ(describe(*read("<r><FieldGroup><Field fieldTag='12abc' value='v'/></FieldGroup></r>")
                            ->getFieldGroup()),
              "{[-1 {12:0=v }] }");
}

TEST_F(MessageXmlTest, ReadingErrorsNameTheirCause) {
    EXPECT_EQ(failure<XMLBadFormatException>([] { read("<r><Field value='x'/></r>"); }),
              "<Field> element should contain tag value");
    EXPECT_EQ(failure<XMLBadFormatException>(
                  [] { read("<r><FieldGroup fieldTag='1'><Group/></FieldGroup></r>"); }),
              "Unexpected element tag: Group");
    const std::string malformed =
        failure<XMLBadFormatException>([] { read("<r><Field fieldTag='1' value='x'></r>"); });
    // rfind with position 0 tests for a prefix. The column and the parser's own wording after it
    // are left open.
    EXPECT_EQ(malformed.rfind("Fatal Error at file \"str\", line 1, column ", 0), 0u) << malformed;

    // Malformed XML raised while a value is read names the field.
    EXPECT_EQ(failure<XMLBadFormatException>(
                  [] { read("<r><Field fieldTag='38' type='refused' value='ten'/></r>"); }),
              "Field 38 doesn't have value information: no digits in 'ten'");

    // A date-time that does not parse fails as the presentation fails, unchanged.
    Value probe;
    // The expected message is taken from the presentation itself, so the test does not depend on
    // its wording.
    const std::string expected = failure<InfraException>([&] {
        ValuePresentation::getInstance().fillValueFromString("20240131-235958", probe, 19);
    });
    // Without this check, a presentation that accepted the text would leave nothing to compare
    // with.
    ASSERT_NE(expected, "(no exception)");
    try {
        read("<r><Field fieldTag='52' type='UTCTimestamp' value='20240131-235958'/></r>");
        FAIL() << "no exception";
    } catch (const XMLBadFormatException& e) {
        // A wrapped error would arrive as XMLBadFormatException. Its handler stands first so that
        // such an error cannot reach the general handler below.
        FAIL() << "wrapped: " << e.getMessage();
    } catch (const InfraException& e) {
        EXPECT_EQ(e.getMessage(), expected);
    }
}

TEST_F(MessageXmlTest, RefusesNestingBeyondTheLimit) {
    // Depth counts the FieldGroup elements below the root, so the root <r> does not use up a
    // level: 1000 are accepted and 1001 refused.
    auto nested = [](int depth) {
        std::string text = "<r>";
        for (int i = 0; i < depth; ++i) text += "<FieldGroup fieldTag='1'>";
        text += "<Field fieldTag='2' value='deep'/>";
        for (int i = 0; i < depth; ++i) text += "</FieldGroup>";
        return text + "</r>";
    };
    counted_ptr<KOSFieldGroup> g = read(nested(1000))->getFieldGroup();
    for (int i = 0; i < 1000; ++i) g = g->getGroup(1, 0);
    EXPECT_EQ(g->getField(2)->getValue().getStringValue(), "deep");

    EXPECT_EQ(failure<XMLBadFormatException>([&] { read(nested(1001)); }),
              "<FieldGroup> elements nest deeper than 1000 levels");
    // Far beyond the limit the outcome must be the same exception, not a stack exhausted by
    // recursion.
    EXPECT_EQ(failure<XMLBadFormatException>([&] { read(nested(100000)); }),
              "<FieldGroup> elements nest deeper than 1000 levels");
}

// Message text comes from outside: a document type could declare entities that multiply
// a small text a thousandfold, or defaults that add attributes the text does not hold.
TEST_F(MessageXmlTest, RefusesDocumentTypes) {
    // The declarations leave the document type open, so each text below adds "]>" itself, the
    // first one after declaring its entity. The default 'int' would give a field a type that its
    // element does not state.
    const std::string declarations =
        "<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT Field EMPTY>"
        "<!ATTLIST Field fieldTag CDATA #IMPLIED value CDATA #IMPLIED type CDATA 'int'>";
    std::string multiplied = declarations + "<!ENTITY e '" + std::string(1000, 'x') +
                             "'>]><r><Field fieldTag='1' value='";
    // 999 references of three characters each stand for 1000 characters apiece, so a text of a few
    // thousand characters would expand to 999,000.
    for (int i = 0; i < 999; ++i) multiplied += "&e;";
    multiplied += "'/></r>";
    // The second text declares no entity, which shows that the document type itself is refused and
    // not just the expansion.
    for (const std::string& text :
         {multiplied, declarations + "]><r><Field fieldTag='1' value='7'/></r>"}) {
        const std::string refused = failure<XMLBadFormatException>([&] { read(text); });
        EXPECT_EQ(refused.rfind("Fatal Error at file \"str\", line 1, column ", 0), 0u) << refused;
    }
    // The predefined entities and character references need no document type.
    EXPECT_EQ(describe(*read("<r><Field fieldTag='1' value='&lt;&amp;&#x41;&#65;'/></r>")
                            ->getFieldGroup()),
              "{1:0=<&AA }");
}

TEST_F(MessageXmlTest, RefusesValuesXmlCannotCarry) {
    // The value is a std::string so that it can hold a NUL, built with an explicit length of 1.
    // The literal "raw\x01" is split before "data" because the hexadecimal escape would otherwise
    // take in the "d" and "a" that follow.
    struct Case {
        std::string value;
        const char* message;
    } cases[] = {
        {"raw\x01"
         "data",
         "Field 96 value holds character U+0001 at byte 3, which XML cannot carry"},
        {std::string("\0", 1),
         "Field 96 value holds character U+0000 at byte 0, which XML cannot carry"},
        {"a\x1F", "Field 96 value holds character U+001F at byte 1, which XML cannot carry"},
        {"x\xEF\xBF\xBE",
         "Field 96 value holds character U+FFFE at byte 1, which XML cannot carry"},
        {"bad \xC3(", "Field 96 value is not valid UTF-8 at byte 4"},
        {"\xED\xA0\x80", "Field 96 value is not valid UTF-8 at byte 0"},
    };
    // The offset counts bytes from 0 and names the start of the bad sequence: in "bad \xC3(" the
    // lead byte at 4 lacks its continuation byte. U+FFFE is well-formed UTF-8 but not an XML
    // character, while ED A0 80 encodes a surrogate, which UTF-8 does not allow.
    for (const Case& c : cases) {
        const auto m = message([&](KOSFieldGroup& g) {
            // The bad value sits in a nested group, so the check must reach below the root. The
            // message names the field but not its group.
            g.addGroup(group(95, [&](KOSFieldGroup& r) { r.setFieldValue(96, c.value); }));
        });
        EXPECT_EQ(failure<XMLCannotConvertException>([&] { write(m); }), c.message);
    }
    // A message without a body and a null message pointer are told apart by their texts, and both
    // end in an exception rather than an empty document.
    EXPECT_EQ(failure<XMLCannotConvertException>(
                  [] { write(counted_ptr<KOSMessage>(new KOSMessage())); }),
              "No field group to convert");
    EXPECT_EQ(failure<XMLCannotConvertException>([] { write(counted_ptr<KOSMessage>()); }),
              "No message to convert");
}

}  // namespace
