// getMessages with Java filter objects and the iterator natives, over a table written by the
// FileDB library.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "BridgeTestSupport.h"
#include "mtTestSupport.h"
#include "testSupport.h"

namespace {

using namespace bridgetest;

// Writes twelve records with the FileDB library itself, then opens the same table through the
// bridge and queries it with Java filter objects. A query gives an iterator handle, or 0 with an
// exception pending; next() has to return true before the getters have a record to read, and
// close() ends the iterator. Expected values come from the same record generator that filled the
// table, so a record's number is enough to know its fields.
class BridgeQuery : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // This layout and the Java configuration below describe the same files, so the field names and
    // their order have to agree in both.
    layout.messagesPerFrame = 1000;
    layout.stringNames = {"Account"};
    layout.numericNames = {"Qty", "Px"};
    {
      // The inner block ends the writer before the bridge opens the table.
      fdbtest::Table writer(fdbtest::createTable(dir.file("t"), layout));
      ASSERT_EQ(mt_open(writer.get(), 2), 0);
      ASSERT_EQ(fdbtest::writeRange(writer.get(), layout, 1, 12), 0);
    }
    handle = openTable(config("t", dir.path(), {"Account"}, {"Qty", "Px"}), 0);
    ASSERT_NE(handle, 0) << takeException();
  }
  void TearDown() override {
    // Runs even when SetUp stopped at a failed assertion; the handle is then still 0, which
    // closing accepts.
    closeTable(handle);
    BridgeTest::TearDown();
  }

  jobject newFilter() {
    jclass c = cls(kFilterClass);
    return JCALL(NewObject(c, env()->GetMethodID(c, "<init>", "()V")));
  }
  // The filter keeps its settings as objects, where null stands for not set, so plain numbers have
  // to be boxed first.
  static jobject boxInt(jint v) {
    jclass c = cls("java/lang/Integer");
    return JCALL(CallStaticObjectMethod(c, env()->GetStaticMethodID(c, "valueOf", "(I)Ljava/lang/Integer;"), v));
  }
  static jobject boxBool(bool v) {
    jclass c = cls("java/lang/Boolean");
    return JCALL(CallStaticObjectMethod(c, env()->GetStaticMethodID(c, "valueOf", "(Z)Ljava/lang/Boolean;"), v));
  }
  // The type is the field's JNI descriptor and has to match the Java declaration exactly, or the
  // field is not found.
  static void set(jobject object, const char* field, const char* type, jobject value) {
    jclass c = env()->GetObjectClass(object);
    env()->SetObjectField(object, env()->GetFieldID(c, field, type), value);
  }
  // The criteria object is not handed back to the filter after a test changes it. The changes
  // count because the filter holds on to the object it returned.
  jobject stringCriteria(jobject filter, jint id) {
    jclass c = cls(kFilterClass);
    return JCALL(CallObjectMethod(filter, env()->GetMethodID(c, "stringField",
        "(I)Lcom/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageFilter$StringCriteria;"), id));
  }
  jobject numericCriteria(jobject filter, jint id) {
    jclass c = cls(kFilterClass);
    return JCALL(CallObjectMethod(filter, env()->GetMethodID(c, "numericField",
        "(I)Lcom/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageFilter$NumericCriteria;"), id));
  }

  // A refused filter gives 0 and leaves the exception pending for the caller to take.
  jlong query(jobject filter) {
    return JCALL(CallStaticLongMethod(cls(kTableClass),
                                       staticMethod(kTableClass, "getMessages", "(JLjava/lang/Object;)J"),
                                       handle, filter));
  }
  bool next(jlong it) {
    return JCALL(CallStaticBooleanMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "next", "(J)Z"), it));
  }
  void close(jlong it) {
    JVOID(CallStaticVoidMethod(cls(kIteratorClass), staticMethod(kIteratorClass, "close", "(J)V"), it));
  }
  jint intGetter(jlong it, const char* name) {
    return JCALL(CallStaticIntMethod(cls(kIteratorClass), staticMethod(kIteratorClass, name, "(J)I"), it));
  }
  std::string stringGetter(jlong it, const char* name) {
    return text(static_cast<jstring>(JCALL(CallStaticObjectMethod(
        cls(kIteratorClass), staticMethod(kIteratorClass, name, "(J)Ljava/lang/String;"), it))));
  }
  std::string stringField(jlong it, jint index) {
    return text(static_cast<jstring>(JCALL(CallStaticObjectMethod(
        cls(kIteratorClass), staticMethod(kIteratorClass, "getStringField", "(JI)Ljava/lang/String;"), it, index))));
  }
  // Copies by the array's length, so zero bytes in the data survive. A null array becomes the same
  // "<null>" mark that the text getters give.
  std::string byteGetter(jlong it, const char* name) {
    auto array = static_cast<jbyteArray>(JCALL(CallStaticObjectMethod(
        cls(kIteratorClass), staticMethod(kIteratorClass, name, "(J)[B"), it)));
    if (array == nullptr) return "<null>";
    std::string out(static_cast<std::size_t>(env()->GetArrayLength(array)), '\0');
    env()->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
    env()->DeleteLocalRef(array);
    return out;
  }

  // The record numbers (makeRecord's i) that a filter yields.
  std::vector<int> matches(jobject filter) {
    // When the query is refused the list stays empty and the exception is left alone, so the
    // caller's takeException() still reports it.
    jlong it = query(filter);
    std::vector<int> out;
    if (it == 0) return out;
    while (next(it)) out.push_back(intGetter(it, "getMsgSeqNum"));
    close(it);
    return out;
  }

  fdbtest::TempDir dir;
  fdbtest::Layout layout;
  // Stays 0 until SetUp has opened the table.
  jlong handle = 0;
};

