// Message-table and session-info natives: the three write forms read back from the file by
// the FileDB library itself, their refusals, the state queries and session-info values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "filedb/mfr.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using namespace bridgetest;

// Writes messages and session values through the Java natives and checks what really landed in the
// files. For messages, the bridge holds the table open for writing while a separate reader of the
// FileDB library scans it, so a mistake in the bridge cannot cancel itself out on the way back.
// Refused calls are followed by a look at the stored records, which must not have grown. Session
// values are read back through the bridge itself, and the last test compares file names byte by
// byte.
constexpr const char* kTextWrite =
    "(JIIIIJCLjava/lang/String;ZZLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "Ljava/lang/String;[Ljava/lang/String;[D)V";
// Each "[BII" is an array with the offset and length of the part to use: two pieces of the wire
// message, then the other fields. The closing int array says, for each numeric field, which entry
// of the long or double array it takes.
constexpr const char* kByteWrite =
    "(JIIIIJCLjava/lang/String;ZZLjava/lang/String;Ljava/lang/String;[BII[BII[BII"
    "[Ljava/lang/String;[I[J[D)V";
// The record is already encoded; the two ints are its offset and length in the array.
constexpr const char* kRawWrite = "(J[BII)V";

// Every test starts with an empty table opened for writing, with one string field and two numeric
// ones. The counts matter, because the write forms compare what they are given with them.
class BridgeTable : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    layout.messagesPerFrame = 1000;  // what a Java configuration gives
    layout.stringNames = {"Account"};
    layout.numericNames = {"Qty", "Px"};
    handle = openTable(config("t", dir.path(), {"Account"}, {"Qty", "Px"}), 2);
    ASSERT_NE(handle, 0) << takeException();
  }
  void TearDown() override {
    closeTable(handle);
    BridgeTest::TearDown();
  }

  // Derives most values from the id, so that record 2 has the ClOrdID "CL2" and the timestamp
  // 2000. ExecID is always null and the possible-duplicate flag always set. The default wire text
  // is split after \x01 because the digits of "35" would otherwise be read as part of the hex
  // escape.
  void writeText(jint uniformId, const char* msgType, jchar typeChar, jobjectArray stringFields,
                 jdoubleArray numerics, const char* wire = "8=FIX.4.4\x01" "35=D\x01") {
    JVOID(CallStaticVoidMethod(cls(kTableClass), staticMethod(kTableClass, "writeMessage", kTextWrite),
                                handle, uniformId, uniformId, 0, uniformId, jlong{1000} * uniformId,
                                typeChar, msgType ? str(msgType) : nullptr, JNI_TRUE, JNI_FALSE,
                                str("CL" + std::to_string(uniformId)), nullptr,
                                wire ? str(wire) : nullptr, str("58=hi"), stringFields, numerics));
  }

  // Opens the table a second time while the bridge still has it open, so it sees what has reached
  // the file.
  std::vector<fdbtest::ScannedRecord> stored() {
    fdbErrorCode rc = 0;
    fdbtest::Table reader(fdbtest::openTable(dir.file("t"), layout, 0, &rc));
    EXPECT_EQ(rc, 0);
    std::vector<fdbtest::ScannedRecord> out;
    // A table that failed to open is already reported by the check of rc; skipping the scan keeps
    // a null table from being read.
    if (reader) {
      EXPECT_EQ(fdbtest::scanAll(reader.get(), &out), 0);
    }
    return out;
  }

  fdbtest::TempDir dir;
  fdbtest::Layout layout;
  jlong handle = 0;
};

