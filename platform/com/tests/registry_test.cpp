// The registry stand-in: its tree, registration scripts, the per-user file shared between
// processes, and the refusal of files that others could change.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/com/registry.h"
#include "platform/com/tests/testserver.h"
#include "platform/com/tests/testsupport.h"

using comlayer::RegistryTree;
using comtest::ProcessResult;
using comtest::runProcess;

namespace {

// Tests a registry at three levels: a tree object on its own, scripts run against the process-wide
// registry, and a file that several processes use. The tree tests touch only local objects. The
// script tests first switch the process to a registry in memory, while the file fixture switches
// it to a file in a temporary directory and passes the same path to child processes through
// COMLAYER_REGISTRY. That switch has to come before any other registry call, because the calls
// themselves take no location. Small helpers build deep paths and scripts, so that the depth limit
// is tried alike at each level.
TEST(ComRegistryTree, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  RegistryTree tree;
  ASSERT_EQ(S_OK, tree.SetValue("Alpha\\Beta", "Name", "one"));
  ASSERT_EQ(S_OK, tree.SetValue("ALPHA\\beta", "NAME", "two"));  // the same key and value
  const comlayer::RegistryKey* key = tree.Find("alpha\\BETA");
  ASSERT_NE(nullptr, key);
  // The spelling of the first call stays, while the data is that of the last.
  EXPECT_EQ("Beta", key->name);
  ASSERT_EQ(1u, key->values.size());
  EXPECT_EQ("two", key->values.at("name"));
  EXPECT_EQ(1u, tree.Root().subkeys.size());

  // The doubled separator leaves an empty name between the two keys, which is refused just like an
  // empty path.
  EXPECT_EQ(E_INVALIDARG, tree.CreateKey("Alpha\\\\Gamma"));
  EXPECT_EQ(E_INVALIDARG, tree.CreateKey(""));
  EXPECT_EQ(REGDB_E_INVALIDVALUE, tree.DeleteValue("Alpha\\Beta", "other"));
  EXPECT_EQ(S_OK, tree.DeleteValue("Alpha\\Beta", "nAmE"));
}

TEST(ComRegistryTree, DeletesWholeTreesAndKeepsTheirSiblings) {
  RegistryTree tree;
  // Setting a value creates the missing keys on its path; the empty name stands for the key's
  // default value.
  tree.SetValue("Root\\Gone\\Deep\\Deeper", "", "x");
  tree.SetValue("Root\\Kept", "", "y");
  ASSERT_EQ(S_OK, tree.DeleteTree("root\\gone"));
  EXPECT_EQ(nullptr, tree.Find("Root\\Gone\\Deep"));
  EXPECT_NE(nullptr, tree.Find("Root\\Kept"));
  EXPECT_EQ(REGDB_E_KEYMISSING, tree.DeleteTree("Root\\Gone"));
}

// A path of `levels` keys named k.
std::string chainPath(std::size_t levels) {
  // The first key is already in place, so the loop adds levels - 1 more: 3 gives k\k\k.
  std::string path = "k";
  for (std::size_t i = 1; i < levels; ++i) path += "\\k";
  return path;
}

TEST(ComRegistryTree, KeysNestNoDeeperThanTheLimit) {
  RegistryTree tree;
  const std::string deepest = chainPath(comlayer::kRegistryMaxKeyDepth);
  ASSERT_EQ(S_OK, tree.SetValue(deepest, "v", "bottom"));
  EXPECT_EQ(E_INVALIDARG, tree.CreateKey(deepest + "\\k"));
  EXPECT_EQ(E_INVALIDARG, tree.SetValue(deepest + "\\k", "v", "x"));
  // Copied while the tree is at its deepest, so the copy has to reach the last level.
  const RegistryTree copy(tree);
  ASSERT_NE(nullptr, copy.Find(deepest));
  EXPECT_EQ("bottom", copy.Find(deepest)->values.at("v"));
}

// A name with = s sets the default value of a key, and val sets a named value instead. %MODULE% is
// replaced from the map passed in, %% stands for one percent sign and a doubled quote for one
// quote. NoRemove keeps a key when unregistering; ForceRemove clears it before it is written
// again.
constexpr const char* kScript = R"(
HKCR
{
  Test.Thing.1 = s 'Thing Class'
  {
    CLSID = s '{11111111-2222-3333-4444-555555555555}'
  }
  Test.Thing = s 'Thing Class'
  {
    CurVer = s 'Test.Thing.1'
  }
  NoRemove CLSID
  {
    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      Quote = s 'it''s 100%% sure'
    }
  }
}
)";

