/*
 * Checks the XMLData wrapper and DOMString from the outside: text is parsed or a tree is built by
 * hand, then read through the accessors or printed and compared as exact bytes. The fixture starts
 * the XML platform before its tests and supplies helpers that turn text into a root element, an
 * element into text and a failed parse into its message. Later groups feed the parser hostile
 * documents, check UTF-8 conversion and install a formatter. A parser shared between calls and the
 * installed formatter are process-wide state, so tests here must leave both usable for the ones
 * that follow.
 */
#include "infra/XMLData.h"

#include "infra/InfraException.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

class XMLDataTest : public ::testing::Test {
protected:
    // Runs once per suite, so again for the suite derived from this fixture. A second call while
    // the platform is running therefore has to be harmless.
    static void SetUpTestSuite() { XMLData::initialize(); }

    // A null parser selects the shared one. The document handle is a temporary that ends here, so
    // callers depend on the returned element keeping its document alive.
    static XMLData parse(const std::string& text, DOMParser* parser = nullptr) {
        return XMLData(XMLData::parseDoc(text.data(), text.size(), parser));
    }

    // Holds only while no formatter is installed; with one, the output goes to the formatter's
    // stream and this returns an empty string.
    static std::string print(const XMLData& element) {
        std::ostringstream out;
        out << element;
        return out.str();
    }

    // Only XMLBadFormatException becomes a result; another exception type escapes and fails the
    // test. Text that parses yields a marker that none of the expected messages or prefixes match.
    static std::string parseError(const std::string& text) {
        try {
            parse(text);
        } catch (const XMLBadFormatException& e) {
            return e.getMessage();
        }
        return "(parsed)";
    }
};

// Widens bytes one by one instead of decoding UTF-8, so it suits ASCII literals. Text with
// multi-byte characters has to go through the DOMString constructor.
DOMString dom(const char* text) {
    return XMLData::DOMStringInit(text);
}

TEST_F(XMLDataTest, ChildLookupSeesDirectChildrenOnly) {
    const XMLData root = parse(
        R"(<r><b><a name="deep"/></b><c name="one"/><a/><c name="two" x="1"/><a name=""/></r>)");

    // The second argument says whether the child is optional: with false a missing child throws,
    // with true it comes back as an empty XMLData.
    const XMLData b = root.getChildByTag("b", false);
    EXPECT_EQ(b.getChildByName("deep", false).getElementTag(), dom("a"));
    EXPECT_TRUE(b.getChildByTag("c", true).isEmpty());

    // The first direct a-element, not the grandchild that comes before it in document order.
    EXPECT_FALSE(root.getChildByTag("a", false).hasAttribute("name"));
    EXPECT_TRUE(root.getChildByName("deep", true).isEmpty());
    // Only the second c-element has x, so reading 1 instead of the default -1 proves that the
    // lookup went by name and not by position.
    EXPECT_EQ(root.getChildByName("two", false).getAttrIntValue("x", -1), 1);
    // An empty name matches name="" only, not an element without the attribute.
    EXPECT_TRUE(root.getChildByName("", false).hasAttribute("name"));

    const XMLData grandchildOnly = parse("<r><b><a/></b></r>");
    EXPECT_TRUE(grandchildOnly.getChildByTag("a", true).isEmpty());
    // FAIL() records the failure and returns from the test, so a lookup that wrongly succeeds
    // cannot slip past the message check in the handler.
    try {
        grandchildOnly.getChildByTag("a", false);
        FAIL() << "no exception";
    } catch (const XMLBadFormatException& e) {
        EXPECT_EQ(e.getMessage(), "Child element tag: 'a' not found");
    }
    try {
        grandchildOnly.getChildByName("x", false);
        FAIL() << "no exception";
    } catch (const XMLBadFormatException& e) {
        EXPECT_EQ(e.getMessage(), "Child element name: 'x' not found");
    }

    // The five are b, c, a, c, a; the a-element inside b is not counted.
    EXPECT_EQ(root.getChildrenElements().size(), 5u);
    const std::vector<XMLData> cs = root.getChildrenByTag("c");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].getAttrStringValue("name"), "one");
    EXPECT_EQ(cs[1].getAttrStringValue("name"), "two");
    // An empty or null tag selects nothing; it is neither a wildcard nor an error.
    EXPECT_TRUE(root.getChildrenByTag("").empty());
    EXPECT_TRUE(root.getChildrenByTag(nullptr).empty());

    // An empty XMLData has no children and no attributes.
    const XMLData empty;
    EXPECT_TRUE(empty.getChildByTag("a", true).isEmpty());
    EXPECT_TRUE(empty.getChildrenElements().empty());
    EXPECT_FALSE(empty.hasAttribute("a"));
}