TEST_F(BridgeTable, TextFormWriteRoundTripsWithItsMsgTypeRule) {
  // The two type arguments compete: "AB" is short enough and is stored, the six letters of the
  // next record give way to the char X, and a null type gives way to Q.
  writeText(1, "AB", 'Z', strings({"acct-1"}), doubles({5, 1.25}));
  writeText(2, "TOOLNG", 'X', strings({"acct-2"}), doubles({6, 2.5}));
  writeText(3, nullptr, 'Q', nullableStrings({nullptr}), doubles({7, 3.75}), nullptr);
  ASSERT_EQ(takeException(), "");
  const auto records = stored();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_STREQ(records[0].header.msgType, "AB");
  EXPECT_STREQ(records[1].header.msgType, "X");
  EXPECT_STREQ(records[2].header.msgType, "Q");
  // Stored order is ClOrdID, ExecID, the configured fields, the wire message, then the other
  // fields.
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"CL1", "<null>", "acct-1", "8=FIX.4.4\x01" "35=D\x01", "58=hi"}));
  EXPECT_EQ(records[2].strings[2], "<null>");
  EXPECT_EQ(records[2].strings[3], "<null>");
  EXPECT_EQ(records[1].header.timestamp, 2000);
  EXPECT_EQ(records[1].header.isPossDupFlag, 1);
  EXPECT_EQ(records[1].numerics[1].type, MT_NUMERIC_DOUBLE);
  EXPECT_EQ(records[1].numerics[1].value.d, 2.5);
}

// The text form stores a Java string's modified UTF-8 bytes, whatever its characters (NUL as
// C0 80, a supplementary character as two 3-byte halves) and however long it is.
TEST_F(BridgeTable, TextFormKeepsModifiedUtf8OfAnyTextAndLength) {
  // No byte here is zero, since the NUL character is written as C0 80. That is why the text can be
  // passed on through c_str() without being cut.
  const std::string mixed = "e\xC3\xA9|\xC0\x80|\xE2\x82\xAC|\xED\xA0\xBD\xED\xB8\x80|";
  std::string euros;
  for (int i = 0; i < 7000; ++i) euros += "\xE2\x82\xAC";  // 21000 bytes from 7000 chars
  // One byte for each char here against three in the euro text, so a buffer sized from the char
  // count would suit only one of the two.
  const std::string ascii(40000, 'w');
  const struct {
    const char* msgType;
    std::string wire;
    std::string account;
    const char* storedType;
  } cases[] = {
      {"\xC3\xA9\xC3\xA9", mixed, "a", "\xC3\xA9\xC3\xA9"},  // 4 bytes: kept
      {"\xC3\xA9\xC3\xA9\xC3\xA9", euros, mixed, "M"},       // 6 bytes: the char instead
      {"D", ascii, euros, "D"},
  };
  jint id = 1;
  for (const auto& c : cases) {
    writeText(id++, c.msgType, 'M', strings({c.account}), doubles({1, 2}), c.wire.c_str());
  }
  ASSERT_EQ(takeException(), "");
  const auto records = stored();
  // Has to stop the test on a mismatch, because the loop below uses the record index on the cases
  // too.
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_STREQ(records[i].header.msgType, cases[i].storedType) << i;
    EXPECT_EQ(records[i].strings[2], cases[i].account) << i;
    EXPECT_EQ(records[i].strings[3], cases[i].wire) << i;
  }
}

TEST_F(BridgeTable, TextFormRefusesFieldCounts) {
  // The table has one string and two numeric fields, so 13 strings and 17 numerics are also the
  // wrong number. They report the limit, which shows that it is checked before the comparison with
  // the configuration.
  const struct {
    jobjectArray strings;
    jdoubleArray numerics;
    std::string expected;
  } cases[] = {
      {strings(std::vector<std::string>(13, "s")), doubles({1, 2}),
       "32: Number of configured string fields exceeds limit"},
      {strings({"a"}), doubles(std::vector<double>(17, 1.0)),
       "33: Number of configured numeric fields exceeds limit"},
      {strings({"a", "b"}), doubles({1, 2}),
       "34: Number of string fields does not match number of fields stored in table's configuration"},
      {strings({"a"}), doubles({1}),
       "35: Number of numeric fields does not match number of fields stored in table's configuration"},
  };
  for (const auto& c : cases) {
    writeText(1, "D", 'D', c.strings, c.numerics);
    EXPECT_EQ(takeException(), c.expected);
  }
  // A refused write leaves no record behind, not even a partial one that the scan would find.
  EXPECT_TRUE(stored().empty());
}