// Turns any failure into "<missing>", so a comparison shows a readable difference, but the error
// code is lost.
std::string value(const std::string& key, const std::string& name = "") {
  std::string data;
  return SUCCEEDED(comlayer::RegistryGetValue(key, name, data)) ? data : "<missing>";
}

TEST(ComRegistrationScript, RegistersRewritesAndUnregisters) {
  comlayer::RegistryUseMemory();
  // The quote in the path checks that replaced text is taken as it is and does not end the quoted
  // string around it.
  const std::map<std::string, std::string> module{{"MODULE", "/opt/it's/libthing.so"}};
  const std::string clsidKey = "CLSID\\{11111111-2222-3333-4444-555555555555}";
  ASSERT_EQ(S_OK, comlayer::RunRegistrationScript(kScript, true, module));
  EXPECT_EQ("/opt/it's/libthing.so", value(clsidKey + "\\InprocServer32"));
  EXPECT_EQ("Apartment", value(clsidKey + "\\InprocServer32", "threadingmodel"));
  EXPECT_EQ("it's 100% sure", value(clsidKey + "\\Quote"));
  EXPECT_EQ("Test.Thing.1", value("test.thing\\curver"));

  // Registering again rewrites the ForceRemove key as a whole.
  ASSERT_EQ(S_OK, comlayer::RegistryEdit([&](RegistryTree& t) {
    return t.SetValue(clsidKey + "\\Stale", "", "old");
  }));
  ASSERT_EQ(S_OK, comlayer::RunRegistrationScript(kScript, true, module));
  EXPECT_EQ(S_FALSE, comlayer::RegistryKeyExists(clsidKey + "\\Stale"));

  // A foreign class under the shared CLSID key: unregistering must remove the script's own class
  // and leave this one.
  ASSERT_EQ(S_OK, comlayer::RegistryEdit([&](RegistryTree& t) {
    return t.SetValue("CLSID\\{99999999-2222-3333-4444-555555555555}", "", "someone else");
  }));
  ASSERT_EQ(S_OK, comlayer::RunRegistrationScript(kScript, false, module));
  EXPECT_EQ(S_FALSE, comlayer::RegistryKeyExists(clsidKey));
  EXPECT_EQ(S_FALSE, comlayer::RegistryKeyExists("Test.Thing"));
  EXPECT_EQ(S_FALSE, comlayer::RegistryKeyExists("Test.Thing.1"));
  EXPECT_EQ(S_OK, comlayer::RegistryKeyExists("CLSID"));  // NoRemove
  EXPECT_EQ("someone else", value("CLSID\\{99999999-2222-3333-4444-555555555555}"));
}

TEST(ComRegistrationScript, RefusesScriptsThatDoNotParse) {
  // The check for no keys at the end relies on this call starting an empty registry, whatever an
  // earlier test left.
  comlayer::RegistryUseMemory();
  // In turn: another root key, a missing closing brace, an unsupported value type, a replacement
  // not in the map and an unclosed string.
  for (const char* bad : {"HKLM { Key = s 'x' }", "HKCR { Key = s 'x' ", "HKCR { Key = d '1' }",
                          "HKCR { Key = s '%UNKNOWN%' }", "HKCR { Key = s 'unterminated }"}) {
    EXPECT_EQ(E_INVALIDARG, comlayer::RunRegistrationScript(bad, true, {})) << bad;
  }
  // Some of these scripts contain a complete key before the error, so an empty root shows that
  // nothing is applied from a script that fails.
  std::vector<std::string> keys;
  EXPECT_EQ(S_OK, comlayer::RegistrySubkeys("", keys));
  EXPECT_TRUE(keys.empty());
}