TEST_F(BridgeQuery, AnEmptyFilterWalksEveryRecordWithItsFields) {
  jlong it = query(newFilter());
  ASSERT_NE(it, 0) << takeException();
  for (std::uint32_t i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(next(it));
    const fdbtest::OwnedRecord r = fdbtest::makeRecord(i, layout);
    // The strings come in table order: ClOrdID, ExecID, the configured Account, the wire message,
    // then the other fields. Index 3 is therefore the wire message and 4 the rest.
    const auto expected = fdbtest::stringsOf(r);
    EXPECT_EQ(intGetter(it, "getUniformMessageId"), static_cast<jint>(r.header.uniformId));
    EXPECT_EQ(intGetter(it, "getConnectionMsgId"), r.header.connectionMsgId);
    EXPECT_EQ(stringGetter(it, "getMsgType"), r.header.msgType);
    EXPECT_EQ(stringGetter(it, "getWireMessage"), expected[3]);
    EXPECT_EQ(byteGetter(it, "getWireMessageAsByteArray"), expected[3]);
    EXPECT_EQ(byteGetter(it, "getNonMetadataFieldsAsByteArray"), expected[4]);
    EXPECT_EQ(stringGetter(it, "getNonMetadataFields"), expected[4]);
    EXPECT_EQ(stringField(it, 1), expected[1]);
    EXPECT_EQ(stringField(it, 5), r.header.msgType);  // the string count gives the MsgType
    // Five strings take indexes 0 to 4 and the message type answers to 5, so 6 is the first index
    // out of range.
    EXPECT_EQ(stringField(it, 6), "<null>");
    EXPECT_EQ(takeException(), "20: Index out of bounds");
    const jlong qty = JCALL(CallStaticLongMethod(
        cls(kIteratorClass), staticMethod(kIteratorClass, "getNumericFieldAsLong", "(JI)J"), it, 0));
    // Qty is null in some records, such as 5 and 10, and the getter is expected to give 0 there.
    EXPECT_EQ(qty, r.numerics[0].type == MT_NUMERIC_LONG ? r.numerics[0].value.l : 0);
  }
  // The thirteenth call returns false without an exception: reaching the end is not an error.
  EXPECT_FALSE(next(it));
  EXPECT_EQ(takeException(), "");
  close(it);
}

// Before the first next() and after the last one there is no current record: every getter of
// the record throws 22 instead of reading through a missing header.
TEST_F(BridgeQuery, RecordGettersWithoutACurrentRecordThrow) {
  // A null filter is accepted and gives a usable iterator.
  jlong it = query(nullptr);
  ASSERT_NE(it, 0) << takeException();
  // Used on both sides of the walk, since the iterator has no record in either place. Each
  // exception is taken before the next getter is called, so a failure is tied to one getter.
  auto expectNoRecord = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const char* name : {"getUniformMessageId", "getMsgSeqNum", "getPrevSeqNum", "getConnectionMsgId"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(intGetter(it, name), 0);
      EXPECT_EQ(takeException(), "22: Internal error: no data");
    }
    const jlong timestamp = JCALL(CallStaticLongMethod(
        cls(kIteratorClass), staticMethod(kIteratorClass, "getTimestamp", "(J)J"), it));
    EXPECT_EQ(timestamp, 0);
    EXPECT_EQ(takeException(), "22: Internal error: no data");
    for (const char* name : {"getIsPossDupFlag", "getIsOutOfSequence"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(JCALL(CallStaticBooleanMethod(cls(kIteratorClass), staticMethod(kIteratorClass, name, "(J)Z"), it)));
      EXPECT_EQ(takeException(), "22: Internal error: no data");
    }
    EXPECT_EQ(stringGetter(it, "getMsgType"), "<null>");
    EXPECT_EQ(takeException(), "22: Internal error: no data");
    EXPECT_EQ(stringField(it, 0), "<null>");
    EXPECT_EQ(takeException(), "22: Internal error: no data");
  };
  expectNoRecord("before the first record");
  // Only the end position matters here; the call that returns false leaves the iterator without a
  // record.
  while (next(it)) {
  }
  EXPECT_EQ(takeException(), "");
  expectNoRecord("after the last record");
  close(it);
}

