// JVM options and start arguments from bootstrap documents parsed by the real XML layer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "JvmTestSupport.h"
#include "infra/InfraException.h"
#include "infra/XMLData.h"
#include "jvmkit/JavaCall.h"
#include "jvmkit/JavaConfigProvider.h"

namespace {

// Checks how JavaConfigProvider merges the JVMSettings of a bootstrap document into JVM options,
// and how JavaClientConfigProvider turns a Process element into start arguments. The fixture's
// load builds and parses a document, and the tests make their providers from the root and process
// elements it keeps. optionsOf reads back what the JVM would receive, while configuring builds the
// text expected on standard output; the two differ for secret values. Providers print while they
// are constructed, so a StdoutCapture has to be open before one is made.
class ConfigProviderTest : public testing::Test {
protected:
    // Runs once before the tests of this suite. The variables are set here because the documents
    // refer to them: the final 1 of setenv overwrites an inherited value, and unsetenv makes sure
    // the other name is undefined even if the shell exported it.
    static void SetUpTestSuite() {
        if (!XMLData::isInitialized()) XMLData::initialize();
        setenv("KOS_TEST_HOME", "/opt/kos", 1);
        unsetenv("KOS_TEST_UNSET");
    }

    // A bootstrap document with the given Default/JVMSettings children and process
    // JVMSettings children; an empty text leaves that JVMSettings element out.
    void load(const std::string& defaults, const std::string& own) {
        std::string text = "<Bootstrap>";
        // Default disappears together with its JVMSettings, whereas the Process element below is
        // written even when it stays empty, because the lookup of process_ needs it.
        if (!defaults.empty()) text += "<Default><JVMSettings>" + defaults + "</JVMSettings></Default>";
        text += "<Processes><Process name=\"main\">";
        if (!own.empty()) text += "<JVMSettings>" + own + "</JVMSettings>";
        text += "</Process></Processes></Bootstrap>";
        root_ = XMLData(XMLData::parseDoc(text.data(), text.size()));
        process_ = root_.getChildByTag("Processes", false).getChildByName("main", false);
    }

    // Lets the provider's options fill a zeroed JavaVMInitArgs, the structure JNI takes when a JVM
    // is created, and copies each optionString into a string of its own, so the result does not
    // depend on the lifetime of args.
    static std::vector<std::string> optionsOf(JavaConfigProvider& provider) {
        JavaVMInitArgs args{};
        provider.getOptions()->initVMArgs(args);
        std::vector<std::string> texts;
        for (jint i = 0; i < args.nOptions; ++i) texts.emplace_back(args.options[i].optionString);
        return texts;
    }

    // Gives one line per option in the order given. An empty list gives an empty text, so a
    // document without settings is expected to print nothing.
    static std::string configuring(const std::vector<std::string>& shown) {
        std::string lines;
        for (const std::string& option : shown) lines += "Configuring Java with: \"" + option + "\"\n";
        return lines;
    }