// HKCR followed by `levels` keys each in the block of the one before.
std::string nestedScript(std::size_t levels) {
  // HKCR does not count as a level: 2 gives HKCR { k { k = s 'bottom' } }.
  std::string script = "HKCR {";
  for (std::size_t i = 1; i < levels; ++i) script += " k {";
  script += " k = s 'bottom'";
  for (std::size_t i = 1; i < levels; ++i) script += " }";
  return script + " }";
}

TEST(ComRegistrationScript, RefusesBlocksNestedDeeperThanKeys) {
  comlayer::RegistryUseMemory();
  // Far beyond the limit, where a parser descending one call per block without a bound could
  // exhaust the stack. The next check is the exact boundary.
  EXPECT_EQ(E_INVALIDARG, comlayer::RunRegistrationScript(nestedScript(100000), true, {}));
  EXPECT_EQ(E_INVALIDARG,
            comlayer::RunRegistrationScript(nestedScript(comlayer::kRegistryMaxKeyDepth + 1), true, {}));
  ASSERT_EQ(S_OK, comlayer::RunRegistrationScript(nestedScript(comlayer::kRegistryMaxKeyDepth), true, {}));
  EXPECT_EQ("bottom", value(chainPath(comlayer::kRegistryMaxKeyDepth)));
  // No key in this script is marked NoRemove, so the whole chain goes, from its top key down.
  ASSERT_EQ(S_OK, comlayer::RunRegistrationScript(nestedScript(comlayer::kRegistryMaxKeyDepth), false, {}));
  EXPECT_EQ(S_FALSE, comlayer::RegistryKeyExists("k"));
}

// The registry stays the user's own file wherever its location comes from.
TEST(ComRegistryLocation, IsTheUsersOwnFile) {
  struct passwd* user = getpwuid(geteuid());
  ASSERT_NE(nullptr, user);
  // Copied at once, since getpwuid returns storage that later calls may overwrite. This directory
  // is the fallback when HOME is unset or empty.
  const std::string home = user->pw_dir;
  // Each row overrides the sources after it: the explicit path, then the data directory, then the
  // home directory. The third row shows that an empty explicit path counts as unset and that a
  // relative data directory is passed over.
  struct Case {
    const char* explicitPath;  // nullptr: unset
    const char* dataHome;
    const char* homeVariable;
    std::string expected;
  } cases[] = {
      {"/r/registry", "/d", "/h", "/r/registry"},
      {nullptr, "/d", "/h", "/d/kosmarin/com-registry"},
      {"", "relative", "/h", "/h/.local/share/kosmarin/com-registry"},
      {nullptr, nullptr, "/h", "/h/.local/share/kosmarin/com-registry"},
      {nullptr, nullptr, nullptr, home + "/.local/share/kosmarin/com-registry"},
      {nullptr, nullptr, "", home + "/.local/share/kosmarin/com-registry"},
  };
  // The order must match the values array in the loop below, which is paired with it by index.
  const char* names[] = {"COMLAYER_REGISTRY", "XDG_DATA_HOME", "HOME"};
  // The values are copied because setenv may invalidate what getenv returned. The optional keeps
  // an unset variable apart from an empty one.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const Case& c : cases) {
    const char* values[] = {c.explicitPath, c.dataHome, c.homeVariable};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    // A failed EXPECT lets the loop go on, so the environment is still restored afterwards.
    EXPECT_EQ(c.expected, comlayer::RegistryDefaultPath());
  }
  // Later tests in this process return to the default file, whose path depends on these variables.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

// Gives each test its own registry file, used by this process through RegistryUseFile and by child
// processes through env_. The file does not exist until something is registered or edited.
class ComRegistryFileTest : public testing::Test {
 protected:
  void SetUp() override { comlayer::RegistryUseFile(file_); }
  void TearDown() override { comlayer::RegistryUseDefaultFile(); }

