/*
 * Checks how table storage creates, verifies, recovers, reopens and closes the file behind a
 * table. A TestTable notes the callbacks it receives in `calls`, which shows the path an open
 * took: writeHeader for a new or empty file, verify and then load or recover for one with content,
 * and afterOpen last when the open succeeds. Expected file sizes start from the 44-byte header of
 * the test table. Two writers cannot hold one file, so a writer's block must end before the next
 * writer opens, while a reader may open beside a writer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filedb/tableStorage.h"
#include "tableFiles.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;
using fdbtest::TestTable;
using Calls = std::vector<std::string>;

// Each test runs on a fresh fixture, so no table file carries over from one test to the next.
// `dir` must stay declared before `path`, whose initialiser calls it.
class TableStorageTest : public testing::Test {
 protected:
  fdbtest::TempDir dir;
  std::string path = dir.file("T_out");
};

// The same read-write mode takes both paths here: the missing file gets its headers written, and
// the second open finds them and verifies and loads instead. The inner block gives up the writer's
// lock between the two.
TEST_F(TableStorageTest, NewFileGetsGeneralAndTypeHeaderAndReopensInOrder) {
  {
    TestTable table(path);
    ASSERT_EQ(table.open(TABLE_FILE_READ_WRITE), 0);
    EXPECT_EQ(table.calls, (Calls{"writeHeader", "afterOpen"}));
    EXPECT_EQ(tableStorage_getHeaderSize(table.storage), fdbtest::kTestTableHeaderSize);
    EXPECT_EQ(tableStorage_getGenHeaderEnd(table.storage), 19u);
    EXPECT_EQ(tableStorage_getMode(table.storage), TABLE_FILE_READ_WRITE);
    EXPECT_TRUE(tableStorage_isOpen(table.storage));
  }
  // The expected bytes are built with the little-endian helpers, so they match only on a host of
  // that order. They add up to the header size of 44: 19 for the general header, 4 for the name
  // length, 13 for the name with its terminator and 8 for the zero at the end.
  if (fdb_hostByteOrder() == 1) {
    EXPECT_EQ(fdbtest::readBytes(path), fdbtest::concat({fdbtest::generalHeader(44, false), fdbtest::u32le(13),
                                                         fdbtest::text("MessageTable", true), fdbtest::u64le(0)}));
  }
  TestTable writer(path);
  ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  EXPECT_EQ(writer.calls, (Calls{"verify", "load", "afterOpen"}));
  ASSERT_EQ(writer.append({1, 2, 3}), 0);
  TestTable reader(path);
  ASSERT_EQ(reader.open(TABLE_FILE_READ), 0);
  EXPECT_EQ(reader.calls, (Calls{"verify", "load", "afterOpen"}));
  // The reader opens while the writer is still open and sees its append: 44 header bytes plus 3
  // data bytes give 47.
  EXPECT_EQ(reader.committed, 47);
}

// Replica roots are kept in the configuration but get no file. The root is given with and without
// a trailing slash, and the stored path joins the table's file name with a single slash.
TEST_F(TableStorageTest, OnlyTheMasterIsOpenedWhateverReplicaRootsAreConfigured) {
  fdbtest::TempDir replicas;
  TestTable table(path, {replicas.path(), replicas.path() + "/"});
  ASSERT_EQ(table.open(TABLE_FILE_READ_WRITE), 0);
  EXPECT_STREQ(tableConfig_getRootPath(tableStorage_getConfig(table.storage), 2),
               (replicas.path() + "/T_out").c_str());
  ASSERT_EQ(table.append({1, 2}), 0);
  // The walk starts at position 0 and must end after one file, which proves that the master is the
  // only one open.
  fileHandle cursor{0};
  EXPECT_NE(tableStorage_nextFile(table.storage, &cursor), nullptr);
  EXPECT_EQ(tableStorage_nextFile(table.storage, &cursor), nullptr);
  EXPECT_FALSE(fdbtest::fileExists(replicas.file("T_out")));
  EXPECT_EQ(fdbtest::readBytes(path).size(), fdbtest::kTestTableHeaderSize + 2);
}

// A file of zero bytes counts as new for a writer, which may fill it in, but a reader cannot write
// headers and so fails. The refused reader leaves the file empty, or the writer after it would
// verify instead of writing a header.
TEST_F(TableStorageTest, EmptyExistingFileIsInitialisedForAWriterAndRefusedToAReader) {
  fdbtest::writeBytes(path, {});
  TestTable reader(path);
  EXPECT_EQ(reader.open(TABLE_FILE_READ), FDB_FILE_TOO_SHORT);
  EXPECT_FALSE(tableStorage_isOpen(reader.storage));
  TestTable writer(path);
  ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  EXPECT_EQ(writer.calls, (Calls{"writeHeader", "afterOpen"}));
  EXPECT_EQ(fdbtest::readBytes(path).size(), fdbtest::kTestTableHeaderSize);
}

// The saved index covers 44 + 10 = 54 bytes, and the 5 bytes added behind its back make the file
// 59. A reader loads such a table as it is; a writer recovers it and cuts the file back to 54,
// because its next append has to start where the index ends.
TEST_F(TableStorageTest, ReaderAcceptsAnIndexBehindTheFileAndAWriterRecoversIt) {
  {
    TestTable writer(path);
    ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
    ASSERT_EQ(writer.append(Bytes(10, 'a')), 0);
  }
  fdbtest::appendBytes(path, Bytes(5, 'b'));  // appended after the index was saved
  TestTable reader(path);
  ASSERT_EQ(reader.open(TABLE_FILE_READ), 0);
  EXPECT_EQ(reader.calls, (Calls{"verify", "load", "afterOpen"}));
  EXPECT_EQ(fdbtest::readBytes(path).size(), 59u) << "a reader repairs nothing";
  reader.close();

  fdbtest::LogCapture log;
  TestTable writer(path);
  ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  EXPECT_EQ(writer.calls, (Calls{"verify", "recover", "afterOpen"}));
  EXPECT_EQ(fdbtest::readBytes(path).size(), 54u);
  EXPECT_EQ(log.warnings(), "FileDB/C WARNING: tsX_openReplica(): Table " + path +
                                " was recovered, old size: 59, new size: 54\n");
}

// One verify result and what it must lead to: with `final` set, the open returns that code
// unchanged and recovery is not tried; otherwise recovery runs and its own result decides.
struct FinalCase {
  fdbErrorCode verifyResult;
  bool final;
};

// Recovery is forced to fail, so the returned code tells which step ended the open: the verify
// code for a final case, FDB_UNRECOVERABLE for the other two. In both cases the storage ends up
// closed and the file keeps its bytes. The writer lives inside the loop body so that its lock is
// gone before the next case opens the file.
TEST_F(TableStorageTest, FinalVerifyCodesAreNeverRecovered) {
  {
    TestTable writer(path);
    ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  }
  Bytes original = fdbtest::readBytes(path);
  const FinalCase cases[] = {
      {FDB_TYPE_MISMATCH, true},   {FDB_VERSION_MISMATCH, true},  {FDB_HEADER_CORRUPTED, true},
      {FDB_CONFIGURATION_MISMATCH, true}, {FDB_STRING_FIELD_COUNT_MISMATCH, true},
      {FDB_NUMERIC_FIELD_COUNT_MISMATCH, true}, {FDB_STRING_FIELD_NAMES_MISMATCH, true},
      {FDB_NUMERIC_FIELD_NAMES_MISMATCH, true}, {FDB_FILE_TOO_SHORT, false}, {FDB_READ_ERROR, false},
  };
  for (const FinalCase& c : cases) {
    SCOPED_TRACE(c.verifyResult);
    fdbtest::LogCapture log;
    TestTable writer(path);
    writer.forceVerify = c.verifyResult;
    writer.forceRecover = FDB_UNRECOVERABLE;
    fdbErrorCode rc = writer.open(TABLE_FILE_READ_WRITE);
    if (c.final) {
      EXPECT_EQ(rc, c.verifyResult);
      EXPECT_EQ(writer.calls, (Calls{"verify"}));
    } else {
      EXPECT_EQ(rc, FDB_UNRECOVERABLE);
      EXPECT_EQ(writer.calls, (Calls{"verify", "recover"}));
      EXPECT_EQ(log.warnings(), "FileDB/C WARNING: tsX_openReplica(): Table " + path + " recovery failed!\n");
    }
    EXPECT_FALSE(tableStorage_isOpen(writer.storage));
    EXPECT_EQ(fdbtest::readBytes(path), original);
  }
}

// Damage in the general header is final too: recovering such a file could destroy data that was
// never a table. Even five bytes of text are refused, unlike a file of zero bytes, which a writer
// initialises.
TEST_F(TableStorageTest, AWriterNeverRecoversAFileThatIsNotAReadableTable) {
  Bytes good = fdbtest::concat({fdbtest::generalHeader(44, false), fdbtest::u32le(13),
                                fdbtest::text("MessageTable", true), fdbtest::u64le(0)});
  Bytes otherVersion = good;
  // Offset 11 follows the ten signature bytes and the byte-order mark and holds the low byte of
  // the version, so 5 becomes 4.
  otherVersion[11] = 4;
  Bytes otherOrder = good;
  otherOrder[10] = fdb_hostByteOrder() == 1 ? 2 : 1;
  Bytes badSize = good;
  // The header size starts at offset 10 + 1 + 2 + 2 = 15. Changing its low byte turns the stored
  // 44 into 35 while the file keeps its real length.
  badSize[15] = 35;
  struct Case {
    const char* what;
    Bytes bytes;
    fdbErrorCode result;
  };
  const Case cases[] = {
      {"text file", fdbtest::text("just some text that is no table at all", false), FDB_INVALID_SIGNATURE},
      {"text file shorter than a general header", fdbtest::text("hello", false), FDB_INVALID_SIGNATURE},
      {"another version", otherVersion, FDB_VERSION_MISMATCH},
      {"header size 35", badSize, FDB_HEADER_CORRUPTED},
      // The aware build reads the other order: version 5 then reads as 0x0500.
      {"another byte order", otherOrder, kFdbByteOrderAware ? FDB_VERSION_MISMATCH : FDB_BYTE_ORDER_MISMATCH},
  };
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "cases are little-endian";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fdbtest::writeBytes(path, c.bytes);
    fdbtest::LogCapture log;
    TestTable writer(path);
    EXPECT_EQ(writer.open(TABLE_FILE_READ_WRITE), c.result);
    // Only the absence of "recover" is checked, so the test does not depend on which other
    // callbacks ran before the refusal.
    EXPECT_EQ(std::count(writer.calls.begin(), writer.calls.end(), "recover"), 0);
    EXPECT_EQ(fdbtest::readBytes(path), c.bytes) << "the file is untouched";
  }
}

// The limit itself is allowed. With a 44-byte base header, 8053 extra bytes make 8097 and are
// refused, while 8052 make exactly 8096 and pass. The size has to be checked before the first
// write, since the file must still be empty after the refusal.
TEST_F(TableStorageTest, HeaderAboveTheLimitIsRefusedWhenTheTableIsCreated) {
  fdbtest::LogCapture log;
  TestTable writer(path);
  writer.extraHeaderBytes = 8096 - fdbtest::kTestTableHeaderSize + 1;
  EXPECT_EQ(writer.open(TABLE_FILE_READ_WRITE), FDB_WRONG_PARAMETER);
  EXPECT_EQ(log.warnings(),
            "FileDB/C WARNING: tsX_openReplica(): Table header of 8097 bytes exceeds the limit of 8096 bytes\n");
  EXPECT_EQ(fdbtest::readBytes(path).size(), 0u) << "nothing was written";

  // This open finds the empty file the refused one left behind and initialises it, so a failed
  // creation does not block a later one.
  TestTable fits(path);
  fits.extraHeaderBytes = 8096 - fdbtest::kTestTableHeaderSize;
  EXPECT_EQ(fits.open(TABLE_FILE_READ_WRITE), 0);
}

// The first failing write returns its own cause, here FDB_READ_ONLY, and closes the replica.
TEST_F(TableStorageTest, WriteFailureClosesTheOnlyFileAndLaterWritesGiveThirteen) {
  fdbtest::LogCapture log;
  TestTable writer(path);
  ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  // A reader's file stands for a file that refuses writes.
  TestTable reader(path);
  ASSERT_EQ(reader.open(TABLE_FILE_READ), 0);
  EXPECT_EQ(reader.append({1}), FDB_READ_ONLY);
  EXPECT_EQ(log.warnings(),
            "FileDB/C WARNING: TestTable::append(): Replica 0 closed due to file write error: Unable to write to a "
            "table opened in read-only mode\n");
  EXPECT_FALSE(tableStorage_isOpen(reader.storage));
  // With no file left open, the original cause is gone: saving reports a plain write error and
  // loading reports an inactive master.
  EXPECT_EQ(tv_saveData(reader.block), FDB_WRITE_ERROR);
  EXPECT_EQ(tv_loadData(reader.block), FDB_MASTER_INACTIVE);
}

// The child process fills the table until a write is cut off at 1000 bytes, so the damage comes
// from a real partial write. Its exit code and the line it prints both carry the write error.
TEST_F(TableStorageTest, ShortWriteInAnotherProcessFailsAndTheNextOpenRecovers) {
  std::string out;
  {
    fdbtest::ChildProcess child({fdbtest::helperPath(), "fill-table", path, "1000"});
    out = child.readLine();
    EXPECT_EQ(child.wait(), FDB_WRITE_ERROR);
  }
  EXPECT_EQ(out, "13 0") << "the write failed with 13 and the file was closed";
  Bytes damaged = fdbtest::readBytes(path);
  ASSERT_EQ(damaged.size(), 1000u) << "the last write was taken in part";

  fdbtest::LogCapture log;
  TestTable writer(path);
  ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  EXPECT_EQ(writer.calls, (Calls{"verify", "recover", "afterOpen"}));
  // The chunks are 100 bytes each: nine of them fit behind the 44-byte header, 44 + 900 = 944, and
  // recovery drops the 56 bytes of the tenth.
  EXPECT_EQ(writer.committed, 944) << "header and nine whole chunks";
  EXPECT_EQ(fdbtest::readBytes(path).size(), 944u);
}

// An unchanged mode must cause no callback at all, which is why `calls` is cleared before each
// check. Going from reading to writing is a full reopen with verify and load, and it also takes
// the writer's lock.
TEST_F(TableStorageTest, EnsureModeReopensOnlyForAnotherMode) {
  {
    TestTable writer(path);
    ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
  }
  TestTable table(path);
  ASSERT_EQ(table.open(TABLE_FILE_READ), 0);
  table.calls.clear();
  EXPECT_EQ(tableStorage_ensureMode(table.storage, TABLE_FILE_READ), 0);
  EXPECT_TRUE(table.calls.empty());
  EXPECT_EQ(tableStorage_ensureMode(table.storage, TABLE_FILE_READ_WRITE), 0);
  EXPECT_EQ(table.calls, (Calls{"verify", "load", "afterOpen"}));
  EXPECT_EQ(tableStorage_getMode(table.storage), TABLE_FILE_READ_WRITE);
  EXPECT_EQ(table.append({9}), 0);
  table.calls.clear();
  EXPECT_EQ(tableStorage_ensureMode(table.storage, TABLE_FILE_READ_WRITE), 0);
  EXPECT_TRUE(table.calls.empty());
  // Mode 2 is recorded as 1: a writer is not reopened, so its table is not emptied.
  EXPECT_EQ(tableStorage_ensureMode(table.storage, TABLE_FILE_CREATE), 0);
  EXPECT_TRUE(table.calls.empty());
  EXPECT_EQ(fdbtest::readBytes(path).size(), fdbtest::kTestTableHeaderSize + 1);
  // The reopened storage is a writer: another writer is kept out.
  fdbtest::LogCapture log;
  TestTable second(path);
  EXPECT_EQ(second.open(TABLE_FILE_READ_WRITE), FDB_OPEN_FAILED);
}

// For a reader, create mode really reopens and empties the file: the 3 old bytes go and a new
// header is written. From then on the storage counts as a writer, so repeating the call does
// nothing and the byte appended in between survives, leaving 44 + 1 = 45 bytes.
TEST_F(TableStorageTest, EnsureModeCreateEmptiesAReaderOnceAndASecondCallKeepsTheData) {
  {
    TestTable writer(path);
    ASSERT_EQ(writer.open(TABLE_FILE_READ_WRITE), 0);
    ASSERT_EQ(writer.append({1, 2, 3}), 0);
  }
  TestTable table(path);
  ASSERT_EQ(table.open(TABLE_FILE_READ), 0);
  table.calls.clear();
  EXPECT_EQ(tableStorage_ensureMode(table.storage, TABLE_FILE_CREATE), 0);
  EXPECT_EQ(table.calls, (Calls{"writeHeader", "afterOpen"}));
  EXPECT_EQ(tableStorage_getMode(table.storage), TABLE_FILE_READ_WRITE);
  ASSERT_EQ(table.append({7}), 0);
  table.calls.clear();
  EXPECT_EQ(tableStorage_ensureMode(table.storage, TABLE_FILE_CREATE), 0);
  EXPECT_TRUE(table.calls.empty());
  EXPECT_EQ(fdbtest::readBytes(path).size(), fdbtest::kTestTableHeaderSize + 1);
}

// The table is on the heap so that the test decides when it is destroyed. Another process then
// opens the file as a writer, which succeeds only if destruction gave up the lock. Both teardown
// calls accept null.
TEST_F(TableStorageTest, DestroyReleasesTheWriterLock) {
  auto* table = new TestTable(path);
  ASSERT_EQ(table->open(TABLE_FILE_READ_WRITE), 0);
  delete table;  // destroys the storage without closing first
  EXPECT_EQ(fdbtest::runHelper({"open", path, "1"}), 0);

  EXPECT_EQ(tableStorage_uninit(nullptr), 0);
  tableStorage_destroy(nullptr);
}

// A null cursor is allowed for the walk, where it yields the first file, but not for closing,
// which needs the cursor to know which file is meant.
TEST_F(TableStorageTest, CursorWalksAndCloseCurrentMovesBack) {
  TestTable table(path);
  ASSERT_EQ(table.open(TABLE_FILE_READ_WRITE), 0);
  fileHandle cursor{0};
  tableFile* first = tableStorage_nextFile(table.storage, &cursor);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(tableStorage_nextFile(table.storage, &cursor), nullptr);
  EXPECT_EQ(tableStorage_nextFile(table.storage, nullptr), first);
  cursor = fileHandle{0};
  tableStorage_nextFile(table.storage, &cursor);
  // Closing takes the file the cursor has just passed and sets the position back to 0, so a loop
  // that closes files while walking can go on with the same cursor.
  EXPECT_EQ(tableStorage_closeCurrent(table.storage, &cursor), 0);
  EXPECT_EQ(cursor.position, 0u);
  EXPECT_EQ(tableStorage_nextFile(table.storage, &cursor), nullptr);
  EXPECT_FALSE(tableStorage_isOpen(table.storage));
  EXPECT_EQ(tableStorage_closeCurrent(table.storage, nullptr), FDB_NULL_POINTER);
}

}  // namespace