TEST_F(BridgeTable, ByteFormJoinsWireBytesAndMapsNumericIndexes) {
  jmethodID write = staticMethod(kTableClass, "writeMessage", kByteWrite);
  // Only the wire pieces and the numeric indexes vary. The other fields are fixed, with offset 2
  // and length 5 picking "58=nm" out of "xx58=nm".
  auto call = [&](jbyteArray w1, jint o1, jint l1, jbyteArray w2, jint o2, jint l2, jintArray indexes) {
    JVOID(CallStaticVoidMethod(cls(kTableClass), write, handle, 7, 7, 6, 7, jlong{77}, jchar{'8'},
                            str("8"), JNI_FALSE, JNI_TRUE, str("CL7"), str("EX7"), w1, o1, l1, w2, o2,
                            l2, bytes("xx58=nm"), 2, 5, strings({"acct"}), indexes, longs({7, 9}),
                            doubles({1.5})));
  };
  // Takes "8=FIX|" from offset 2 and all 9 bytes of the second array, which join to
  // "8=FIX|35=8|10=1". Numeric indexes count from 1, positive for longs and negative for doubles:
  // 2 is the second long, 9, and -1 the first double, 1.5.
  call(bytes("..8=FIX|"), 2, 6, bytes("35=8|10=1"), 0, 9, ints({2, -1}));
  ASSERT_EQ(takeException(), "");
  // A null second piece is fine when its length is 0. An index of 0 stores the numeric field as
  // null.
  call(bytes("8=FIX"), 0, 5, nullptr, 0, 0, ints({0, 0}));
  ASSERT_EQ(takeException(), "");
  // Ranges outside their arrays (negative ones too, and sums beyond 32 bits) and bad indexes.
  const struct {
    // Offset 1 with length 0x7FFFFFFF adds up to more than a 32-bit int holds, so a sum in that
    // type would turn negative and seem to fit. Index 3 is past the two longs and -2 past the
    // single double.
    jint offset, length;
    std::vector<std::int32_t> indexes;
    std::string expected;
  } refused[] = {
      {-1, 3, {0, 0}, "21: JNI error"},
      {0, -1, {0, 0}, "21: JNI error"},
      {1, 0x7FFFFFFF, {0, 0}, "21: JNI error"},
      {0, 3, {3, 0}, "20: Index out of bounds"},
      {0, 3, {0, -2}, "20: Index out of bounds"},
      {0, 3, {0}, "35: Number of numeric fields does not match number of fields stored in table's configuration"},
  };
  for (const auto& r : refused) {
    call(bytes("8=FIX"), r.offset, r.length, nullptr, 0, 0, ints(r.indexes));
    EXPECT_EQ(takeException(), r.expected);
  }
  const auto records = stored();
  // Two accepted calls and two records, so none of the refused ones wrote anything.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"CL7", "EX7", "acct", "8=FIX|35=8|10=1", "58=nm"}));
  EXPECT_EQ(records[0].numerics[0].type, MT_NUMERIC_LONG);
  EXPECT_EQ(records[0].numerics[0].value.l, 9);
  EXPECT_EQ(records[0].numerics[1].type, MT_NUMERIC_DOUBLE);
  EXPECT_EQ(records[0].numerics[1].value.d, 1.5);
  EXPECT_EQ(records[1].strings[3], "8=FIX");
  EXPECT_EQ(records[1].numerics[0].type, MT_NUMERIC_NULL);
}