  // Runs the registration tool on the test server module, with -u to unregister it.
  ProcessResult comreg(bool unregister) {
    std::vector<std::string> argv{COMLAYER_COMREG};
    if (unregister) argv.push_back("-u");
    argv.push_back(COMLAYER_TESTSERVER);
    return runProcess(argv, {env_});
  }
  // Asks the client process for 20 + 22, so a working registration prints 42.
  ProcessResult client() {
    return runProcess({COMLAYER_TESTCLIENT, "ComLayerTest.Calculator", "20", "22"}, {env_});
  }

  comtest::TempDir dir_;
  // Members are initialized in declaration order: this path needs dir_, and env_ needs this path,
  // so the three must stay in this sequence.
  const std::string file_ = dir_.file("registry/com-registry");
  const std::string env_ = "COMLAYER_REGISTRY=" + file_;
};

TEST_F(ComRegistryFileTest, ARegistrationInOneProcessIsSeenByAnother) {
  comtest::Apartment apartment;
  CLSID clsid{};
  // Looked up before the registration, so the later success shows that this process notices a
  // change made by another.
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"ComLayerTest.Calculator", &clsid));

  const auto registered = comreg(false);
  ASSERT_EQ(0, registered.exitCode) << registered.out;
  struct stat st {};
  ASSERT_EQ(0, ::stat(file_.c_str(), &st));
  // The mask leaves only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Seen here: CurVer leads to the class, which is created from the registered module.
  ASSERT_EQ(S_OK, CLSIDFromProgID(u"ComLayerTest.Calculator", &clsid));
  EXPECT_EQ(CLSID_Calculator, clsid);
  ATL::CComPtr<ICalculator> calc;
  ASSERT_EQ(S_OK, CoCreateInstance(clsid, &calc));
  LONG sum = 0;
  EXPECT_EQ(S_OK, calc->add(2, 3, &sum));
  EXPECT_EQ(5, sum);

  // And by a third process, late-bound.
  const auto called = client();
  EXPECT_EQ(0, called.exitCode);
  EXPECT_EQ("42\n", called.out);

  const auto unregistered = comreg(true);
  ASSERT_EQ(0, unregistered.exitCode) << unregistered.out;
  EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"ComLayerTest.Calculator", &clsid));
  EXPECT_EQ(S_OK, comlayer::RegistryKeyExists("CLSID"));
  const auto afterwards = client();
  // 2 is the client's exit code for a failed call, and the number it prints is CO_E_CLASSSTRING,
  // the same error as seen here.
  EXPECT_EQ(2, afterwards.exitCode);
  EXPECT_EQ("CLSIDFromProgID failed: 0x800401F3\n", afterwards.out);
}

TEST_F(ComRegistryFileTest, ComregHelpNamesTheRegistryFile) {
  for (const char* help : {"-h", "--help"}) {
    const auto shown = runProcess({COMLAYER_COMREG, "-u", help}, {env_});
    EXPECT_EQ(0, shown.exitCode) << help;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(0u, shown.out.rfind("usage: comreg [-u] [-s] <module>\n", 0)) << shown.out;
    EXPECT_NE(std::string::npos, shown.out.find("Registry file: " + file_ + "\n")) << shown.out;
  }
  EXPECT_EQ(1, runProcess({COMLAYER_COMREG, "--nonsense"}, {env_}).exitCode);
}

TEST_F(ComRegistryFileTest, AFileOthersCanWriteIsRefused) {
  ASSERT_EQ(0, comreg(false).exitCode);
  // Writable by the group, by others and by both. One such bit is enough for refusal, for reading
  // as well as for editing.
  for (mode_t mode : {0620, 0602, 0666}) {
    ASSERT_EQ(0, ::chmod(file_.c_str(), mode));
    std::string data;
    EXPECT_EQ(E_ACCESSDENIED, comlayer::RegistryGetValue("ComLayerTest.Calculator\\CLSID", "", data))
        << std::oct << mode;
    const auto called = client();
    EXPECT_EQ(2, called.exitCode);
    // The number is E_ACCESSDENIED, so the client reports the refusal and not a missing class.
    EXPECT_EQ("CLSIDFromProgID failed: 0x80070005\n", called.out) << std::oct << mode;
    EXPECT_EQ(E_ACCESSDENIED, comlayer::RegistryEdit([](RegistryTree& t) { return t.CreateKey("X"); }));
  }
  ASSERT_EQ(0, ::chmod(file_.c_str(), 0644));  // readable by others is fine
  EXPECT_EQ(0, client().exitCode);
}