    // Both are replaced by each load, so a test that loops over cases must load before it makes
    // the provider for that case.
    XMLData root_;
    XMLData process_;
};

// For these settings the printed lines and the real options agree, so one expected list serves
// both checks. A property is joined to its value with an equals sign, an option directly:
// -Dapp.mode and test give -Dapp.mode=test, while -Xmx and 1g give -Xmx1g.
TEST_F(ConfigProviderTest, MergesDefaultAndProcessSettingsInNameOrder) {
    struct Case {
        const char* what;
        std::string defaults;
        std::string own;
        std::vector<std::string> options;
    };
    // The class path is the one property whose value is rewritten here: backslashes become
    // slashes, semicolons become colons, and each piece ends in one colon. So lib\a.jar becomes
    // lib/a.jar: and appending b.jar gives lib/a.jar:b.jar: with no separator added by the
    // document. A value that already ends in a semicolon gets no second colon, and an empty one
    // still yields a single colon.
    const Case cases[] = {
        {"the process's value replaces the default", R"(<option name="-Xmx" value="512m"/>)",
         R"(<option name="-Xmx" value="1g"/>)", {"-Xmx1g"}},
        {"property and valueless option", R"(<property name="-Dapp.mode" value="test"/>)",
         R"(<option name="-Xrs"/>)", {"-Dapp.mode=test", "-Xrs"}},
        {"name order, not document order",
         R"(<option name="-Xss" value="1m"/><option name="-Xmx" value="1g"/>)",
         R"(<property name="-Djava.class.path" value="a.jar"/>)",
         {"-Djava.class.path=a.jar:", "-Xmx1g", "-Xss1m"}},
        {"class path pieces append", R"(<property name="-Djava.class.path" value="lib\a.jar"/>)",
         R"(<property name="-Djava.class.path" value="b.jar" append="true"/>)",
         {"-Djava.class.path=lib/a.jar:b.jar:"}},
        {"class path written with semicolons",
         R"(<property name="-Djava.class.path" value="C:\lib\a.jar;b.jar;"/>)", "",
         {"-Djava.class.path=C:/lib/a.jar:b.jar:"}},
        {"empty class path", R"(<property name="-Djava.class.path"/>)", "", {"-Djava.class.path=:"}},
        {"append without an earlier entry", "",
         R"(<property name="-Dextra" value="more" append="true"/>)", {"-Dextra=more"}},
        {"append must be exactly true", R"(<property name="-Dx" value="a"/>)",
         R"(<property name="-Dx" value="b" append="True"/>)", {"-Dx=b"}},
        {"options do not append", R"(<option name="-Xss" value="1m"/>)",
         R"(<option name="-Xss" value="2m" append="true"/>)", {"-Xss2m"}},
        {"environment variables in both forms",
         R"x(<property name="-Dhome" value="$(KOS_TEST_HOME)/a:%KOS_TEST_HOME%/b"/>)x", "",
         {"-Dhome=/opt/kos/a:/opt/kos/b"}},
        {"no settings at all", "", "", {}},
        {"settings without children", "<!-- none -->", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.defaults, c.own);
        StdoutCapture capture;
        JavaConfigProvider provider(root_, process_);
        // Finishing the capture here limits the compared text to what the constructor printed.
        EXPECT_EQ(capture.finish(), configuring(c.options));
        EXPECT_EQ(optionsOf(provider), c.options);
    }
}

// The brackets around the variable make the empty expansion visible: [$(KOS_TEST_UNSET)] becomes
// []. The output is searched rather than compared, which pins the start of the warning and leaves
// the rest of the text free.
TEST_F(ConfigProviderTest, UndefinedVariablesWarnAndExpandToNothing) {
    load(R"x(<property name="-Dx" value="[$(KOS_TEST_UNSET)]"/>)x", "");
    StdoutCapture capture;
    JavaConfigProvider provider(root_, process_);
    std::string output = capture.finish();
    EXPECT_NE(output.find("Configuration warning: environment variable \"KOS_TEST_UNSET\""), std::string::npos);
    EXPECT_EQ(optionsOf(provider), (std::vector<std::string>{"-Dx=[]"}));
}

// Credentials reach the JVM but are not printed.
TEST_F(ConfigProviderTest, SecretPropertyValuesAreNotPrinted) {
    // The names differ in case and wording (Password, TOKEN, Secret, passwd), so the match cannot
    // depend on one spelling. They are also out of name order here, while the expected lists below
    // are sorted.
    load(R"(<property name="-Djavax.net.ssl.keyStorePassword" value="s3cr3t"/>
            <property name="-Dapi.TOKEN" value="t0k"/>
            <property name="-Dclient.Secret" value="x"/>
            <property name="-Dlegacy.passwd" value="y"/>
            <property name="-Dplain" value="shown"/>)",
         "");
    StdoutCapture capture;
    JavaConfigProvider provider(root_, process_);
    EXPECT_EQ(capture.finish(), configuring({"-Dapi.TOKEN=***", "-Dclient.Secret=***",
                                             "-Djavax.net.ssl.keyStorePassword=***",
                                             "-Dlegacy.passwd=***", "-Dplain=shown"}));
    // The mask applies to the printed line alone; a JVM given *** as its key store password could
    // not open the store.
    EXPECT_EQ(optionsOf(provider),
              (std::vector<std::string>{"-Dapi.TOKEN=t0k", "-Dclient.Secret=x",
                                        "-Djavax.net.ssl.keyStorePassword=s3cr3t",
                                        "-Dlegacy.passwd=y", "-Dplain=shown"}));
}

