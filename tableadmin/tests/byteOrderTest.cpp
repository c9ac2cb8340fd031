// Tables written on a big-endian machine (committed fixtures, see fixtures/make-fixtures.sh)
// against their little-endian twins written here from the same scripts: every command must
// answer alike, and a compacted copy keeps its table's byte order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using admintest::run;

std::string fixture(const std::string& name) { return std::string(ADMIN_FIXTURES) + "/" + name; }

// The script with folder/ put before the table name of every line that begins with word.
std::string withFolder(const std::string& script, const std::string& word, const std::string& folder) {
  std::istringstream in(script);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // The word carries its trailing space, so with folder /f "table BE_in" becomes "table
    // /f/BE_in".
    if (line.rfind(word, 0) == 0) line.insert(word.size(), folder + "/");
    out += line + "\n";
  }
  return out;
}

// Holds one folder with copies of the fixtures and one with freshly written twins under the same
// names. Copies are needed because the compact test replaces tables in place.
class ByteOrderTest : public testing::Test {
 protected:
  fdbtest::TempDir big;
  fdbtest::TempDir little;

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. Elsewhere the fixtures would be in
    // the host's own order and prove nothing about conversion.
    if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "the fixtures are the foreign order on little-endian machines";
    for (const char* name : {"BE_in", "BE_out", "BE_si"}) {
      fdbtest::writeBytes(big.file(name), fdbtest::readBytes(fixture(name)));
    }
    admintest::writeTable(withFolder(admintest::readFile(fixture("connection.script")), "table ", little.path()));
    fdbtest::ChildProcess tool({FDB_SI_TOOL});
    std::istringstream script(withFolder(admintest::readFile(fixture("sessioninfo.script")), "open ", little.path()));
    for (std::string line; std::getline(script, line);) {
      tool.writeLine(line);
      // The tool answers each line with a status, so the next is sent only after the last
      // succeeded. A failure here stops the test before it compares incomplete tables.
      ASSERT_EQ(tool.readLine(), "0") << line;
    }
  }

  // Runs the command in both folders; the outputs must be the same.
  admintest::Result runBoth(const std::vector<std::string>& args) {
    admintest::RunOptions inBig, inLittle;
    // Running inside each folder lets the arguments name tables without a path, so no folder name
    // can make the two outputs differ.
    inBig.cwd = big.path();
    inLittle.cwd = little.path();
    const admintest::Result b = run(args, inBig);
    const admintest::Result l = run(args, inLittle);
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    // All three comparisons are made even when one fails, and the result from the big-endian
    // folder goes back to the caller for further checks.
    EXPECT_EQ(b.code, l.code) << shown;
    EXPECT_EQ(b.out, l.out) << shown;
    EXPECT_EQ(b.err, l.err) << shown;
    return b;
  }
};

TEST_F(ByteOrderTest, BigEndianTablesPrintLikeTheirTwins) {
  // The byte at offset 10 tells the order: 2 for big-endian, 1 for little-endian. This makes sure
  // the fixture really is foreign before any output is compared.
  EXPECT_EQ(fdbtest::readBytes(big.file("BE_in"))[10], 2) << "written big-endian";
  const std::vector<std::vector<std::string>> commands = {
      {"BE_in", "BE_out", "BE_si"},
      {"--indexes", "--pCN", "--pIFCP", "BE_in"},
      {"--lines", "3", "BE_in"},
      {"--connection", "BE"},
      {"schema", "--connection", "BE"},
      {"--string-field-values", "Account", "Ωmega", "Konto-é", "--table", "BE_in"},
      {"--numeric-field-range", "Price", "-1:6", "--numeric-field-range", "Qty", "NaN,100:", "BE_in"},
      {"--starting-time", "2010-11-12 15:16:17.300", "--seq-num-range", "-10", "8", "--exclude-msg-types", "AB",
       "BE_in"},
      {"--starting-msg-ids", "2", "1073741825", "--ending-msg-ids", "5", "--connection", "BE"},
  };
  for (const auto& args : commands) {
    // runBoth() would also be satisfied if both runs failed alike, so success is checked
    // separately.
    const admintest::Result r = runBoth(args);
    EXPECT_EQ(r.code, 0) << args[0] << " " << r.err;
  }
  // The Bloom filters written on the other machine find the non-ASCII values.
  const admintest::Result found = runBoth({"--string-field-values", "ClOrdID", "日本-2", "ñandú-8", "Ärger-5",
                                           "--table", "BE_in"});
  // The tabs on both sides make the match cover a whole field: a value such as 日本-20 would not
  // satisfy it.
  EXPECT_NE(found.out.find("\t日本-2\t"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("\tñandú-8\t"), std::string::npos);
  EXPECT_NE(found.out.find("\tÄrger-5\t"), std::string::npos);
}

TEST_F(ByteOrderTest, CompactedCopyKeepsTheBigEndianOrder) {
  // Compacts both folders with the same filter, so the results can still be compared table by
  // table afterwards.
  runBoth({"compact", "--exclude-msg-types", "8", "--connection", "BE"});
  for (const char* name : {"BE_in", "BE_out"}) {
    // Each table must keep its own order; a copy written in the host's order would show 1 in both
    // folders.
    EXPECT_EQ(fdbtest::readBytes(big.file(name))[10], 2) << name;
    EXPECT_EQ(fdbtest::readBytes(little.file(name))[10], 1) << name;
  }
  // Reads the compacted tables and the index of one back, since a right order byte says nothing
  // about the data behind it.
  runBoth({"BE_in", "BE_out", "BE_si"});
  runBoth({"--indexes", "BE_in"});
  const admintest::Result r = runBoth({"--string-field-values", "ClOrdID", "Zürich-1", "--connection", "BE"});
  EXPECT_NE(r.out.find("\tZürich-1\t"), std::string::npos);
}

TEST_F(ByteOrderTest, TabledumpRefusesTheOtherOrder) {
  admintest::RunOptions options;
  options.program = admintest::tabledumpPath();
  const admintest::Result r = run({big.file("BE_in")}, options);
  // The dump tool reports error 15 for the foreign table, while the little-endian twin, read the
  // same way, leaves standard error empty. The second run shows that the refusal comes from the
  // byte order and not from the table's contents.
  EXPECT_NE(r.err.find(big.file("BE_in") + ": error 15: "), std::string::npos) << r.err;
  EXPECT_EQ(run({little.file("BE_in")}, options).err, "");
}

}  // namespace