TEST_F(XMLDataTest, AbsentAndEmptyAttributesDiffer) {
    const XMLData e = parse(R"(<e empty="" text="abc"/>)");

    EXPECT_TRUE(e.hasAttribute("empty"));
    EXPECT_FALSE(e.hasAttribute("absent"));
    // At this level absence is a null DOMString, while a present but empty value is a non-null
    // string of length 0. Callers that test only the length cannot tell them apart.
    EXPECT_FALSE(e.getAttrValue(dom("empty")).isNull());
    EXPECT_EQ(e.getAttrValue(dom("empty")).length(), 0u);
    EXPECT_TRUE(e.getAttrValue(dom("absent")).isNull());

    EXPECT_EQ(e.getAttrStringValue("empty"), "");
    EXPECT_EQ(e.getAttrStringValue("empty", "dflt"), "");
    EXPECT_EQ(e.getAttrStringValue("absent", "dflt"), "dflt");
    // The default stands in for a missing attribute, not for an unreadable one: empty text is
    // converted and gives 0, not 7.
    EXPECT_EQ(e.getAttrIntValue("empty", 7), 0);
    EXPECT_EQ(e.getAttrIntValue("absent", 7), 7);
    EXPECT_EQ(e.getAttrDoubleValue("absent", 2.5), 2.5);
    // Without a default argument the same lookup treats absence as an error.
    try {
        e.getAttrStringValue("absent");
        FAIL() << "no exception";
    } catch (const XMLBadFormatException& ex) {
        EXPECT_EQ(ex.getMessage(), "Element's attribute: 'absent' not found.");
    }
}

TEST_F(XMLDataTest, NumericAttributesReadLikeTheRuntimeLibrary) {
    // Conversion skips leading blanks, stops at the first character that does not fit and clamps
    // integers that overflow. So " -7z" gives -7, and "1e3" gives 1 as an int, which stops at the
    // e, but 1000 as a double.
    struct Case {
        const char* text;
        int asInt;
        double asDouble;
    } cases[] = {
        {"42", 42, 42.0},
        {"x", 0, 0.0},
        {" -7z", -7, -7.0},
        {"+12.75", 12, 12.75},
        {"99999999999", INT_MAX, 99999999999.0},
        {"-99999999999", INT_MIN, -99999999999.0},
        {"1e3", 1, 1000.0},
    };
    for (const Case& c : cases) {
        const XMLData e = parse(std::string("<e v=\"") + c.text + "\"/>");
        // No case expects -1, so a default returned by mistake would be noticed.
        EXPECT_EQ(e.getAttrIntValue("v", -1), c.asInt) << c.text;
        EXPECT_EQ(e.getAttrDoubleValue("v", -1), c.asDouble) << c.text;
    }
}

TEST_F(XMLDataTest, TextCrossesAsUtf8) {
    // Covers sequences of two, three and four bytes, so each multi-byte length of UTF-8 passes
    // through the parser, the setters and the printer.
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E";  // café € 𝄞
    const XMLData e = parse("<e v=\"" + text + "\">" + text + "</e>");
    EXPECT_EQ(e.getAttrStringValue("v"), text);
    // Length counts UTF-16 units: seven for "café € " with its trailing space, plus two for the
    // last character.
    EXPECT_EQ(e.getAttrValue(dom("v")).length(), 9u);  // 𝄞 is a surrogate pair

    XMLData built(XMLData::makeNewDocument(dom("e")));
    built.setAttrValue("v", text);
    built.addTextChild(DOMString(text));
    EXPECT_EQ(print(built), "<e v=\"" + text + "\">" + text + "</e>");

    // The byte C3 announces a continuation byte, and "(" is not one. Malformed input is refused
    // instead of being stored or replaced.
    EXPECT_THROW(built.setAttrValue("v", std::string("bad \xC3(")), XMLBadFormatException);
}