TEST_F(ComRegistryFileTest, ChangesFromConcurrentProcessesAreAllKept) {
  constexpr int kEach = 40;
  // The client makes one edit per key, so two writers interleave many times. An edit based on an
  // outdated read would lose the other's keys.
  auto writer = [&](const char* prefix) {
    return runProcess({COMLAYER_TESTCLIENT, "--write-keys", prefix, std::to_string(kEach)}, {env_});
  };
  comtest::ProcessResult a, b;
  // The threads only let both processes run at once. Each writes its own result, which is read
  // after the joins; an ASSERT before them could return with a thread still joinable, which ends
  // the program.
  std::thread first([&] { a = writer("First"); });
  std::thread second([&] { b = writer("Second"); });
  first.join();
  second.join();
  ASSERT_EQ(0, a.exitCode) << a.out;
  ASSERT_EQ(0, b.exitCode) << b.out;
  for (const char* prefix : {"First", "Second"}) {
    std::vector<std::string> keys;
    ASSERT_EQ(S_OK, comlayer::RegistrySubkeys(prefix, keys));
    EXPECT_EQ(static_cast<std::size_t>(kEach), keys.size()) << prefix;
  }
}

TEST_F(ComRegistryFileTest, DeepKeysAreStoredAtTheLimitAndRefusedBeyondIt) {
  // The deepest key a registry can hold is written and read back; the file names each of
  // its keys with its whole path.
  const std::string deepest = chainPath(comlayer::kRegistryMaxKeyDepth);
  ASSERT_EQ(S_OK, comlayer::RegistryEdit([&](RegistryTree& t) { return t.SetValue(deepest, "", "x"); }));
  comlayer::RegistryUseFile(file_);  // drops the cache
  EXPECT_EQ("x", value(deepest));

  // A file with a 10,000-level key (about 20 KB) is not read, nor rewritten.
  {
    // Truncating keeps the file and its permissions, so the refusal below is about the contents.
    // The scope closes the stream, which puts the text on disk before its size is taken.
    std::ofstream out(file_, std::ios::trunc);
    out << "KOSCOMREG 1\nK\t" << chainPath(10000) << "\n";
  }
  struct stat before {};
  ASSERT_EQ(0, ::stat(file_.c_str(), &before));
  EXPECT_EQ(REGDB_E_READREGDB, comlayer::RegistryKeyExists("k"));
  EXPECT_EQ(REGDB_E_READREGDB, comlayer::RegistryEdit([](RegistryTree& t) { return t.CreateKey("Other"); }));
  struct stat after {};
  ASSERT_EQ(0, ::stat(file_.c_str(), &after));
  // An equal size shows that the refused edit did not replace the file with a new one.
  EXPECT_EQ(before.st_size, after.st_size);
}

TEST_F(ComRegistryFileTest, ADamagedFileIsAnError) {
  ASSERT_EQ(S_OK, comlayer::RegistryEdit([](RegistryTree& t) { return t.CreateKey("Key"); }));
  {
    // Appending leaves a valid header and key in front of the unknown record. The good key is
    // still not returned: one bad line makes the whole file unreadable, and edits fail too.
    std::ofstream out(file_, std::ios::app);
    out << "Z\tnonsense\n";
  }
  EXPECT_EQ(REGDB_E_READREGDB, comlayer::RegistryKeyExists("Key"));
  EXPECT_EQ(REGDB_E_READREGDB, comlayer::RegistryEdit([](RegistryTree& t) { return t.CreateKey("Other"); }));
}

}  // namespace