TEST_F(BridgeTable, RawFormAppendsAnEncodedRecord) {
  const fdbtest::OwnedRecord record = fdbtest::makeRecord(5, layout);
  KOSByteStream* stream = byteStream_create(256);
  const auto fields = record.fields();
  ASSERT_EQ(mfr_writeRecord(&record.header, fields.data(), static_cast<std::uint32_t>(fields.size()),
                            record.numerics.data(), static_cast<std::uint32_t>(record.numerics.size()), stream),
            0);
  // Copied out before the stream is destroyed, because the buffer belongs to the stream.
  const std::string encoded(reinterpret_cast<const char*>(byteStream_getBuffer(stream)),
                            byteStream_getDataLength(stream));
  byteStream_destroy(stream);
  jmethodID write = staticMethod(kTableClass, "writeMessage", kRawWrite);
  // Three bytes of padding in front show that the offset is honoured.
  JVOID(CallStaticVoidMethod(cls(kTableClass), write, handle, bytes("pad" + encoded), 3,
                              static_cast<jint>(encoded.size())));
  ASSERT_EQ(takeException(), "");
  // Starting at 1 with the full length reaches one byte past the end of the array.
  JVOID(CallStaticVoidMethod(cls(kTableClass), write, handle, bytes(encoded), 1, static_cast<jint>(encoded.size())));
  EXPECT_EQ(takeException(), "21: JNI error");
  JVOID(CallStaticVoidMethod(cls(kTableClass), write, handle, nullptr, 0, 0));
  EXPECT_EQ(takeException(), "2: Null pointer");
  const auto records = stored();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].strings, fdbtest::stringsOf(record));
  // The raw form carries its id inside the encoded header, and the table's last id has to follow
  // it.
  jint last = JCALL(CallStaticIntMethod(cls(kTableClass), staticMethod(kTableClass, "getLastUniformMessageId", "(J)I"), handle));
  EXPECT_EQ(last, static_cast<jint>(record.header.uniformId));
  jint pending = JCALL(CallStaticIntMethod(cls(kTableClass), staticMethod(kTableClass, "getPendingMsgSeqNum", "(JJZ)I"),
                                            handle, jlong{0}, JNI_FALSE));
  // With no message pending the answer is -1, not an exception.
  EXPECT_EQ(pending, -1);
  jclass holderClass = cls("com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbLongHolder");
  jobject holder = JCALL(NewObject(holderClass, env()->GetMethodID(holderClass, "<init>", "()V")));
  // Only the absence of an exception is checked here, not the number returned or what the holder
  // received.
  JCALL(CallStaticIntMethod(cls(kTableClass),
                             staticMethod(kTableClass, "getLastGoodMsgSeqNum", "(JJLjava/lang/Object;)I"),
                             handle, jlong{0}, holder));
  EXPECT_EQ(takeException(), "");
}

// Has no handle of its own to clean up: open() may be refused and return 0, and a test that gets a
// real handle has to release it with uninitializeNative.
class BridgeSessionInfo : public BridgeTest {
 protected:
  jlong open(const std::vector<std::int32_t>& tags) {
    return JCALL(CallStaticLongMethod(cls(kSessionInfoClass),
                                       staticMethod(kSessionInfoClass, "initializeNative", "(Ljava/lang/Object;I)J"),
                                       config("si", dir.path(), {}, {}, &tags), 2));
  }
  fdbtest::TempDir dir;
};