TEST_F(XMLDataTest, PrintsMarkupWithEscapes) {
    XMLData root(XMLData::makeNewDocument(dom("root")));
    XMLData child = root.addChildElement(dom("child"));
    // Set in the order b, a but expected as a, b below: printing does not follow the order in
    // which attributes were set.
    child.setAttrValue("b", "say \"<a&b>\"");
    child.setAttrValue("a", "cr\rlf\ntab\t.");
    root.addTextChild(dom("\r\n  x < y & z > w"));
    root.addChildElement(dom("empty"));

    // Attributes and text are escaped differently. Carriage return, line feed and tab become
    // references in an attribute, because a parser would turn the raw characters into spaces; in
    // text they stay raw. The quote is escaped only in attributes, and ">" only in text.
    EXPECT_EQ(print(root),
              "<root><child a=\"cr&#xD;lf&#xA;tab&#x9;.\" b=\"say &quot;&lt;a&amp;b>&quot;\"/>"
              "\r\n  x &lt; y &amp; z &gt; w<empty/></root>");
    EXPECT_EQ(print(XMLData()), "");

    // Escaped attribute values come back as they were set.
    const XMLData reread = parse(print(root)).getChildByTag("child", false);
    EXPECT_EQ(reread.getAttrStringValue("a"), "cr\rlf\ntab\t.");
    EXPECT_EQ(reread.getAttrStringValue("b"), "say \"<a&b>\"");
}

TEST_F(XMLDataTest, PrintsParsedNodesOfEveryKind) {
    // An instruction without data must print without a trailing space, and CDATA content must stay
    // unescaped, or the text would not come back byte for byte.
    const std::string text =
        "<r><!-- note --><?target some data?><?bare?><![CDATA[<raw & text>]]>"
        "<a x=\"1\"><b>t</b></a></r>";
    EXPECT_EQ(print(parse(text)), text);
}

