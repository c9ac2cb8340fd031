// The gateway's configuration from the engine URL and the bootstrap file, and the factory's
// refusals; no JVM is started here.

#include <gtest/gtest.h>

#include <sstream>

#include "GatewayTestSupport.h"
#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "infra/InfraException.h"
#include "javagateway/JavaEngineConfigProvider.h"
#include "javagateway/JavaGateway.h"
#include "jvmkit/Java.h"

namespace gatewaytest {
namespace {

// Renders the options as one string, each in quotes after a space, so that a test compares content
// and order together.
std::string optionsOf(const JavaEngineConfigProvider& provider) {
    std::ostringstream out;
    out << *provider.getOptions();
    return out.str();
}

// Builds a provider just for its refusal. The fallback text matches no expected message, so a URL
// accepted by mistake fails the comparison instead of passing silently.
std::string wrongConfiguration(const std::string& url) {
    try {
        JavaEngineConfigProvider provider{Url(url)};
    } catch (const WrongConfigurationException& e) {
        return e.getMessage();
    }
    return "<nothing thrown>";
}

// Default settings and two processes that differ in what they add: First overrides the default
// -Xmx, Second adds a property of its own. The name attributes differ from the element names,
// which shows that the URL selects a process by element.
const char* kTwoProcesses =
    "<Root>\n"
    "  <Default><JVMSettings>\n"
    "    <option name=\"-Xmx\" value=\"128m\"/>\n"
    "    <property name=\"-Dshared\" value=\"yes\"/>\n"
    "  </JVMSettings></Default>\n"
    "  <Processes>\n"
    "    <First name=\"one\" type=\"T1\" bootstrapDataFile=\"/data/one.properties\">\n"
    "      <JVMSettings><option name=\"-Xmx\" value=\"512m\"/></JVMSettings>\n"
    "    </First>\n"
    "    <Second name=\"two\">\n"
    "      <JVMSettings><property name=\"-Dsecond\" value=\"2\"/></JVMSettings>\n"
    "    </Second>\n"
    "  </Processes>\n"
    "</Root>\n";

TEST(JavaEngineConfigProviderTest, MalformedUrlsAreRefused) {
    // The three URLs lack the second colon, the process name, and everything after the kind. The
    // message quotes the URL as given, with its backslashes.
    const std::string form = " doesn't have form \"<java>:<process-name>:<path-to-jni-bootstrap-file>\"";
    EXPECT_EQ(wrongConfiguration("java:P"), "URL java:P" + form);
    EXPECT_EQ(wrongConfiguration("java::C:\\boot.xml"), "URL java::C:\\boot.xml" + form);
    EXPECT_EQ(wrongConfiguration("java:"), "URL java:" + form);
}

TEST(JavaEngineConfigProviderTest, TheProcessNameEndsAtTheFirstColonAndBackslashesBecomeSlashes) {
    // The name is P and the remainder, C:\cfg\boot.xml, keeps its drive colon. Searching from the
    // last colon instead would cut the path apart.
    const std::string message = wrongConfiguration("java:P:C:\\cfg\\boot.xml");
    EXPECT_EQ(message.rfind("Error while parsing configuration from file \"C:/cfg/boot.xml\": ", 0), 0u)
        << message;
}

TEST(JavaEngineConfigProviderTest, UnreadableFilesNameThePath) {
    // The suffix gives a path beside a file that exists, so the directory is there and just the
    // file is missing.
    const std::string missing = writeTempFile("present.xml", "") + ".missing";
    const std::string notXml = writeTempFile("not.xml", "<Root><Processes>");
    for (const std::string& path : {missing, writeTempFile("empty.xml", ""), notXml}) {
        const std::string message = wrongConfiguration("java:P:" + path);
        EXPECT_EQ(message.rfind("Error while parsing configuration from file \"" + path + "\": ", 0), 0u)
            << message;
        // The fixed text around the path is 48 characters long, 45 before it and 3 after, so a
        // longer message proves that a reason follows the prefix.
        EXPECT_GT(message.size(), path.size() + 48);
        // Only a file that cannot be opened says so, after the parser's words.
        const std::string cause = " (cannot open the file: No such file or directory)";
        // The size test comes first because the subtraction would wrap around for a message
        // shorter than the cause. The result is compared with path == missing, so the ending is
        // required for the missing file and forbidden for the other two.
        EXPECT_EQ(message.size() > cause.size() &&
                      message.compare(message.size() - cause.size(), cause.size(), cause) == 0,
                  path == missing)
            << message;
    }
}

TEST(JavaEngineConfigProviderTest, NullConfigurationReadsNoFile) {
    // This form has no process name or path and is still accepted, unlike the two-part URLs
    // refused above.
    JavaEngineConfigProvider provider{Url("java:<null>")};
    EXPECT_EQ(optionsOf(provider), "");
    EXPECT_EQ(provider.getAdapterKind(), "java");
    // Compares addresses, not texts: the provider must hand out the very string that kind()
    // returns, not an equal copy.
    EXPECT_EQ(&JavaEngineConfigProvider::kind(), &provider.getAdapterKind());
}

TEST(JavaEngineConfigProviderTest, EachProviderReadsItsOwnProcess) {
    const std::string path = writeTempFile("two.xml", kTwoProcesses);
    // Keeps whatever the providers print out of the test's output.
    StdoutCapture quiet;
    JavaEngineConfigProvider first{Url("java:First:" + path)};
    JavaEngineConfigProvider second{Url("java:Second:" + path)};
    JavaEngineConfigProvider absent{Url("java:Third:" + path)};
    quiet.finish();
    // Process settings are laid over the defaults by name: -Xmx512m replaces -Xmx128m while
    // -Dshared is inherited. The options come out sorted, not in file order, where -Xmx stands
    // first. A process that the file does not have gets the plain defaults.
    EXPECT_EQ(optionsOf(first), " '-Dshared=yes' '-Xmx512m'");
    EXPECT_EQ(optionsOf(second), " '-Dsecond=2' '-Dshared=yes' '-Xmx128m'");
    EXPECT_EQ(optionsOf(absent), " '-Dshared=yes' '-Xmx128m'");

    // Copies share one option list, so an option added through the copy shows up in the provider
    // it came from. It goes to the end, outside the sorted order.
    JavaEngineConfigProvider copy = second;
    copy.addOption("-Dadded");
    EXPECT_EQ(optionsOf(second), " '-Dsecond=2' '-Dshared=yes' '-Xmx128m' '-Dadded'");
}

// The factory does not let the exception out: the caller gets a null pointer and the reason goes
// to standard output, which is why the test captures it.
TEST(JavaGatewayFactoryTest, ABadUrlGivesAnEmptyGatewayAndTheReason) {
    StdoutCapture capture;
    counted_ptr<IKOSGateway> gateway = create_java_gateway(Url("java:P"));
    EXPECT_TRUE(gateway.isNull());
    EXPECT_EQ(capture.finish(),
              "Can't create adapter from URL \"java:P\" because of underlying error: URL java:P doesn't "
              "have form \"<java>:<process-name>:<path-to-jni-bootstrap-file>\"\n");
}

// Through the proxy's own road: the library is found by dlopen and its export by name.
TEST(JavaGatewayFactoryTest, TheProxyReportsAnEmptyGateway) {
    StdoutCapture capture;
    try {
        // The empty process name makes the factory fail before any file is looked for. The proxy
        // sees just the null result, so its exception is general and the detail is in the captured
        // output.
        KOSEngineProxy::initialize(Url("java::nowhere.xml"));
        FAIL() << "nothing thrown";
    } catch (const KOSAdapterCreationException& e) {
        EXPECT_EQ(e.getMessage(), "dll call returned empty adapter");
    }
    EXPECT_NE(capture.finish().find("Can't create adapter from URL \"java::nowhere.xml\""),
              std::string::npos);
    EXPECT_FALSE(KOSEngineProxy::isInitialized());
}

// A provider of a foreign class whose kind text can be set freely, to show what the gateway goes
// by.
class OtherProvider : public IKOSEngineConfigProvider {
public:
    const std::string& getAdapterKind() const override { return kind_; }
    std::string kind_ = "java";
};

TEST(JavaGatewayTest, OnlyAJavaProviderIsAccepted) {
    auto refusal = [](const std::string& kind) {
        // The raw pointer is kept to set the kind before the counted_ptr takes the object over.
        auto* other = new OtherProvider;
        other->kind_ = kind;
        try {
            JavaGateway gateway{counted_ptr<IKOSEngineConfigProvider>(other)};
        } catch (const WrongConfigurationException& e) {
            return e.getMessage();
        }
        return std::string("<nothing thrown>");
    };
    // Equal text is not enough: a foreign provider that calls itself "java" is refused just like
    // one called "tao".
    EXPECT_EQ(refusal("java"),
              "Configuration provider \"java\" is not compatible with this adapter. Only \"java\" is "
              "supported at this moment.");
    EXPECT_EQ(refusal("tao"),
              "Configuration provider \"tao\" is not compatible with this adapter. Only \"java\" is "
              "supported at this moment.");
    // A null provider has its own message, so it has to be noticed before the kind is asked for.
    try {
        JavaGateway gateway{counted_ptr<IKOSEngineConfigProvider>()};
        FAIL() << "nothing thrown";
    } catch (const WrongConfigurationException& e) {
        EXPECT_EQ(e.getMessage(), "Configuration provider cannot be NULL.");
    }
}

TEST(JavaGatewayTest, AGatewayThatNeverStartedStopsWithoutTouchingJava) {
    // The <null> URL gives a valid provider without a bootstrap file, so the gateway can be
    // constructed and stopped with no start in between.
    JavaGateway gateway{counted_ptr<IKOSEngineConfigProvider>(new JavaEngineConfigProvider(Url("java:<null>")))};
    EXPECT_FALSE(gateway.isThreadSafe());
    gateway.disconnectAdapter();
    // Holds as long as no other test in the same process creates a VM.
    EXPECT_FALSE(Java::isVMCreated());
}

}  // namespace
}  // namespace gatewaytest
