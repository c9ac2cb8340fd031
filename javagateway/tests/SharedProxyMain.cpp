// The tests of this program share one engine: the proxy is initialised through the "java" URL
// before the first test (creating the JVM on the main thread) and uninitialised after the last.

#include "GatewayTestSupport.h"
#include "SharedProxy.h"
#include "fixapi/KOSEngineProxy.h"

namespace gatewaytest {

std::string sharedStartLog;
std::string sharedStartOutput;

namespace {

class SharedProxy : public testing::Environment {
public:
    void SetUp() override {
        StdoutCapture capture;
        KOSEngineProxy::initialize(Url(engineUrl()));
        sharedStartOutput = capture.finish();
        sharedStartLog = control::takeLog();
    }

    void TearDown() override { KOSEngineProxy::uninitialize(); }
};

const bool registered = (testing::AddGlobalTestEnvironment(new SharedProxy), true);

}  // namespace

}  // namespace gatewaytest