// depth a-elements, each inside the one before.
std::string nestedElements(int depth) {
    // Each level adds seven bytes, so nestedElements(2) is "<a><a></a></a>". The whole string is
    // one well-formed document for depths from 1 up.
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST_F(XMLDataTest, PrintsDeepTreesWithoutRecursion) {
    // At this depth a print or a release that used one stack frame per level could exhaust the
    // stack.
    const std::string text = nestedElements(200000);
    const XMLData root = parse(text);
    const std::string printed = print(root);
    EXPECT_EQ(printed.size(), text.size() - 3);  // the innermost <a></a> prints as <a/>
}

TEST_F(XMLDataTest, ParseErrorsCarryPosition) {
    const std::string message = parseError("<a>\n<b></a>");
    EXPECT_EQ(message.rfind("Fatal Error at file \"str\", line 2, column ", 0), 0u) << message;
    EXPECT_NE(message.find("\n   Message: "), std::string::npos) << message;

    EXPECT_EQ(parseError("").rfind("Fatal Error at file \"str\", line ", 0), 0u);
    // A document whose internal DTD it does not satisfy is an error, not a fatal one.
    EXPECT_EQ(parseError("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/></a>").rfind("Error at file", 0),
              0u);

    // A long message is cut to 1999 bytes, before a character rather than inside one: the
    // parser quotes the undeclared entity's name, 1100 two-byte characters.
    std::string name = "a";
    // The name takes 1 + 2 * 1100 = 2201 bytes, which alone exceeds the limit, so the cut falls
    // inside the quoted name.
    for (int i = 0; i < 1100; ++i) name += "\xC3\xA9";
    const std::string cut = parseError("<r>&" + name + ";</r>");
    EXPECT_EQ(cut.rfind("Fatal Error at file \"str\", line 1, column ", 0), 0u) << cut;
    EXPECT_LE(cut.size(), 1999u);
    // The lower bound leaves room for dropping up to three bytes, the most that backing out of a
    // partial UTF-8 character can cost.
    EXPECT_GE(cut.size(), 1996u);
    EXPECT_NO_THROW(DOMString{cut}) << "the message is well-formed UTF-8";
}

TEST_F(XMLDataTest, ElementsOutliveTheirDocumentVariableAndLaterParses) {
    XMLData kept;
    {
        const std::string text = "<r><k v=\"1\"/></r>";
        // Both the source text and this handle end with the block, leaving the kept element as the
        // only thing here that refers to the document.
        const DOM_Document document = XMLData::parseDoc(text.data(), text.size());
        kept = XMLData(document).getChildByTag("k", false);
    }
    // The shared parser builds a new document; the kept element's must stay intact.
    for (int i = 0; i < 3; ++i) {
        parse("<other><x/></other>");
    }
    EXPECT_EQ(kept.getAttrStringValue("v"), "1");
    EXPECT_EQ(print(kept), "<k v=\"1\"/>");

    // So do elements of a parser that is gone.
    XMLData fromOwnParser;
    {
        // The parser is destroyed at the end of this block, before the element is printed, so the
        // tree must not depend on the parser that built it.
        std::unique_ptr<DOMParser> parser(XMLData::createDOMParser());
        fromOwnParser = parse("<own a=\"b\"/>", parser.get());
    }
    EXPECT_EQ(print(fromOwnParser), "<own a=\"b\"/>");
}

TEST_F(XMLDataTest, AppendingAnElementOfAnotherDocumentCopiesIt) {
    XMLData target(XMLData::makeNewDocument(dom("target")));
    {
        XMLData source = parse("<s><item n=\"1\"><sub/></item></s>").getChildByTag("item", false);
        target.appendChildElement(source);
        // Changing the source after the append shows that the copy is independent: the target
        // still prints n="1".
        source.setAttrValue("n", "changed");
    }  // the source document goes here
    EXPECT_EQ(print(target), "<target><item n=\"1\"><sub/></item></target>");
    // The copy has to belong to the target's document, since a DOM tree cannot mix nodes of
    // different owners.
    EXPECT_EQ(target.getChildByTag("item", false).getDOM_Element().getOwnerDocument().get(),
              target.getDOM_Element().getOwnerDocument().get());

    // Within one document the element moves.
    XMLData other = target.addChildElement(dom("other"));
    // The lookup returns a handle to the node itself, so appending it takes it away from its old
    // parent; the expected text has just one item.
    other.appendChildElement(target.getChildByTag("item", false));
    EXPECT_EQ(print(target), "<target><other><item n=\"1\"><sub/></item></other></target>");
}

TEST_F(XMLDataTest, AppendsDeepElementsOfAnotherDocumentWithoutRecursion) {
    // Copying between documents walks the whole subtree, so it needs the same independence from
    // stack depth as printing.
    const std::string text = nestedElements(100000);
    const XMLData deep = parse(text);

    XMLData target(XMLData::makeNewDocument(dom("t")));
    target.appendChildElement(deep);
    const std::string printed = print(target);
    EXPECT_EQ(printed.size(), text.size() - 3 + 7);  // within <t></t>; the innermost is <a/>
    // The last twelve characters are two closing a-tags of four each and the closing t-tag. This
    // catches levels that are lost or closed in the wrong order, which the size alone might not.
    EXPECT_EQ(printed.substr(printed.size() - 12), "</a></a></t>");
}

// A reused parser must not carry the rules of one document's declaration into the next.
TEST_F(XMLDataTest, EachDocumentIsReadByTheVersionItDeclares) {
    // Legal in XML 1.0 only: a raw DEL; kept as they are in 1.0 only: NEL and LINE SEPARATOR.
    const std::string plain = "<r a=\"x\x7Fy\" b=\"\xC2\x85|\xE2\x80\xA8\"/>";
    std::unique_ptr<DOMParser> own(XMLData::createDOMParser());
    // The cast gives both list entries the same type; a bare nullptr beside a DOMParser pointer
    // would leave the list's element type undeducible.
    for (DOMParser* parser : {static_cast<DOMParser*>(nullptr), own.get()}) {
        SCOPED_TRACE(parser ? "own parser" : "shared parser");
        // Starts with a 1.1 document to put the parser under the newer rules. The reference to
        // U+0001 is legal only there.
        EXPECT_EQ(parse("<?xml version=\"1.1\"?><r a=\"&#x1;\"/>", parser).getAttrStringValue("a"),
                  "\x01");
        // Has no declaration and so counts as 1.0. Under rules left over from the previous parse
        // the raw DEL would be rejected and the two line separators would turn into spaces.
        XMLData read = parse(plain, parser);
        EXPECT_EQ(read.getAttrStringValue("a"), "x\x7Fy");
        EXPECT_EQ(read.getAttrStringValue("b"), "\xC2\x85|\xE2\x80\xA8");
        EXPECT_THROW(parse("<r a=\"&#x1;\"/>", parser), XMLBadFormatException);

        // Also after a 1.1 document that fails half-way.
        EXPECT_THROW(parse("<?xml version=\"1.1\"?><r>", parser), XMLBadFormatException);
        EXPECT_EQ(parse(plain, parser).getAttrStringValue("a"), "x\x7Fy");

        // And a later 1.1 document still gets its rules.
        EXPECT_EQ(parse("<?xml version=\"1.1\"?><r a=\"\xC2\x85\"/>", parser).getAttrStringValue("a"),
                  " ");
    }
}

// Control characters reach a tree from a 1.1 document (as references) or from a caller. The
// printed text must read back the same, or the print fails.
TEST_F(XMLDataTest, PrintsControlCharactersAsReferencesOrRefusesThem) {
    const std::string declaration = "<?xml version=\"1.1\"?>";
    // Writing the characters as references keeps them out of line-end normalisation, so NEL and
    // LINE SEPARATOR reach the tree as themselves.
    const XMLData newer =
        parse(declaration + "<r a=\"&#x1;&#x7F;&#x85;&#x2028;\">&#x2;&#x85;\t</r>");
    const std::string printed = print(newer);
    EXPECT_EQ(printed, "<r a=\"&#x1;&#x7F;&#x85;&#x2028;\">&#x2;&#x85;\t</r>");
    // Printing emits no XML declaration. It has to be put back before rereading, or the text would
    // be taken as 1.0 and its control characters refused.
    const XMLData reread = parse(declaration + printed);
    EXPECT_EQ(reread.getAttrStringValue("a"), newer.getAttrStringValue("a"));
    EXPECT_EQ(print(reread), printed);

    // XML 1.0 cannot carry them at all.
    XMLData older(XMLData::makeNewDocument(dom("r")));
    // Setting the value succeeds; the check comes when the tree is printed. This call stands
    // outside the try block so that an early refusal would fail the test.
    older.setAttrValue("a", "x\x01");
    try {
        print(older);
        ADD_FAILURE() << "printed a control character into XML 1.0";
    } catch (const XMLBadFormatException& e) {
        EXPECT_EQ(e.getMessage(), "XML 1.0 cannot carry character U+0001");
    }
    XMLData withText(XMLData::makeNewDocument(dom("r")));
    withText.addTextChild(dom("\x1F"));
    EXPECT_THROW(print(withText), XMLBadFormatException);
    XMLData imported(XMLData::makeNewDocument(dom("r")));
    // The element comes from a 1.1 document, but the version of the document it now belongs to
    // decides what may be printed.
    imported.appendChildElement(newer);
    EXPECT_THROW(print(imported), XMLBadFormatException);
    // What 1.0 allows raw stays raw there.
    XMLData raw(XMLData::makeNewDocument(dom("r")));
    raw.setAttrValue("a", "\x7F\xC2\x85\xE2\x80\xA8");
    EXPECT_EQ(print(raw), "<r a=\"\x7F\xC2\x85\xE2\x80\xA8\"/>");
}

TEST_F(XMLDataTest, RefusedDomChangesAreXmlErrors) {
    XMLData root(XMLData::makeNewDocument(dom("root")));
    EXPECT_THROW(root.setAttrValue("bad name", "v"), XMLBadFormatException);
    EXPECT_THROW(root.addChildElement(dom("<")), XMLBadFormatException);
    // A null name is refused in the same way as a malformed one, here and when a new document is
    // made.
    EXPECT_THROW(root.addChildElement(DOMString()), XMLBadFormatException);
    EXPECT_THROW(XMLData::makeNewDocument(DOMString()), XMLBadFormatException);
    XMLData child = root.addChildElement(dom("child"));
    // Accepting this would make the tree a cycle.
    EXPECT_THROW(child.appendChildElement(root), XMLBadFormatException);  // an ancestor
    XMLData empty;
    // An empty XMLData can be queried without harm, but a change has no element to act on and
    // throws.
    EXPECT_THROW(empty.setAttrValue("a", "b"), XMLBadFormatException);
}

// ---- the parser reads outside input -------------------------------------------------------

class HardenedParserTest : public XMLDataTest {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from sharing or deleting
        // each other's file.
        path_ = ::testing::TempDir() + "xml-secret-" + std::to_string(::getpid()) + ".txt";
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before a test parses anything.
        std::ofstream(path_) << "TOPSECRET";
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
};

TEST_F(HardenedParserTest, ExternalEntitiesAreNotRead) {
    // Tries the ways a document can name an outside file: a general entity by URL and by plain
    // path, a parameter entity, and an external DTD subset. The last two need no reference in the
    // content.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY s SYSTEM \"file://" + path_ + "\">]><r>&s;</r>",
        "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY s SYSTEM \"" + path_ + "\">]><r>&s;</r>",
        "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY % p SYSTEM \"file://" + path_ + "\"> %p;]><r/>",
        "<!DOCTYPE r SYSTEM \"file://" + path_ + "\"><r/>",
    };
    for (const std::string& document : documents) {
        const std::string message = parseError(document);
        EXPECT_EQ(message.rfind("Fatal Error at file \"str\"", 0), 0u) << message;
        EXPECT_NE(message.find("unable to open"), std::string::npos) << message;
        // The error text is checked too, since a parser that had read the file could leak its
        // content by quoting it.
        EXPECT_EQ(message.find("TOPSECRET"), std::string::npos) << message;
    }
    // Entities of the document itself still work.
    EXPECT_EQ(print(parse("<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e \"inner\">]><r>&e;&amp;</r>")),
              "<r>inner&amp;</r>");
}

