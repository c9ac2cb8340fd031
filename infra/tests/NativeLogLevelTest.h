// A fixture for tests whose output follows the native log level held by the real libsysglue.so:
// the level is bound once per suite, with the loader's traces kept out of the captures, and set
// back to its default (1) after each test.
#pragma once

#include <gtest/gtest.h>

#include "infra/Logger.h"
#include "sysglue/SysGlue.h"

class NativeLogLevelTest : public testing::Test {
protected:
    static void setNativeLevel(int level) {
        Java_com_tavmoor_util_SystemUtilities_nativeSetNativeLogLevel(nullptr, nullptr, level);
    }
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        Logger::getGlobalLogLevel();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { setNativeLevel(1); }
};
