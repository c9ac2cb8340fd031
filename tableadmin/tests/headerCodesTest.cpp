// A table file cut inside its header, or whose header bytes are damaged, gives one code to every
// reader (the library's reader, tableadmin print and compact, tabledump, and the configuration
// loading the tools start with) and to a writer: 6 for a file that begins with the magic but ends
// inside its header, 5 for one that does not begin with the magic, 24 for a damaged header (15
// and 23 for a byte-order mark and a version no writer of this build wrote). The tools say what
// to do about it. A writer never changes a file it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "filedb/tableConfig.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;

const fdbtest::Layout kLayout{4, {"Account"}, {"Qty"}};

class HeaderCodes : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  std::string path = dir.file("T_in");
  Bytes sound;
  std::uint32_t headerSize = 0;
  std::uint32_t tableHeaderEnd = 0;  // where the index block begins

  void SetUp() override {
    admintest::writeTable(fdbtest::tableLine(path, kLayout) + "\nopen 1\ngen 1 11\nflush\nclose\n");
    sound = fdbtest::readBytes(path);
    std::memcpy(&headerSize, sound.data() + 15, 4);
    tableHeaderEnd = headerSize - 88;
  }

  // The configuration loading every tool starts with.
  fdbErrorCode loadConfig() {
    KOSFdbTableConfig* config = tableConfig_create("T_in", 1);
    fdbErrorCode rc = tableConfig_setRoot(config, 0, (dir.path() + "/").c_str());
    int type = TABLE_TYPE_ANY;
    if (rc == FDB_OK) rc = tableConfig_loadFromTable(config, &type);
    tableConfig_destroy(config);
    return rc;
  }

  fdbErrorCode openAs(int mode) {
    fdbErrorCode rc = FDB_OK;
    fdbtest::Table t(fdbtest::openTable(path, kLayout, mode, &rc));
    return rc;
  }

  // The library's reader and the configuration loading give `reader`; a writer gives `writer`
  // and, where it fails, leaves the file as it was.
  void expectInProcess(const Bytes& bytes, fdbErrorCode reader, fdbErrorCode writer) {
    fdbtest::LogCapture quiet;
    fdbtest::writeBytes(path, bytes);
    EXPECT_EQ(loadConfig(), reader);
    EXPECT_EQ(openAs(TABLE_FILE_READ), reader);
    EXPECT_EQ(openAs(TABLE_FILE_READ_WRITE), writer);
    if (writer != FDB_OK) {
      EXPECT_TRUE(fdbtest::readBytes(path) == bytes) << "the writer changed the file";
    }
  }

  // tableadmin print and compact --keep-readable fail with the code, tabledump names it, and each
  // says what to do about it; nothing is left beside the table.
  void expectTools(const Bytes& bytes, fdbErrorCode code) {
    const char* advice = fdb_getFileAdvice(code);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"print", path}, {"compact", "--keep-readable", path}}) {
      fdbtest::writeBytes(path, bytes);
      const admintest::Result r = admintest::run(args);
      EXPECT_EQ(r.code, code) << args[0] << "\n" << r.err;
      EXPECT_NE(r.err.find(path + ": FileDB error (" + std::to_string(code) + "): "), std::string::npos) << r.err;
      ASSERT_NE(advice, nullptr);
      EXPECT_NE(r.err.find(path + ": " + advice + "\n"), std::string::npos) << r.err;
      EXPECT_TRUE(fdbtest::readBytes(path) == bytes);
      EXPECT_EQ(admintest::listFolder(dir.path()), std::vector<std::string>{"T_in"});
    }
    const admintest::Result dump = admintest::run({path}, dumpOptions());
    EXPECT_EQ(dump.code, 1);
    EXPECT_NE(dump.err.find(path + ": error " + std::to_string(code) + ": "), std::string::npos) << dump.err;
    EXPECT_NE(dump.err.find(path + ": " + advice + "\n"), std::string::npos) << dump.err;
  }

  static admintest::RunOptions dumpOptions() {
    admintest::RunOptions options;
    options.program = admintest::tabledumpPath();
    return options;
  }
};

TEST_F(HeaderCodes, FileCutInsideItsHeader) {
  ASSERT_EQ(headerSize, 160u);
  for (std::uint32_t n = 0; n < headerSize; ++n) {
    SCOPED_TRACE("the first " + std::to_string(n) + " bytes");
    const Bytes cut(sound.begin(), sound.begin() + n);
    // A writer makes an empty file anew and writes again an index block its header write was cut
    // in (no record can follow it yet); a file cut before the index block it refuses.
    const bool writerRepairs = n == 0 || n >= tableHeaderEnd;
    expectInProcess(cut, FDB_FILE_TOO_SHORT, writerRepairs ? FDB_OK : FDB_FILE_TOO_SHORT);
  }
  for (std::uint32_t n : {0u, 3u, 40u, 56u, 64u, 68u, 100u, headerSize - 1}) {
    SCOPED_TRACE("tools, the first " + std::to_string(n) + " bytes");
    expectTools(Bytes(sound.begin(), sound.begin() + n), FDB_FILE_TOO_SHORT);
  }
  // A short file that does not begin with the magic is no table at all.
  const Bytes text = fdbtest::text("abc", false);
  expectInProcess(text, FDB_INVALID_SIGNATURE, FDB_INVALID_SIGNATURE);
  expectTools(text, FDB_INVALID_SIGNATURE);
}

TEST_F(HeaderCodes, DamagedHeaderBytes) {
  const struct {
    std::size_t at;
    unsigned char mask;
    fdbErrorCode code;
    const char* what;
  } cases[] = {
      {0, 0xFF, FDB_INVALID_SIGNATURE, "the magic"},
      {10, 0xFF, FDB_BYTE_ORDER_MISMATCH, "the byte-order mark"},
      {11, 0xFF, FDB_VERSION_MISMATCH, "the major version"},
      {15, 0xFF, FDB_HEADER_CORRUPTED, "the header size"},
      {16, 0x01, FDB_HEADER_CORRUPTED, "the header size, by 256"},
      {19, 0xFF, FDB_HEADER_CORRUPTED, "the signature length"},
      {25, 0xFF, FDB_HEADER_CORRUPTED, "the signature"},
      {40, 0xFF, FDB_HEADER_CORRUPTED, "the string field count"},
      {44, 0xFF, FDB_HEADER_CORRUPTED, "the indexed string field count"},
      {48, 0xFF, FDB_HEADER_CORRUPTED, "the numeric field count"},
      {52, 0xFF, FDB_HEADER_CORRUPTED, "the first name's length"},
      {53, 0x01, FDB_HEADER_CORRUPTED, "the first name's length, by 256"},
      {63, 0xFF, FDB_HEADER_CORRUPTED, "the first name's NUL"},
      {64, 0xFF, FDB_HEADER_CORRUPTED, "the numeric name's length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sound;
    bytes[c.at] ^= c.mask;
    expectInProcess(bytes, c.code, c.code);
    expectTools(bytes, c.code);
  }
}

}  // namespace