TEST_F(HardenedParserTest, EntityExpansionBombFailsQuickly) {
    std::string bomb = "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e0 \"lol\">";
    // Each entity refers ten times to the one before, so e1 stands for 10 copies of e0, e2 for 100
    // and e9 for 10^9, while the document itself stays small.
    for (int i = 1; i <= 9; ++i) {
        bomb += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><r>&e9;</r>";

    // Unchecked, this would expand to 10^9 copies; the cap ends it at the first thousand.
    const std::string message = parseError(bomb);
    EXPECT_EQ(message.rfind("Fatal Error at file \"str\"", 0), 0u) << message;
    EXPECT_NE(message.find("entity expansions"), std::string::npos) << message;

    // Character references and the predefined entities are not expansions.
    std::string many = "<r>";
    // Makes 10000 references in all, well beyond the cap, so counting either kind as an expansion
    // would fail the parse.
    for (int i = 0; i < 5000; ++i) many += "&amp;&#65;";
    many += "</r>";
    EXPECT_NO_THROW(parse(many));
}

TEST_F(HardenedParserTest, ManyDistinctNamesAreRefused) {
    // Each new name costs the document a walk over the names before it: a megabyte of new
    // names would keep the parse busy for seconds, ten megabytes for many minutes.
    std::string attributes = "<r";
    std::string elements = "<r>";
    // Each document has twice the permitted number of names, one in attributes and one in
    // elements, so each kind must reach the limit without help from the other.
    for (int i = 0; i < 20000; ++i) {
        attributes += " a" + std::to_string(i) + "='x'";
        elements += "<e" + std::to_string(i) + "/>";
    }
    attributes += "/>";
    elements += "</r>";
    for (const std::string& document : {attributes, elements}) {
        // The whole message is compared: unlike syntax errors, this refusal carries no file
        // position.
        EXPECT_EQ(parseError(document),
                  "The document uses more than 10000 element and attribute names");
    }
    // Names used again do not count again.
    std::string repeated = "<r>";
    // However long the document grows, it uses just four names: r, e, a and b.
    for (int i = 0; i < 30000; ++i) repeated += "<e a='1' b='2'/>";
    EXPECT_NO_THROW(parse(repeated + "</r>"));
}

// ---- DOMString ---------------------------------------------------------------------------

TEST(DOMStringTest, NullDiffersFromEmpty) {
    EXPECT_TRUE(DOMString().isNull());
    EXPECT_TRUE(DOMString(static_cast<const char16_t*>(nullptr)).isNull());
    EXPECT_TRUE(DOMString(static_cast<const char*>(nullptr)).isNull());
    EXPECT_FALSE(DOMString("").isNull());
    // Null and empty compare unequal, which is what lets a missing attribute be told from an empty
    // one.
    EXPECT_NE(DOMString(), DOMString(""));
    EXPECT_EQ(DOMString("abc"), DOMString(u"abc"));
    EXPECT_EQ(DOMString().c_str(), nullptr);
    std::ostringstream out;
    // A null string prints as nothing, and other text leaves as UTF-8.
    out << DOMString() << DOMString("x\xC3\xA9");
    EXPECT_EQ(out.str(), "x\xC3\xA9");
    EXPECT_EQ(XMLData::DOMToString(DOMString()), "");
    EXPECT_EQ(XMLData::DOMStringInit("\xE9").text(), u"\u00E9");  // widened, not decoded
}

TEST(DOMStringTest, DecodesOnlyWellFormedUtf8) {
    struct Case {
        std::string text;
        // The index points to the first byte of the bad sequence, not to the byte where decoding
        // gave up: "ok" followed by two bytes of a three-byte character gives 2.
        std::size_t badAt;  // npos: valid
    } cases[] = {
        {"plain", std::string::npos},
        {"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF", std::string::npos},  // é € U+10FFFF
        {"ab\x80", 2},                                                // stray continuation
        {"a\xC0\xAF", 1},                                             // overlong '/'
        {"a\xE0\x80\xAF", 1},                                         // overlong, 3 bytes
        {"\xED\xA0\x80", 0},                                          // encoded surrogate
        {"\xF4\x90\x80\x80", 0},                                      // above U+10FFFF
        {"ok\xE2\x82", 2},                                            // cut short
        {"\xFF", 0},
    };
    for (const Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(DOMString::decodeUtf8(c.text, out), c.badAt) << c.text;
        // Output is checked only for valid input; what a failed decode leaves in the string is not
        // relied on.
        if (c.badAt == std::string::npos) {
            std::string back;
            DOMString::encodeUtf8(out, back);
            EXPECT_EQ(back, c.text);
        }
    }
    std::string lone;
    // An unpaired surrogate has no UTF-8 form, so encoding substitutes U+FFFD, the bytes EF BF BD,
    // and carries on instead of failing.
    DOMString::encodeUtf8(u"a\xD800z", lone);
    EXPECT_EQ(lone, "a\xEF\xBF\xBDz");
}

// ---- an installed formatter --------------------------------------------------------------

class FormatterInstaller : public XMLData {
public:
    using XMLData::deleteXMLFormatter;
    using XMLData::initXMLFormatter;
};

TEST_F(XMLDataTest, InstalledFormatterTakesEveryPrint) {
    XMLData e(XMLData::makeNewDocument(dom("e")));
    e.setAttrValue("v", "\xC3\xA9\xE2\x82\xAC");  // é €

    std::ostringstream installedStream;
    // The formatter is static state reached through the derived class. Once installed it overrides
    // the stream given to the output operator and brings its own encoding.
    FormatterInstaller::initXMLFormatter(installedStream, "ISO-8859-1");
    std::ostringstream callersStream;
    callersStream << e;
    // Must happen before print is used again; otherwise later prints, in other tests as well,
    // would go to this test's local stream.
    FormatterInstaller::deleteXMLFormatter();

    EXPECT_EQ(callersStream.str(), "");
    // ISO-8859-1 has é as the single byte E9 but has no euro sign, which therefore falls back to a
    // character reference.
    EXPECT_EQ(installedStream.str(), "<e v=\"\xE9&#x20AC;\"/>");
    EXPECT_EQ(print(e), "<e v=\"\xC3\xA9\xE2\x82\xAC\"/>");

    EXPECT_THROW(FormatterInstaller::initXMLFormatter(installedStream, "no-such-encoding"),
                 InfraException);
}

}  // namespace