// Each case has a valid default, and the first also has a valid -Xrs ahead of the bad element. The
// empty output shows that the settings are checked as a whole before the first line is printed.
TEST_F(ConfigProviderTest, BadSettingsFailBeforeAnyOptionIsMade) {
    struct Case {
        std::string own;
        const char* message;
    };
    // The last case breaks two rules at once, an unknown tag and an empty name, and the name is
    // the one reported. Its message also quotes the value as written, with $(KOS_TEST_HOME) not
    // yet expanded. The x in the raw string delimiter is needed there because the text itself
    // contains a parenthesis followed by a quote.
    const Case cases[] = {
        {R"(<option name="-Xrs"/><options name="-Xmx" value="1g"/>)", "unknown tag: options"},
        {R"(<option value="1g"/>)", "Error near 'value=\"1g\"': 'name' attribute should not be empty"},
        {R"x(<options name="" value="$(KOS_TEST_HOME)"/>)x",
         "Error near 'value=\"$(KOS_TEST_HOME)\"': 'name' attribute should not be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        load(R"(<option name="-Xss" value="1m"/>)", c.own);
        StdoutCapture capture;
        try {
            JavaConfigProvider provider(root_, process_);
            // Reached when the constructor returns normally. It records a failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const XMLBadFormatException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        EXPECT_EQ(capture.finish(), "");
    }
}

// This constructor takes the bootstrap and the process as two separate texts, the second with
// Process as its root. The merge works as for one document: -Xrs from the default and -Xmx64m from
// the process come out in name order.
TEST_F(ConfigProviderTest, ReadsFromTextsAndSharesItsOptions) {
    StdoutCapture capture;
    JavaConfigProvider provider(
        R"(<Bootstrap><Default><JVMSettings><option name="-Xrs"/></JVMSettings></Default></Bootstrap>)",
        R"(<Process><JVMSettings><option name="-Xmx" value="64m"/></JVMSettings></Process>)");
    capture.finish();
    JavaConfigProvider copy = provider;
    // Compares the holders and not the texts, so a copy that built an equal but separate set of
    // options would fail here.
    EXPECT_TRUE(copy.getOptions() == provider.getOptions());
    EXPECT_EQ(optionsOf(copy), (std::vector<std::string>{"-Xmx64m", "-Xrs"}));
    // The unclosed Bootstrap element shows that a parse error leaves the constructor as
    // XMLBadFormatException.
    EXPECT_THROW(JavaConfigProvider("<Bootstrap>", "<Process/>"), XMLBadFormatException);
}

// Each path entry leads one level down, and the number after the path says how many entries to
// use. With 0 the search does not move and returns the starting element, Bootstrap.
TEST_F(ConfigProviderTest, FindNodeDescendsByTag) {
    load(R"(<option name="-Xrs"/>)", "");
    const char* path[] = {"Default", "JVMSettings"};
    EXPECT_EQ(XMLData::DOMToString(JavaConfigProvider::findNode(root_, path, 2, true).getElementTag()),
              "JVMSettings");
    EXPECT_EQ(XMLData::DOMToString(JavaConfigProvider::findNode(root_, path, 0, true).getElementTag()),
              "Bootstrap");
    // The gap is in the middle, so JVMSettings is never looked for. With true as the last argument
    // the result is an empty node; with false the exception names Nothing, the tag where the
    // descent stopped.
    const char* missing[] = {"Default", "Nothing", "JVMSettings"};
    EXPECT_TRUE(JavaConfigProvider::findNode(root_, missing, 3, true).isEmpty());
    try {
        JavaConfigProvider::findNode(root_, missing, 3, false);
        ADD_FAILURE() << "no exception";
    } catch (const XMLBadFormatException& e) {
        EXPECT_EQ(e.getMessage(), "Child element tag: 'Nothing' not found");
    }
}

TEST_F(ConfigProviderTest, ClientSettingsGiveTheEngineStartArguments) {
    std::string text =
        R"(<Bootstrap><Processes><Process name="main" type="engine" )"
        R"x(bootstrapDataFile="$(KOS_TEST_HOME)/%KOS_TEST_HOME%.xml"/></Processes></Bootstrap>)x";
    XMLData root(XMLData::parseDoc(text.data(), text.size()));
    XMLData process = root.getChildByTag("Processes", false).getChildByName("main", false);
    JavaClientConfigProvider client(root, process);
    EXPECT_EQ(client.getName(), "main");
    EXPECT_EQ(client.getType(), "engine");
    // Each form of the variable expands to /opt/kos, and the slash between them is kept, hence the
    // double slash.
    EXPECT_EQ(client.getBootstrap(), "/opt/kos//opt/kos.xml");

    Java java;
    EXPECT_EQ(describe(java, client.getJavaArgs(java)()),
              "String[-name, main, -type, engine, -bootstrapDataFile, /opt/kos//opt/kos.xml]");
    // Without a process element the values are empty but keep their places, so the array still has
    // six entries and each flag is followed by its value.
    XMLData none;
    JavaClientConfigProvider empty(root, none);
    EXPECT_EQ(describe(java, empty.getJavaArgs(java)()),
              "String[-name, , -type, , -bootstrapDataFile, ]");
    EXPECT_EQ(describe(java, JavaClientConfigProvider().getJavaArgs(java)()),
              "String[-name, , -type, , -bootstrapDataFile, ]");
}

}  // namespace
