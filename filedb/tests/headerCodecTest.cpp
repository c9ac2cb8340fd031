/*
 * Pins the byte layout of table headers and checks how damaged ones are refused. Most tests encode
 * a struct into a byte stream, compare the bytes with an array built by hand, then read the same
 * stream back into a second struct, so reads must follow the order of the writes. Damaged headers
 * are fed in as raw bytes, with one expected code for reading and, for message tables, another for
 * validation. Message id classes, the rule that updates static indexes and the index block's size
 * checks are tested beside the codecs. Byte arrays assume a little-endian host, so tests that use
 * them are skipped or shortened elsewhere.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "filedb/mtHeader.h"
#include "filedb/siHeader.h"
#include "filedb/tableStorage.h"
#include "testSupport.h"

namespace {

using fdbtest::Bytes;
using fdbtest::concat;
using fdbtest::text;
using fdbtest::u16le;
using fdbtest::u32le;
using fdbtest::u64le;

// Gives each test its own growing stream, destroyed with the fixture. The aliases further down
// reuse it unchanged and only give the tests a different suite name.
class StreamTest : public testing::Test {
 protected:
  KOSByteStream* stream = byteStream_create(64);
  ~StreamTest() override { byteStream_destroy(stream); }
  // Returns a copy of the encoded bytes, so the result stays valid when the stream is later read,
  // reset or grown.
  Bytes data() const {
    const unsigned char* b = byteStream_getBuffer(stream);
    return Bytes(b, b + byteStream_getDataLength(stream));
  }
};

using GenHeaderTest = StreamTest;

// The general header takes 19 bytes: 10 of magic without a NUL, 1 byte order mark, 2 for the major
// and 2 for the minor version, 4 for the header size. The size therefore sits at offset 15.
TEST_F(GenHeaderTest, GoldenBytesAndRoundTrip) {
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "golden arrays are little-endian";
  genHeader header;
  genHeader_init(&header, 140);
  ASSERT_EQ(genHeader_write(&header, stream), 0);
  EXPECT_EQ(data(), concat({text("KosmarinDb", false), {1}, u16le(5), u16le(800), u32le(140)}));
  // Starts from zeros, so the 140 and 800 checked below can only have come out of the stream.
  genHeader back{};
  ASSERT_EQ(genHeader_readAndVerify(&back, stream), 0);
  EXPECT_EQ(back.headerSize, 140u);
  EXPECT_EQ(back.minorVersion, 800);
}

// One encoded header with the code its verification must return. The warning is the whole expected
// log text, compared for equality, so an extra warning fails the case too.
struct VerifyCase {
  const char* what;
  Bytes bytes;
  fdbErrorCode result;
  const char* warning;
};

// The cases sit on both sides of each limit. Against the expected minor version 800, 850 and 899
// pass and 900 is refused, while a different major version is refused even with minor 800. Header
// sizes 36 and 8096 are the accepted ends of the range, 35 and 8097 the first values outside it.
TEST_F(GenHeaderTest, VerifyRefusesWhatIsNotAReadableTable) {
  Bytes magic = text("KosmarinDb", false);
  const VerifyCase cases[] = {
      {"minor 850", concat({magic, {1}, u16le(5), u16le(850), u32le(140)}), 0, ""},
      {"minor 899", concat({magic, {1}, u16le(5), u16le(899), u32le(140)}), 0, ""},
      {"minor 900", concat({magic, {1}, u16le(5), u16le(900), u32le(140)}), FDB_VERSION_MISMATCH,
       "FileDB/C WARNING: tsgh_verify(): Expected table version: 5.800, actual table version: 5.900\n"},
      {"major 4", concat({magic, {1}, u16le(4), u16le(800), u32le(140)}), FDB_VERSION_MISMATCH,
       "FileDB/C WARNING: tsgh_verify(): Expected table version: 5.800, actual table version: 4.800\n"},
      {"size 35", concat({magic, {1}, u16le(5), u16le(800), u32le(35)}), FDB_HEADER_CORRUPTED, ""},
      {"size 36", concat({magic, {1}, u16le(5), u16le(800), u32le(36)}), 0, ""},
      {"size 8096", concat({magic, {1}, u16le(5), u16le(800), u32le(8096)}), 0, ""},
      {"size 8097", concat({magic, {1}, u16le(5), u16le(800), u32le(8097)}), FDB_HEADER_CORRUPTED, ""},
      {"magic", concat({text("KosmarinDB", false), {1}, u16le(5), u16le(800), u32le(140)}), FDB_INVALID_SIGNATURE, ""},
      {"mark 7", concat({magic, {7}, u16le(5), u16le(800), u32le(140)}), FDB_BYTE_ORDER_MISMATCH, ""},
      {"short", concat({magic, {1}, u16le(5)}), FDB_STREAM_NOT_ENOUGH_DATA, ""},
  };
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "cases are little-endian";
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    fdbtest::LogCapture log;
    // The cases share one stream, and a refused header can leave bytes unread. Resetting the
    // stream and its byte order setting keeps each case independent of the one before.
    byteStream_reset(stream, BYTE_STREAM_FORWARD);
    byteStream_setReversed(stream, 0);
    byteStream_write(stream, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    genHeader header{};
    EXPECT_EQ(genHeader_readAndVerify(&header, stream), c.result);
    EXPECT_EQ(log.warnings(), c.warning);
  }
}

using MtHeaderTest = StreamTest;

// The type header comes first, as a length of 13 (12 letters and a NUL) and the text. Then follow
// four counts and, for each added name, its length with the NUL and its bytes. Two added names
// make 6 string fields, because 4 exist without any name, and the indexed count is the field count
// minus 2, here 4.
TEST_F(MtHeaderTest, GoldenBytesOfATypeHeaderAndAHeaderWithTwoNames) {
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "golden arrays are little-endian";
  KOSFdbTableConfig* config = tableConfig_create("t", 1);
  tableConfig_addStringFieldName(config, "a");
  tableConfig_addStringFieldName(config, "bc");
  mtHeader header;
  mtHeader_fromConfig(&header, config);
  ASSERT_EQ(typeHeader_write(stream, TABLE_TYPE_MESSAGE), 0);
  ASSERT_EQ(mtHeader_write(&header, stream), 0);
  EXPECT_EQ(data(), concat({u32le(13), text("MessageTable", true), u32le(1000), u32le(6), u32le(4), u32le(0),
                            u32le(2), text("a", true), u32le(3), text("bc", true)}));
  // 16 bytes of counts, 4 + 2 for "a" and 4 + 3 for "bc" give 29. The type header is not part of
  // this size.
  EXPECT_EQ(mtHeader_encodedSize(&header), 29u);

  // The reads must take the type header first, since the stream is consumed in the order it was
  // written.
  int type = -1;
  ASSERT_EQ(typeHeader_read(stream, &type), 0);
  EXPECT_EQ(type, TABLE_TYPE_MESSAGE);
  mtHeader back;
  ASSERT_EQ(mtHeader_read(&back, stream, 1), 0);
  EXPECT_EQ(mtHeader_validate(&back), 0);
  EXPECT_EQ(back.params.stringFields, 6u);
  EXPECT_STREQ(back.stringNames[1].name, "bc");
  EXPECT_EQ(back.stringNames[1].length, 3u);
  tableConfig_destroy(config);
}

// A damaged header with the results of its two stages. The validation result is consulted only
// when the read succeeded; the session table test below compares the read result alone.
struct HeaderCase {
  const char* what;
  Bytes bytes;
  fdbErrorCode readResult;
  fdbErrorCode validateResult;
};

// Separates what reading refuses from what validation refuses. Reading fails when the bytes run
// out, as with a name of length 200 that has 3 bytes behind it. Counts or names that make no sense
// are read with code 0 and left for validation, so a caller has to run both before it relies on
// the header.
TEST_F(MtHeaderTest, DecodingAndValidationOfDamagedHeaders) {
  const HeaderCase cases[] = {
      {"default layout", concat({u32le(1000), u32le(4), u32le(2), u32le(0)}), 0, 0},
      {"no name", concat({u32le(1000), u32le(5), u32le(3), u32le(0), u32le(0)}), 0, 0},
      {"frame of 0", concat({u32le(0), u32le(4), u32le(2), u32le(0)}), 0, FDB_HEADER_CORRUPTED},
      {"3 string fields", concat({u32le(1000), u32le(3), u32le(1), u32le(0)}), 0, FDB_HEADER_CORRUPTED},
      // Counts no table has: no name is read (their lengths mean nothing), the counts are refused.
      {"17 string fields", concat({u32le(1000), u32le(17), u32le(15), u32le(0)}), 0, FDB_HEADER_CORRUPTED},
      {"indexed not fields-2", concat({u32le(1000), u32le(4), u32le(4), u32le(0)}), 0, FDB_HEADER_CORRUPTED},
      {"17 numeric fields", concat({u32le(1000), u32le(4), u32le(2), u32le(17)}), 0, FDB_HEADER_CORRUPTED},
      {"name without NUL", concat({u32le(1000), u32le(5), u32le(3), u32le(0), u32le(2), text("ab", false)}), 0,
       FDB_HEADER_CORRUPTED},
      {"name past the data", concat({u32le(1000), u32le(5), u32le(3), u32le(0), u32le(200), text("ab", true)}),
       FDB_STREAM_INVALID_READ_RESET, FDB_HEADER_CORRUPTED},
      // A damaged length that takes in the next bytes: a NUL inside the name, or a name longer than
      // a whole header. The names after it are not read.
      {"NUL inside a name", concat({u32le(1000), u32le(6), u32le(4), u32le(0), u32le(6), text("ab", true),
                                    u32le(2), text("c", true)}),
       0, FDB_HEADER_CORRUPTED},
      {"name longer than a header", concat({u32le(1000), u32le(5), u32le(3), u32le(0), u32le(9000)}), 0,
       FDB_HEADER_CORRUPTED},
      {"cut in the counts", concat({u32le(1000), u32le(4)}), FDB_STREAM_NOT_ENOUGH_DATA, FDB_HEADER_CORRUPTED},
  };
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "cases are little-endian";
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    byteStream_reset(stream, BYTE_STREAM_FORWARD);
    byteStream_write(stream, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    mtHeader header;
    EXPECT_EQ(mtHeader_read(&header, stream, 1), c.readResult);
    // A failed read leaves no complete header, so there is nothing meaningful to validate.
    if (c.readResult == 0) {
      EXPECT_EQ(mtHeader_validate(&header), c.validateResult);
    }
  }
}

// A class is a range of ids that starts at its base and ends one below the next base: APP_FROM
// runs from 0x1FFFFFFF to 0x3FFFFFFE. RESENT runs to the largest signed 32-bit value, and a
// negative id belongs to no class. Both ends of each range are tried.
TEST(MsgIdClassTest, RangesNamesAndLastIds) {
  struct Case {
    std::int32_t id;
    int idClass;
  };
  for (Case c : {Case{0, APP_TO}, Case{0x1FFFFFFE, APP_TO}, Case{0x1FFFFFFF, APP_FROM}, Case{0x3FFFFFFE, APP_FROM},
                 Case{0x3FFFFFFF, ADMIN_TO}, Case{0x4FFFFFFE, ADMIN_TO}, Case{0x4FFFFFFF, ADMIN_FROM},
                 Case{0x5FFFFFFE, ADMIN_FROM}, Case{0x5FFFFFFF, RESENT}, Case{0x7FFFFFFF, RESENT},
                 Case{-1, MSG_ID_CLASS_NONE}}) {
    EXPECT_EQ(msgIdClass_of(c.id), c.idClass) << c.id;
  }
  // Id 5 lies in APP_TO, whose last id is one below the APP_FROM base 0x1FFFFFFF. A negative id
  // has no class and gives -1.
  EXPECT_EQ(msgIdClass_maxId(5), 0x1FFFFFFE);
  EXPECT_EQ(msgIdClass_maxId(-7), -1);
  EXPECT_STREQ(msgIdClass_name(APP_FROM), "app message from counterparty");
  EXPECT_STREQ(msgIdClass_name(-1), "unknown message class");
}

// Builds a header holding just the values that the index update tests vary; whatever is not passed
// stays zero.
mtRecordHeader record(std::int32_t seq, std::uint32_t prev, std::int32_t connId, std::uint32_t uniform,
                      std::int64_t time, std::uint8_t possDup = 0, std::uint8_t outOfSeq = 0) {
  mtRecordHeader h{};
  h.uniformId = uniform;
  h.msgSeqNum = seq;
  h.prevSeqNum = prev;
  h.connectionMsgId = connId;
  h.timestamp = time;
  // The literal is one letter, four written NULs and the terminating NUL, so exactly 6 bytes are
  // copied.
  std::memcpy(h.msgType, "D\0\0\0\0", 6);
  h.isPossDupFlag = possDup;
  h.isOutOfSequence = outOfSeq;
  return h;
}

// Applies four records in turn to one set of indexes, so each step's checks also depend on the
// values the earlier steps left.
TEST(StaticIndexesTest, UpdateRuleForPendingGoodAndResentRecords) {
  mthStaticIndexes ix;
  mthStaticIndexes_init(&ix);
  // A positive sequence number makes 10 the last good one, and the nonzero prevSeqNum 7 fills
  // firstPending together with the record's time.
  mtRecordHeader appTo = record(10, 7, 100, 1, 1000);
  mthStaticIndexes_update(&ix, &appTo);
  EXPECT_EQ(ix.firstPending.seqNum, 7);
  EXPECT_EQ(ix.firstPending.timestamp, 1000);
  EXPECT_EQ(ix.lastGood.seqNum, 10);
  EXPECT_EQ(ix.lastConnMsgId[APP_TO], 100);

  // The negative number goes to lastPending with its sign kept. The record still advances the
  // APP_TO id from 100 to 101, although lastGood stays at 10.
  mtRecordHeader pending = record(-3, 0, 101, 2, 2000);
  mthStaticIndexes_update(&ix, &pending);
  EXPECT_EQ(ix.lastPending.seqNum, -3) << "pending sequence numbers are negative";
  EXPECT_EQ(ix.lastPending.timestamp, 2000);
  EXPECT_EQ(ix.lastGood.seqNum, 10);

  mtRecordHeader resent = record(11, 0, 0x5FFFFFFF, 3, 3000);
  mthStaticIndexes_update(&ix, &resent);
  EXPECT_EQ(ix.lastConnMsgId[RESENT], 0x5FFFFFFF);
  EXPECT_EQ(ix.lastUniform, 3u);
  EXPECT_EQ(ix.lastGood.seqNum, 10) << "a resent record is not a good one";

  // Connection id 50 belongs to APP_TO but is below the 101 already held, so it changes nothing
  // there.
  mtRecordHeader older = record(12, 0, 50, 4, 4000);
  mthStaticIndexes_update(&ix, &older);
  EXPECT_EQ(ix.lastConnMsgId[APP_TO], 101) << "ids only grow";
  EXPECT_EQ(ix.lastUniform, 4u) << "the last record's uniform id, not the largest";
}

// The 60 bytes are five class ids and the last uniform id at 4 bytes each, 24 in all, then three
// pairs of a 4-byte number and an 8-byte timestamp, 36 in all.
TEST(StaticIndexesTest, SixtyBytesRoundTripWithNegativeNumbers) {
  mthStaticIndexes ix;
  mthStaticIndexes_init(&ix);
  ix.lastConnMsgId[ADMIN_TO] = 0x3FFFFFFF;
  ix.lastUniform = 0xFFFFFFFF;
  ix.lastPending = {-5, -1};
  ix.lastGood = {42, 0x0102030405060708};
  // Starts smaller than the 60 bytes written, so the stream has to grow during the write.
  KOSByteStream* stream = byteStream_create(8);
  ASSERT_EQ(mthStaticIndexes_write(&ix, stream), 0);
  ASSERT_EQ(byteStream_getDataLength(stream), 60u);
  // Only the byte images depend on the host's order. The round trip below holds on either kind of
  // host and is checked on both.
  if (fdb_hostByteOrder() == 1) {
    const unsigned char* b = byteStream_getBuffer(stream);
    EXPECT_EQ(Bytes(b, b + 20), concat({u32le(0xFFFFFFFF), u32le(0xFFFFFFFF), u32le(0xFFFFFFFF), u32le(0x3FFFFFFF),
                                        u32le(0xFFFFFFFF)}));
    // The last pair starts at 60 - 12 = 48 and is lastGood, the number before its timestamp.
    EXPECT_EQ(Bytes(b + 48, b + 60), concat({u32le(42), u64le(0x0102030405060708)}));
  }
  mthStaticIndexes back{};
  ASSERT_EQ(mthStaticIndexes_read(&back, stream), 0);
  EXPECT_EQ(back.lastPending.seqNum, -5);
  EXPECT_EQ(back.lastGood.timestamp, 0x0102030405060708);
  EXPECT_EQ(back.lastUniform, 0xFFFFFFFFu);
  byteStream_destroy(stream);
}

using SiHeaderTest = StreamTest;

// After the type text come the tag count and then the tags, 4 bytes each. This part takes 4 + 17 +
// 4 + 16 = 41 bytes, and the 19 bytes of the general header bring the whole to the 60 that
// siHeader_headerSize returns for four tags.
TEST_F(SiHeaderTest, GoldenBytesAndDecodingErrors) {
  if (fdb_hostByteOrder() != 1) GTEST_SKIP() << "golden arrays are little-endian";
  const std::uint32_t tags[] = {3, 4, 5, 6};
  sith header;
  ASSERT_EQ(siHeader_init(&header, 4, tags), 0);
  ASSERT_EQ(siHeader_write(&header, stream), 0);
  EXPECT_EQ(data(), concat({u32le(17), text("SessionInfoTable", true), u32le(4), u32le(3), u32le(4), u32le(5),
                            u32le(6)}));
  EXPECT_EQ(siHeader_headerSize(4), 60u);
  sith back;
  ASSERT_EQ(siHeader_read(&back, stream), 0);
  EXPECT_EQ(back.tagCount, 4u);
  EXPECT_EQ(back.tags[3], 6u);
  // The struct was not initialised before the read, so this zero shows that reading clears the
  // entry after the last stored tag.
  EXPECT_EQ(back.tags[4], 0u);

  // A table needs at least one tag and at most 32. The same limits apply when a stored count is
  // decoded in the cases below.
  EXPECT_EQ(siHeader_init(&header, 0, tags), FDB_WRONG_PARAMETER);
  EXPECT_EQ(siHeader_init(&header, 33, tags), FDB_WRONG_PARAMETER);

  const HeaderCase cases[] = {
      {"message table", concat({u32le(13), text("MessageTable", true)}), FDB_TYPE_MISMATCH, 0},
      {"other text", concat({u32le(17), text("SessionInfoTablX", true), u32le(1), u32le(1)}), FDB_TYPE_MISMATCH, 0},
      {"0 tags", concat({u32le(17), text("SessionInfoTable", true), u32le(0)}), FDB_HEADER_CORRUPTED, 0},
      {"33 tags", concat({u32le(17), text("SessionInfoTable", true), u32le(33)}), FDB_HEADER_CORRUPTED, 0},
      {"cut in the tags", concat({u32le(17), text("SessionInfoTable", true), u32le(2), u32le(1)}),
       FDB_STREAM_NOT_ENOUGH_DATA, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    byteStream_reset(stream, BYTE_STREAM_FORWARD);
    byteStream_write(stream, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_EQ(siHeader_read(&back, stream), c.readResult);
  }
}

}  // namespace

namespace {

// The stored positions are compared with the real file, here 200 bytes long. A position or size
// equal to the length is accepted, one byte more is too short a file. A message count of
// 0x80000000, just above the signed 32-bit range, counts as corruption even though the sizes fit.
TEST(IndexBlockTest, StoredSizesAreCheckedAgainstTheFile) {
  fdbtest::TempDir dir;
  std::string path = dir.file("t");
  fdbtest::writeBytes(path, fdbtest::Bytes(200, 0));
  tableFile* file = nullptr;
  ASSERT_EQ(tableFileOpen(&file, path.c_str(), TABLE_FILE_READ, nullptr), 0);
  struct Case {
    std::int64_t openFrame;
    std::int64_t tableSize;
    std::uint32_t count;
    fdbErrorCode frameResult;
    fdbErrorCode messageResult;
  };
  for (Case c : {Case{200, 200, 3, 0, 0}, Case{201, 199, 3, FDB_FILE_TOO_SHORT, FDB_FILE_TOO_SHORT},
                 Case{0, 201, 0, 0, FDB_FILE_TOO_SHORT}, Case{100, 200, 0x80000000u, 0, FDB_HEADER_CORRUPTED}}) {
    // Both structs are checked independently, so the pair 201 and 199 fails on the frame position
    // and the message check must report the short file as well.
    frameData frames{0, c.openFrame};
    messageData messages{c.tableSize, c.count};
    EXPECT_EQ(frameData_check(&frames, file), c.frameResult) << c.openFrame;
    EXPECT_EQ(messageData_check(&messages, file), c.messageResult) << c.tableSize;
  }
  tableFileClose(file);

  // The message part is an 8-byte size and a 4-byte count, 12 bytes, which leaves 16 of the 28 for
  // the frame part. Nothing in the stream marks where one part ends, so they are read back in the
  // order they were written.
  KOSByteStream* stream = byteStream_create(8);
  frameData frames{0, 140};
  messageData messages{4096, 7};
  frameData_write(&frames, stream);
  messageData_write(&messages, stream);
  EXPECT_EQ(byteStream_getDataLength(stream), 28u);
  frameData framesBack{};
  messageData messagesBack{};
  frameData_read(&framesBack, stream);
  EXPECT_EQ(messageData_read(&messagesBack, stream), 0);
  EXPECT_EQ(framesBack.openFramePosition, 140);
  EXPECT_EQ(messagesBack.tableSize, 4096);
  EXPECT_EQ(messagesBack.messageCount, 7u);
  byteStream_destroy(stream);
}

}  // namespace
