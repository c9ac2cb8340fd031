/*
 * Loads the server module once for the whole process and gives each test a registry of its own.
 * Server::get() resolves the four entry points on first use, and the tests share that result.
 * SetUp points the registry at a file in a new directory before it opens the apartment, and
 * TearDown undoes this in reverse. The free functions read whichever registry is selected at that
 * moment.
 */
#include "ServerFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace autoproxy_test {

namespace {

// Looks up an exported function and casts it to the type the caller names. A missing export
// throws, so a loaded Server has no null entry points.
template <class Fn>
Fn entryPoint(void* module, const char* name)
{
    void* function = nullptr;
    if (FAILED(comlayer::ModuleFunction(module, name, &function)))
        throw std::runtime_error(std::string("the server does not export ") + name);
    return reinterpret_cast<Fn>(function);
}

Server load()
{
    Server server;
    server.path = AUTOPROXY_MODULE_PATH;
    void* module = nullptr;
    if (FAILED(comlayer::LoadModule(server.path, &module)))
        throw std::runtime_error("cannot load " + server.path);
    server.getClassObject = entryPoint<DllGetClassObjectFn>(module, "DllGetClassObject");
    server.canUnloadNow = entryPoint<DllCanUnloadNowFn>(module, "DllCanUnloadNow");
    server.registerServer = entryPoint<DllRegisterServerFn>(module, "DllRegisterServer");
    server.unregisterServer = entryPoint<DllUnregisterServerFn>(module, "DllUnregisterServer");
    return server;
}

}  // namespace

const Server& Server::get()
{
    static const Server server = load();
    return server;
}

void ServerTest::SetUp()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "autoproxy-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    registryFile = directory + "/registry";
    comlayer::RegistryUseFile(registryFile);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
}

void ServerTest::TearDown()
{
    CoUninitialize();
    comlayer::RegistryUseMemory();
    std::filesystem::remove_all(directory);
}

std::string ServerTest::fileContents() const
{
    std::ifstream in(registryFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string registryValue(const std::string& path, const std::string& name)
{
    std::string data;
    return SUCCEEDED(comlayer::RegistryGetValue(path, name, data)) ? data : "<missing>";
}

bool keyExists(const std::string& path)
{
    // Any answer other than S_OK counts as absent, including an error while reading the registry.
    return comlayer::RegistryKeyExists(path) == S_OK;
}

}  // namespace autoproxy_test
