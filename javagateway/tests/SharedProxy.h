#pragma once

// The tests of the shared-proxy program: the engine was started once for the process.

#include <string>

#include "GatewayTestSupport.h"
#include "fixapi/KOSEngineProxy.h"

namespace gatewaytest {

// The stand-in's call log and the standard output of the start.
extern std::string sharedStartLog;
extern std::string sharedStartOutput;

// Each test starts with a clean script and log; the engine's connections stay.
class SharedProxyTest : public testing::Test {
protected:
    void SetUp() override {
        control::reset();
    }
    void TearDown() override {
        control::setSynchronousEvents(false);
        control::awaitEvents();
    }

    KOSEngineProxy& proxy() { return KOSEngineProxy::getInstance(); }
};

}  // namespace gatewaytest