TEST_F(BridgeSessionInfo, ValuesRoundTripAndCountsAreChecked) {
  EXPECT_EQ(open({}), 0);
  EXPECT_EQ(takeException(), "8: Wrong parameter");
  // Exactly the limit of 32 tags, numbered 100 to 131, which must still be accepted.
  std::vector<std::int32_t> all(32);
  for (int i = 0; i < 32; ++i) all[i] = 100 + i;
  jlong h = open(all);
  ASSERT_NE(h, 0) << takeException();
  jmethodID write = staticMethod(kSessionInfoClass, "writeFieldsNative", "(JI[I[J)V");
  jmethodID read = staticMethod(kSessionInfoClass, "readFieldsNative", "(JI[I[J)V");
  jclass c = cls(kSessionInfoClass);
  // One negative value and one that needs more than 32 bits, so both the sign and the full width
  // are tested.
  JVOID(CallStaticVoidMethod(c, write, h, 2, ints({101, 131}), longs({-5, 1LL << 40})));
  ASSERT_EQ(takeException(), "");
  jlongArray values = longs({0, 0, 0});
  // For reading, a count of -1 means the whole tag array. The tags are asked for in another order
  // than they were written, and each value must land at its own tag's place.
  JVOID(CallStaticVoidMethod(c, read, h, -1, ints({131, 101, 102}), values));
  ASSERT_EQ(takeException(), "");
  std::int64_t got[3];
  env()->GetLongArrayRegion(values, 0, 3, reinterpret_cast<jlong*>(got));
  EXPECT_EQ(got[0], 1LL << 40);
  EXPECT_EQ(got[1], -5);
  // Tag 102 is configured but was never written, and reads as 0.
  EXPECT_EQ(got[2], 0);
  // A count of -1 is refused for writing although reading accepts it. In the read case with 33
  // tags it stands for the array's length, which is over the limit.
  const struct {
    jmethodID method;
    jint count;
    jintArray tags;
    jlongArray values;
    std::string expected;
  } refused[] = {
      {write, -1, ints({101}), longs({1}), "21: JNI error"},
      {write, 2, ints({101, 102}), longs({1}), "21: JNI error"},
      {write, 1, nullptr, longs({1}), "21: JNI error"},
      {read, -1, ints(std::vector<std::int32_t>(33, 101)), longs(std::vector<std::int64_t>(33)), "20: Index out of bounds"},
      {read, 1, ints({101}), nullptr, "2: Null pointer"},
  };
  for (const auto& r : refused) {
    JVOID(CallStaticVoidMethod(c, r.method, h, r.count, r.tags, r.values));
    EXPECT_EQ(takeException(), r.expected);
  }
  // Drops the stored values but not the handle, which the next read still uses.
  JVOID(CallStaticVoidMethod(c, staticMethod(kSessionInfoClass, "dropNative", "(J)V"), h));
  JVOID(CallStaticVoidMethod(c, read, h, 1, ints({101}), values));
  env()->GetLongArrayRegion(values, 0, 1, reinterpret_cast<jlong*>(got));
  // The slot held 1 << 40 from the earlier read, so the 0 must have been put there by this one.
  EXPECT_EQ(got[0], 0);
  JVOID(CallStaticVoidMethod(c, staticMethod(kSessionInfoClass, "uninitializeNative", "(J)V"), h));
}

// Table names and roots reach the file system in standard UTF-8, which the tools and every
// other program use: a character beyond U+FFFF in its four bytes, not in JNI's two three-byte
// surrogates (those up to U+FFFF are the same in both).
TEST_F(BridgeTest, NamesAndRootsBeyondUFFFFNameTheirFilesInStandardUtf8) {
  const struct {
    const char* java;  // as JNI's NewStringUTF takes it
    const char* file;
  } names[] = {
      {"t-\xC3\xA9", "t-\xC3\xA9"},
      {"t-\xE2\x82\xAC", "t-\xE2\x82\xAC"},
      {"t-\xED\xA0\xBD\xED\xB8\x80", "t-\xF0\x9F\x98\x80"},  // U+1F600
  };
  fdbtest::TempDir dir;
  // The same folder name is built twice: here in the bytes the file system must see, and below in
  // the form JNI takes. The folder is made only under the first.
  const std::string folder = dir.file("logs-\xF0\x9F\x98\x80");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const std::string javaFolder = dir.file("logs-\xED\xA0\xBD\xED\xB8\x80");
  fdbtest::Layout layout;
  layout.messagesPerFrame = 1000;
  for (const auto& name : names) {
    SCOPED_TRACE(name.file);
    const jlong handle = openTable(config(name.java, javaFolder), 2);
    ASSERT_NE(handle, 0) << takeException();
    closeTable(handle);
    fdbErrorCode rc = 0;
    // Opens the table by its standard name, which succeeds only if the bridge converted both the
    // root and the table name.
    fdbtest::Table reader(fdbtest::openTable(folder + "/" + name.file, layout, 0, &rc));
    EXPECT_EQ(rc, 0);
  }
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    made.push_back(entry.path().filename().string());
  }
  // A root used in its unconverted form could have left a second entry beside the folder.
  EXPECT_EQ(made, std::vector<std::string>{"logs-\xF0\x9F\x98\x80"});
  made.clear();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    made.push_back(entry.path().filename().string());
  }
  // Directory entries come in no fixed order. The expected names are already sorted by bytes, as
  // C3 comes before E2 and E2 before F0.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{names[0].file, names[1].file, names[2].file}));
}

}  // namespace
