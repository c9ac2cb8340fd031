// Registration and unregistration against a real registry file.
#include "autoproxy/AutoproxyClasses.h"
#include "ServerFixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string_view>
#include <vector>

// POSIX leaves the declaration of environ to the program. runComreg copies the variables it points
// to.
extern char** environ;

namespace autoproxy_test {
namespace {

using autoproxy::ClassEntry;
using autoproxy::kClasses;

// Builds the path of the class's own key, with the GUID in the text form that GuidToString gives.
// The tests below append subkey names such as "\\InprocServer32" to it.
std::string clsidKey(const ClassEntry& entry)
{
    return "CLSID\\" + comlayer::GuidToString(entry.clsid);
}

using RegistrationTest = ServerTest;

TEST_F(RegistrationTest, WritesTheKeysOfEveryClass)
{
    ASSERT_EQ(server.registerServer(), S_OK);
    // The path is later expected unchanged under InprocServer32, where a relative path would
    // depend on the working directory of the process that loads the server.
    ASSERT_EQ(server.path.front(), '/');
    const std::string libid = comlayer::GuidToString(LIBID_AUTOPROXYLib);

    int controls = 0;
    for (const ClassEntry& entry : kClasses) {
        // Adds the class name to each failure message inside the loop, since the expectations are
        // the same for every class.
        SCOPED_TRACE(std::string(entry.coclass));
        const std::string description = std::string(entry.coclass) + " Class";
        const std::string clsid = comlayer::GuidToString(entry.clsid);
        const std::string key = clsidKey(entry);

        // Both ProgIDs lead to the same CLSID, and CurVer leads from the unversioned name to the
        // versioned one. For KOSComMessage these are Autoproxy.KOSComMessage and
        // Autoproxy.KOSComMessage.1.
        EXPECT_EQ(registryValue(entry.progId()), description);
        EXPECT_EQ(registryValue(entry.progId() + "\\CLSID"), clsid);
        EXPECT_EQ(registryValue(entry.versionIndependentProgId()), description);
        EXPECT_EQ(registryValue(entry.versionIndependentProgId() + "\\CLSID"), clsid);
        EXPECT_EQ(registryValue(entry.versionIndependentProgId() + "\\CurVer"), entry.progId());

        EXPECT_EQ(registryValue(key), description);
        EXPECT_EQ(registryValue(key + "\\ProgID"), entry.progId());
        EXPECT_EQ(registryValue(key + "\\VersionIndependentProgID"),
                  entry.versionIndependentProgId());
        EXPECT_TRUE(keyExists(key + "\\Programmable"));
        EXPECT_EQ(registryValue(key + "\\InprocServer32"), server.path);
        EXPECT_EQ(registryValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(registryValue(key + "\\TypeLib"), libid);

        // The Control key found in the registry is checked against the class table first. The
        // other control-only keys are then held to the same answer, so a class has all of them or
        // none.
        const bool control = keyExists(key + "\\Control");
        EXPECT_EQ(control, entry.isControl());
        EXPECT_EQ(keyExists(key + "\\Insertable"), control);
        EXPECT_EQ(keyExists(key + "\\MiscStatus"), control);
        EXPECT_EQ(keyExists(key + "\\Version"), control);
        if (control) {
            ++controls;
            // The value is the module path, a comma, a space and the bitmap's resource number, so
            // the bitmap is looked up in the server file itself.
            EXPECT_EQ(registryValue(key + "\\ToolboxBitmap32"),
                      server.path + ", " + std::to_string(entry.toolboxBitmap));
            EXPECT_EQ(registryValue(key + "\\MiscStatus"), "0");
            EXPECT_EQ(registryValue(key + "\\MiscStatus\\1"), "132497");
            EXPECT_EQ(registryValue(key + "\\Version"), "1.0");
        } else {
            EXPECT_FALSE(keyExists(key + "\\ToolboxBitmap32"));
        }
    }
    // The loop compares the registry with isControl() only, so it would also pass if the table
    // marked no class as a control. The fixed count rules that out.
    EXPECT_EQ(controls, 3);
}

TEST_F(RegistrationTest, ProgIdResolvesThroughCurVer)
{
    ASSERT_EQ(server.registerServer(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Autoproxy.KOSComMessage", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_KOSComMessage);
    // The versioned name in another mix of upper and lower case must find the same class, so the
    // lookup may not depend on case.
    ASSERT_EQ(CLSIDFromProgID(u"autoproxy.kosCOMmessage.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_KOSComMessage);
    EXPECT_EQ(registryValue("Autoproxy.KOSComMessage\\CurVer"), "Autoproxy.KOSComMessage.1");
}

TEST_F(RegistrationTest, RegisteringTwiceRewritesTheClassKeys)
{
    ASSERT_EQ(server.registerServer(), S_OK);
    // The whole file is kept as text, so the comparison at the end also notices a changed order or
    // an extra key that no single lookup would ask for.
    const std::string once = fileContents();
    ASSERT_FALSE(once.empty());

    // A stale subkey left under a class key goes with the rewrite.
    const std::string stale = clsidKey(kClasses[1]) + "\\Stale";
    ASSERT_EQ(comlayer::RegistryEdit([&](comlayer::RegistryTree& tree) {
        return tree.SetValue(stale, "", "left over");
    }), S_OK);
    ASSERT_EQ(server.registerServer(), S_OK);
    EXPECT_FALSE(keyExists(stale));
    EXPECT_EQ(fileContents(), once);
}

TEST_F(RegistrationTest, UnregisteringRemovesWhatItWroteAndKeepsTheClsidKey)
{
    // This class does not belong to the server. It shares the CLSID parent key, so it would be
    // lost if unregistering removed the parent instead of the server's own subkeys.
    const std::string otherServer = "CLSID\\{00000000-1111-2222-3333-444444444444}";
    ASSERT_EQ(comlayer::RegistryEdit([&](comlayer::RegistryTree& tree) {
        return tree.SetValue(otherServer, "", "Another Class");
    }), S_OK);
    ASSERT_EQ(server.registerServer(), S_OK);
    ASSERT_EQ(server.unregisterServer(), S_OK);

    for (const ClassEntry& entry : kClasses) {
        SCOPED_TRACE(std::string(entry.coclass));
        EXPECT_FALSE(keyExists(entry.progId()));
        EXPECT_FALSE(keyExists(entry.versionIndependentProgId()));
        EXPECT_FALSE(keyExists(clsidKey(entry)));
    }
    EXPECT_TRUE(keyExists("CLSID"));
    EXPECT_EQ(registryValue(otherServer), "Another Class");
    EXPECT_FALSE(keyExists("TypeLib\\" + comlayer::GuidToString(LIBID_AUTOPROXYLib)));

    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Autoproxy.KOSComMessage", &clsid), CO_E_CLASSSTRING);
}

TEST_F(RegistrationTest, ARefusedRegistryFileFailsTheRegistration)
{
    // The registry decides which code is loaded: a file others may write is never used.
    ASSERT_EQ(server.registerServer(), S_OK);
    // The first registration has created the file, so there is something to change. Mode 0666 lets
    // group and others write, and chmod sets it regardless of the umask.
    ASSERT_EQ(chmod(registryFile.c_str(), 0666), 0);
    EXPECT_EQ(server.registerServer(), E_ACCESSDENIED);
    EXPECT_EQ(server.unregisterServer(), E_ACCESSDENIED);
}

// Runs the registration program in a process of its own on this test's registry file; its exit
// code.
int runComreg(const std::string& registryFile, std::vector<std::string> args)
{
    // The test's own registry setting goes in first and an inherited one is skipped, so the child
    // sees the variable once. The 18 characters compared are the length of "COMLAYER_REGISTRY=",
    // and substr simply gives less for a shorter entry.
    std::vector<std::string> env{"COMLAYER_REGISTRY=" + registryFile};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 18) != "COMLAYER_REGISTRY=")
            env.emplace_back(*e);
    args.insert(args.begin(), COMREG_PATH);
    // These arrays hold pointers into the strings of args and env. Both vectors must be complete
    // before this point, because a later insertion could move the strings.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number, not -1, so anything other than 0 means that no child
    // was started.
    if (posix_spawn(&pid, COMREG_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit code. It is reported as -1, which cannot be mistaken
    // for a real code because those lie between 0 and 255.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(RegistrationTest, TheRegistrationProgramRegistersAndUnregistersTheServer)
{
    const std::string key = clsidKey(kClasses[4]) + "\\InprocServer32";
    ASSERT_EQ(runComreg(registryFile, {"-s", server.path}), 0);
    // The child process wrote this value, so the lookup has to see a change to the file that was
    // made outside this process.
    EXPECT_EQ(registryValue(key), server.path);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Autoproxy.KOSComGuaranteedEventSupplier", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_KOSComGuaranteedEventSupplier);

    ASSERT_EQ(runComreg(registryFile, {"-s", "-u", server.path}), 0);
    EXPECT_FALSE(keyExists(key));
    EXPECT_EQ(CLSIDFromProgID(u"Autoproxy.KOSComGuaranteedEventSupplier", &clsid), CO_E_CLASSSTRING);
}

}  // namespace
}  // namespace autoproxy_test
