// The server as a client process meets it: the library loaded by its absolute path with the
// layer's loader (dlopen), its entry points found by name, a registry file of the test's own.
#pragma once

#include "platform/com/atl.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace autoproxy_test {

struct Server {
    std::string path;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllUnregisterServerFn unregisterServer = nullptr;

    // Loaded once per process, as the COM runtime keeps server modules loaded.
    static const Server& get();
};

// Every test starts in a single-threaded apartment with an empty registry file in a fresh
// directory of its own.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string fileContents() const;

    const Server& server = Server::get();
    std::string directory;
    std::string registryFile;
};

// The value, or "<missing>" when the key or the value is absent.
std::string registryValue(const std::string& path, const std::string& name = "");
bool keyExists(const std::string& path);

}  // namespace autoproxy_test