TEST_F(BridgeQuery, FilterGettersMapToCriteria) {
  struct Case {
    const char* what;
    // Fills in a fresh filter, so that nothing set by one case reaches the next.
    std::function<void(jobject)> build;
    std::vector<int> expected;
  };
  // The expected numbers follow the generator's pattern: ExecID is null in multiples of 3, Qty in
  // 5 and 10, Px in 4 and 9. Lists are compared in order, so the backward case also checks the
  // direction; its begin and end are still given low to high.
  const Case cases[] = {
      {"sequence range", [&](jobject f) {
         set(f, "beginSeqNum", "Ljava/lang/Integer;", boxInt(3));
         set(f, "endSeqNum", "Ljava/lang/Integer;", boxInt(5));
       }, {3, 4, 5}},
      {"backward", [&](jobject f) {
         set(f, "iterateBackward", "Ljava/lang/Boolean;", boxBool(true));
         set(f, "beginSeqNum", "Ljava/lang/Integer;", boxInt(10));
         set(f, "endSeqNum", "Ljava/lang/Integer;", boxInt(12));
       }, {12, 11, 10}},
      {"ClOrdID values", [&](jobject f) {
         // Field 0 is ClOrdID, which holds "CL" and the record number.
         jobject s = stringCriteria(f, 0);
         set(s, "values", "[Ljava/lang/String;", strings({"CL4", "CL9"}));
       }, {4, 9}},
      {"a string field without criteria adds nothing", [&](jobject f) { stringCriteria(f, 2); },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"excluded types", [&](jobject f) {
         set(f, "excludeMsgTypes", "[Ljava/lang/String;", strings({"D", "0"}));
       }, {2, 4, 6, 8, 12}},
      {"long numeric values", [&](jobject f) {
         // Numeric field 0 is Qty. A valuesType of 2 makes the filter use longValues, and 1 makes
         // it use doubleValues.
         jobject n = numericCriteria(f, 0);
         set(n, "valuesType", "Ljava/lang/Integer;", boxInt(2));
         set(n, "longValues", "[J", longs({-5, 1}));  // i - 7 for i = 2, 8
       }, {2, 8}},
      // includeNull without values or bounds keeps the records whose field is null.
      {"null ExecID only", [&](jobject f) {
         set(stringCriteria(f, 1), "includeNull", "Ljava/lang/Boolean;", boxBool(true));
       }, {3, 6, 9, 12}},
      {"null long Qty only", [&](jobject f) {
         jobject n = numericCriteria(f, 0);
         set(n, "valuesType", "Ljava/lang/Integer;", boxInt(2));
         set(n, "includeNull", "Ljava/lang/Boolean;", boxBool(true));
       }, {5, 10}},
      {"null double Px only, its only value NaN", [&](jobject f) {
         // The NaN selects nothing of its own: only the two records with a null Px come back.
         jobject n = numericCriteria(f, 1);
         set(n, "valuesType", "Ljava/lang/Integer;", boxInt(1));
         set(n, "includeNull", "Ljava/lang/Boolean;", boxBool(true));
         set(n, "doubleValues", "[D", doubles({std::nan("")}));
       }, {4, 9}},
      {"an empty excluded type excludes no other", [&](jobject f) {
         set(f, "excludeMsgTypes", "[Ljava/lang/String;", strings({"0", "", "D"}));
       }, {2, 4, 6, 8, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    jobject filter = newFilter();
    c.build(filter);
    EXPECT_EQ(matches(filter), c.expected);
    EXPECT_EQ(takeException(), "");
  }
  // The type is checked when the query is made, so no iterator exists that would need closing.
  jobject unknownType = newFilter();
  set(numericCriteria(unknownType, 1), "valuesType", "Ljava/lang/Integer;", boxInt(3));
  EXPECT_EQ(query(unknownType), 0);
  EXPECT_EQ(takeException(), "25: Not implemented");
  // Unlike the unset bounds, which are simply ignored, a null includeNull flag makes the whole
  // query fail.
  jobject missingFlag = newFilter();
  set(stringCriteria(missingFlag, 0), "includeNull", "Ljava/lang/Boolean;", nullptr);
  EXPECT_EQ(query(missingFlag), 0);
  EXPECT_EQ(takeException(), "21: JNI error");
}

}  // namespace
