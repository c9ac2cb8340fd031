// JNIFdbMessageTable.getMessages (a Java filter read through its getters into an mtFilter) and
// the natives of JNIFdbMessageTableIterator.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "filedb/messageTable.h"
#include "filedb/mtFilter.h"
#include "filedb/mtIterator.h"
#include "tablebridge/impl/tableUse.h"
#include "tablebridge/jniUtil.h"

namespace {

// Holds an array returned by the jniGet...Array helpers and releases it through jniFree on each
// return path, so the early returns below need no cleanup.
template <typename T>
using Owned = std::unique_ptr<T, jniFree>;

// A string array together with its count, which jniFreeStringArray needs to release it. Pass it by
// address and do not copy it: two copies would free the same array.
struct StringArray {
  char** texts = nullptr;
  std::int32_t count = 0;
  ~StringArray() { jniFreeStringArray(texts, count); }
};

// Turns the criteria of one string field into calls on f: the arrays and flags are read through
// the getters with id as argument, then the field's entry is added, then its values and ranges. A
// failure can leave f partly filled, so the caller has to discard it.
fdbErrorCode stringCriteria(JNIEnv* env, jobject filter, mtFilter* f, jint id) {
  StringArray values, mins, maxs;
  fdbErrorCode rc = jniGetStringArray(env, filter, "getStringFieldValues(I)", &values.texts, &values.count, id);
  if (!rc) rc = jniGetStringArray(env, filter, "getStringFieldMinValues(I)", &mins.texts, &mins.count, id);
  if (!rc) rc = jniGetStringArray(env, filter, "getStringFieldMaxValues(I)", &maxs.texts, &maxs.count, id);
  if (rc) return rc;
  bool includeNull = false;
  bool ignoreCase = false;
  // Both flags are required here. A getter that gives no value ends in FDB_JNI_ERROR, whereas
  // filterFromJava treats a missing value as a criterion that was not set.
  if (!jniGetBoxedBoolean(env, filter, "getStringFieldIncludeNull(I)", &includeNull, id) ||
      !jniGetBoxedBoolean(env, filter, "getStringFieldIgnoreCase(I)", &ignoreCase, id)) {
    jniCheckException(env);
    return FDB_JNI_ERROR;
  }
  // The pointers are tested, not the counts. Minimums without maximums count as no bounds, so with
  // no values and includeNull false the field adds no criterion and the result is still FDB_OK.
  const bool noBounds = values.texts == nullptr && (mins.texts == nullptr || maxs.texts == nullptr);
  if (noBounds && !includeNull) return FDB_OK;
  // This must come before the calls below: they set values and ranges without naming the field id.
  if ((rc = mtFilter_addStringFieldFilter(f, static_cast<std::uint32_t>(id), includeNull, ignoreCase))) return rc;
  if ((rc = mtFilter_setStringFieldValueCount(f, values.count))) return rc;
  for (std::int32_t i = 0; i < values.count; ++i) {
    // A null element is refused; matching null is requested through the separate includeNull flag.
    if (values.texts[i] == nullptr) return FDB_JNI_ERROR;
    if ((rc = mtFilter_setStringFieldValue(f, values.texts[i], static_cast<std::uint32_t>(i)))) return rc;
  }
  // Bounds pair up by index and the surplus of the longer array is ignored: 3 minimums and 2
  // maximums give r = 2. If either array is absent there is no range.
  const std::int32_t r = (mins.texts && maxs.texts) ? std::min(mins.count, maxs.count) : 0;
  // Each range takes two places, so both the count and the index are doubled: 2 ranges give a
  // count of 4 and are set at indexes 0 and 2.
  if ((rc = mtFilter_setStringFieldRangeCount(f, 2 * r))) return rc;
  for (std::int32_t i = 0; i < r; ++i) {
    if ((rc = mtFilter_setStringFieldRange(f, mins.texts[i], maxs.texts[i], static_cast<std::uint32_t>(2 * i)))) {
      return rc;
    }
  }
  return FDB_OK;
}

// The numeric counterpart of stringCriteria. The value type is read first because it decides
// whether the double or the long getters are called, and the whole criterion goes to the library
// in one call.
fdbErrorCode numericCriteria(JNIEnv* env, jobject filter, mtFilter* f, jint id) {
  std::int32_t type = 0;
  bool includeNull = false;
  if (!jniGetBoxedInt(env, filter, "getNumericFieldValuesType(I)", &type, id)) {
    jniCheckException(env);
    return FDB_JNI_ERROR;
  }
  // Tested before the arrays are read, so below this point a type other than double can only be
  // long.
  if (type != MT_NUMERIC_DOUBLE && type != MT_NUMERIC_LONG) return FDB_NOT_IMPLEMENTED;
  if (!jniGetBoxedBoolean(env, filter, "getNumericFieldIncludeNull(I)", &includeNull, id)) {
    jniCheckException(env);
    return FDB_JNI_ERROR;
  }
  std::int32_t minCount = 0, maxCount = 0, valueCount = 0;
  if (type == MT_NUMERIC_DOUBLE) {
    Owned<double> mins(jniGetDoubleArray(env, filter, "getDoubleNumericFieldMinValues(I)", &minCount, id));
    Owned<double> maxs(jniGetDoubleArray(env, filter, "getDoubleNumericFieldMaxValues(I)", &maxCount, id));
    Owned<double> values(jniGetDoubleArray(env, filter, "getDoubleNumericFieldValues(I)", &valueCount, id));
    // A null pointer is also the normal result for bounds or values that were not set, so only the
    // exception state tells a failed getter from an absent array.
    if (fdbErrorCode rc = jniCheckException(env)) return rc;
    const std::int32_t r = (mins && maxs) ? std::min(minCount, maxCount) : 0;
    // Unlike in stringCriteria, a field without ranges, values or includeNull is not skipped: it
    // is passed on with both counts 0. The arrays stay alive through the call and are freed on
    // return.
    return mtFilter_addNumericFieldFilter(f, static_cast<std::uint32_t>(id), mins.get(), maxs.get(), r,
                                          values.get(), values ? valueCount : 0, includeNull);
  }
  Owned<std::int64_t> mins(jniGetLongArray(env, filter, "getLongNumericFieldMinValues(I)", &minCount, id));
  Owned<std::int64_t> maxs(jniGetLongArray(env, filter, "getLongNumericFieldMaxValues(I)", &maxCount, id));
  Owned<std::int64_t> values(jniGetLongArray(env, filter, "getLongNumericFieldValues(I)", &valueCount, id));
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  const std::int32_t r = (mins && maxs) ? std::min(minCount, maxCount) : 0;
  return mtFilter_addLongNumericFieldFilter(f, static_cast<std::uint32_t>(id), mins.get(), maxs.get(), r,
                                            values.get(), values ? valueCount : 0, includeNull);
}

// Copies the criteria of the Java filter into f, block by block. Each block runs only while rc is
// FDB_OK, so the first error is the one returned, and f stays the caller's to destroy. A null
// filter leaves f as it was created.
fdbErrorCode filterFromJava(JNIEnv* env, jobject filter, mtFilter* f) {
  if (filter == nullptr) return FDB_OK;
  fdbErrorCode rc = FDB_OK;
  bool backward = false;
  // A false result means either that the filter sets no direction or that the getter failed; the
  // exception check after it separates the two. The optional getters below follow the same
  // pattern.
  if (jniGetBoxedBoolean(env, filter, "getIterateBackward()", &backward)) {
    rc = mtFilter_setIterateBackward(f, backward);
  }
  if (!rc) rc = jniCheckException(env);

  std::int32_t begin = 0, end = 0;
  const bool hasBegin = !rc && jniGetBoxedInt(env, filter, "getBeginSeqNum", &begin);
  const bool hasEnd = !rc && jniGetBoxedInt(env, filter, "getEndSeqNum", &end);
  if (!rc) rc = jniCheckException(env);
  // The range needs both ends: a begin without an end sets no criterion.
  if (!rc && hasBegin && hasEnd) rc = mtFilter_setSeqNumRange(f, begin, end);

  if (!rc) {
    std::int32_t count = 0;
    Owned<std::int32_t> ids(jniGetIntArray(env, filter, "getStringFieldsIds", &count));
    rc = jniCheckException(env);
    for (std::int32_t i = 0; !rc && ids && i < count; ++i) rc = stringCriteria(env, filter, f, ids.get()[i]);
    if (!rc) rc = jniCheckException(env);
  }

  if (!rc) {
    std::int32_t startCount = 0, endCount = 0;
    Owned<std::int32_t> starts(jniGetIntArray(env, filter, "getStartMessageIds", &startCount));
    Owned<std::int32_t> ends(jniGetIntArray(env, filter, "getEndMessageIds", &endCount));
    rc = jniCheckException(env);
    // The start ids decide whether the ranges are set. End ids without start ids are ignored,
    // while start ids without end ids are passed on with an end count of 0.
    if (!rc && starts) {
      rc = mtFilter_setMessageIdRanges(f, reinterpret_cast<const std::uint32_t*>(starts.get()),
                                       static_cast<std::uint32_t>(startCount),
                                       reinterpret_cast<const std::uint32_t*>(ends.get()),
                                       ends ? static_cast<std::uint32_t>(endCount) : 0);
    }
  }
  if (!rc) {
    std::int32_t start = 0, stop = 0;
    const bool hasStart = jniGetBoxedInt(env, filter, "getStartMessageId", &start);
    // JNI permits few calls while an exception is pending, so the second getter runs only if the
    // first raised none. As with sequence numbers, a single end sets nothing.
    const bool hasStop = !env->ExceptionCheck() && jniGetBoxedInt(env, filter, "getEndMessageId", &stop);
    rc = jniCheckException(env);
    if (!rc && hasStart && hasStop) rc = mtFilter_setMessageIdRange(f, start, stop);
  }
  if (!rc) {
    StringArray types;
    rc = jniGetStringArray(env, filter, "getExcludeMsgTypes", &types.texts, &types.count);
    // No array means no exclusion. Otherwise the count is set before the types are filled in by
    // index, and a null type stops the loop with FDB_JNI_ERROR.
    if (!rc && types.texts != nullptr) {
      rc = mtFilter_setExcludedMsgTypeCount(f, types.count);
      for (std::int32_t i = 0; !rc && i < types.count; ++i) {
        if (types.texts[i] == nullptr) rc = FDB_JNI_ERROR;
        else rc = mtFilter_setExcludedMsgType(f, types.texts[i], static_cast<std::uint32_t>(i));
      }
    }
  }
  if (!rc) {
    std::int64_t time = 0;
    // The two times are independent, so a start or an end alone is enough. The variable can serve
    // both because it is used only after a getter reported a value.
    if (jniGetBoxedLong(env, filter, "getStartingTime", &time)) rc = mtFilter_setStartingTime(f, time);
    if (!rc && !env->ExceptionCheck() && jniGetBoxedLong(env, filter, "getEndingTime", &time)) {
      rc = mtFilter_setEndingTime(f, time);
    }
    if (!rc) rc = jniCheckException(env);
  }
  if (!rc) {
    bool possDup = false;
    // Three states: true and false both become a criterion, and no value leaves the flag out of
    // the filter.
    if (jniGetBoxedBoolean(env, filter, "getIsPossDupFlag()", &possDup)) rc = mtFilter_setPossDupFlag(f, possDup);
    if (!rc) rc = jniCheckException(env);
  }
  if (!rc) {
    std::int32_t count = 0;
    Owned<std::int32_t> ids(jniGetIntArray(env, filter, "getNumericFieldsIds", &count));
    rc = jniCheckException(env);
    for (std::int32_t i = 0; !rc && ids && i < count; ++i) rc = numericCriteria(env, filter, f, ids.get()[i]);
    if (!rc) rc = jniCheckException(env);
  }
  return rc;
}

// Resolves a handle for the iterator natives. On null the error has been raised by jniCheckHandle,
// so callers return a default at once and throw nothing themselves.
mtIterator* iteratorOf(JNIEnv* env, jlong handle) {
  auto* iterator = jniHandleToPointer<mtIterator>(handle);
  return jniCheckHandle(env, iterator, FDB_ITERATOR_CLOSED) ? iterator : nullptr;
}

// The current record's header; NULL with 22 thrown before the first record and after the end.
const mtRecordHeader* currentHeader(JNIEnv* env, jlong handle) {
  // The two causes of a null result, a closed iterator and no current record, have both been
  // reported by the time this returns, so a caller needs only the null test.
  mtIterator* it = iteratorOf(env, handle);
  if (it == nullptr) return nullptr;
  const mtRecordHeader* h = mtIterator_getHeader(it);
  if (h == nullptr) jniThrowFdbError(env, FDB_NO_DATA);
  return h;
}

// Copies a field into a new Java array. A field without text gives null and no exception, so Java
// can tell an absent field from an error.
jbyteArray fieldBytes(JNIEnv* env, const mtStringField* field) {
  std::uint32_t length = 0;
  const char* data = jniFieldText(field, &length);
  if (data == nullptr) return nullptr;
  jbyteArray array = jniNewByteArray(env, data, static_cast<std::int32_t>(length));
  // An exception left by the failed allocation is reported as FDB_JNI_ERROR; a null array without
  // one can only be reported as lack of memory.
  if (array == nullptr) jniThrowFdbError(env, jniCheckException(env) ? FDB_JNI_ERROR : FDB_OUT_OF_MEMORY);
  return array;
}

// The string form of fieldBytes, with the same null result for a field without text. The length is
// passed along, so the end of the text does not depend on a terminator.
jstring fieldText(JNIEnv* env, const mtStringField* field) {
  std::uint32_t length = 0;
  const char* data = jniFieldText(field, &length);
  if (data == nullptr) return nullptr;
  jstring text = jniNewStringN(env, data, length);
  if (text == nullptr) jniThrowFdbError(env, FDB_JNI_ERROR);
  return text;
}

}  // namespace

extern "C" {

// Builds the native filter, hands it to the table and returns the resulting iterator as a handle.
// Each failure returns 0 with an exception raised.
JNIEXPORT jlong JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_getMessages(
    JNIEnv* env, jclass, jlong handle, jobject filter) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return 0;
  mtFilter* f = mtFilter_create();
  if (f == nullptr) {
    jniThrowFdbError(env, FDB_OUT_OF_MEMORY);
    return 0;
  }
  fdbErrorCode rc = filterFromJava(env, filter, f);
  // Until mt_getMessages is called the filter belongs to this method, so this path destroys it.
  // The failure path after that call must not, or the filter would be freed twice.
  if (rc) {
    mtFilter_destroy(f);
    jniThrowFdbError(env, rc);
    return 0;
  }
  mtIterator* iterator = nullptr;
  rc = mt_getMessages(table, f, &iterator);  // takes the filter in every case
  // A null iterator without an error code is treated as a failure too, so Java does not receive a
  // null handle as a result.
  if (rc || iterator == nullptr) {
    jniThrowFdbError(env, rc ? rc : FDB_NULL_POINTER);
    return 0;
  }
  // Records that the iterator reads this table, so that uninitializing the table leaves its
  // destruction to the last reader. It has to happen before Java gets the handle and could close
  // either one.
  tableUse_attach(iterator, &table, 1);
  return jniPointerToHandle(iterator);
}

// False means either the end of the data or an error; only the pending exception tells them apart.
JNIEXPORT jboolean JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_next(
    JNIEnv* env, jclass, jlong handle) {
  mtIterator* it = iteratorOf(env, handle);
  if (it == nullptr) return JNI_FALSE;
  int eof = 0;
  if (fdbErrorCode rc = mtIterator_next(it, &eof)) {
    jniThrowFdbError(env, rc);
    return JNI_FALSE;
  }
  return eof ? JNI_FALSE : JNI_TRUE;
}

// Undoes the tableUse_attach of getMessages. The iterator's destruction is passed in as a callback
// instead of being done here, which leaves its place in the detaching to tableUse_detach.
JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_close(
    JNIEnv*, jclass, jlong handle) {
  auto* iterator = jniHandleToPointer<mtIterator>(handle);
  tableUse_detach(iterator, [iterator] { mtIterator_destroy(iterator); });
}

// Defines one getter per header field. The expression may use h, since it is evaluated only when h
// is not null; otherwise the getter returns zero or false with the exception already raised.
#define KOS_ITERATOR_HEADER_GETTER(name, type, expression)                                      \
  JNIEXPORT type JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_##name( \
      JNIEnv* env, jclass, jlong handle) {                                                      \
    const mtRecordHeader* h = currentHeader(env, handle);                                       \
    return h ? static_cast<type>(expression) : type{};                                          \
  }

// Unsigned header values reach Java with the same bits in a signed type, so a uniformId of
// 4294967295 reads as -1. The flags are compared with 0 first and so come out as exactly true or
// false.
KOS_ITERATOR_HEADER_GETTER(getUniformMessageId, jint, h->uniformId)
KOS_ITERATOR_HEADER_GETTER(getMsgSeqNum, jint, h->msgSeqNum)
KOS_ITERATOR_HEADER_GETTER(getPrevSeqNum, jint, h->prevSeqNum)
KOS_ITERATOR_HEADER_GETTER(getConnectionMsgId, jint, h->connectionMsgId)
KOS_ITERATOR_HEADER_GETTER(getTimestamp, jlong, h->timestamp)
KOS_ITERATOR_HEADER_GETTER(getIsPossDupFlag, jboolean, h->isPossDupFlag != 0)
KOS_ITERATOR_HEADER_GETTER(getIsOutOfSequence, jboolean, h->isOutOfSequence != 0)

#undef KOS_ITERATOR_HEADER_GETTER

JNIEXPORT jstring JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getMsgType(
    JNIEnv* env, jclass, jlong handle) {
  const mtRecordHeader* h = currentHeader(env, handle);
  // Reads at most 5 bytes, so a type that fills all five places does not depend on a terminator.
  return h ? jniNewStringN(env, h->msgType, strnlen(h->msgType, 5)) : nullptr;
}

JNIEXPORT jstring JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getWireMessage(
    JNIEnv* env, jclass, jlong handle) {
  mtIterator* it = iteratorOf(env, handle);
  // Does not go through currentHeader, so a message without text gives null where the header
  // getters would raise an error.
  return it ? fieldText(env, mtIterator_getWireMessage(it)) : nullptr;
}

JNIEXPORT jstring JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getNonMetadataFields(
    JNIEnv* env, jclass, jlong handle) {
  mtIterator* it = iteratorOf(env, handle);
  return it ? fieldText(env, mtIterator_getNonMetadataFields(it)) : nullptr;
}

JNIEXPORT jbyteArray JNICALL
Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getWireMessageAsByteArray(
    JNIEnv* env, jclass, jlong handle) {
  mtIterator* it = iteratorOf(env, handle);
  // Hands out the stored bytes as they are, without the conversion to a Java string that
  // getWireMessage makes.
  return it ? fieldBytes(env, mtIterator_getWireMessage(it)) : nullptr;
}

JNIEXPORT jbyteArray JNICALL
Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getNonMetadataFieldsAsByteArray(
    JNIEnv* env, jclass, jlong handle) {
  mtIterator* it = iteratorOf(env, handle);
  return it ? fieldBytes(env, mtIterator_getNonMetadataFields(it)) : nullptr;
}

JNIEXPORT jstring JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getStringField(
    JNIEnv* env, jclass, jlong handle, jint index) {
  mtIterator* it = iteratorOf(env, handle);
  if (it == nullptr) return nullptr;
  char* text = nullptr;
  // Tested before the cast, which would turn -1 into 4294967295.
  if (index < 0) {
    jniThrowFdbError(env, FDB_INDEX_OUT_OF_BOUNDS);
    return nullptr;
  }
  if (fdbErrorCode rc = mtIterator_getStringField(it, static_cast<std::uint32_t>(index), &text)) {
    jniThrowFdbError(env, rc);
    return nullptr;
  }
  if (text == nullptr) return nullptr;
  const mtStringField* fields = mtIterator_getStringFields(it);
  const mtRecordHeader* h = mtIterator_getHeader(it);
  // Compares addresses, not contents: when the library answers with the header's own msgType
  // buffer, the index does not stand for an entry of fields, and the text is limited to 5 bytes as
  // in getMsgType.
  if (text == h->msgType) return jniNewStringN(env, text, strnlen(text, 5));
  // Goes through the field entry rather than text because the entry also supplies the length.
  return fieldText(env, &fields[index]);
}

JNIEXPORT jdouble JNICALL
Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getNumericFieldAsDouble(
    JNIEnv* env, jclass, jlong handle, jint index) {
  mtIterator* it = iteratorOf(env, handle);
  if (it == nullptr) return 0;
  double value = 0;
  // A negative index never reaches the library and takes the same error path as a code from it.
  // The 0 returned there is only a filler beside the exception.
  const fdbErrorCode rc = index < 0 ? FDB_INDEX_OUT_OF_BOUNDS
                                    : mtIterator_getNumericFieldAsDouble(it, static_cast<std::uint32_t>(index), &value);
  if (rc) {
    jniThrowFdbError(env, rc);
    return 0;
  }
  return value;
}

JNIEXPORT jlong JNICALL
Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTableIterator_getNumericFieldAsLong(
    JNIEnv* env, jclass, jlong handle, jint index) {
  mtIterator* it = iteratorOf(env, handle);
  if (it == nullptr) return 0;
  std::int64_t value = 0;
  // Same order as in the double getter: the sign is tested before the cast to unsigned, and value
  // is returned only if rc is FDB_OK.
  const fdbErrorCode rc = index < 0 ? FDB_INDEX_OUT_OF_BOUNDS
                                    : mtIterator_getNumericFieldAsLong(it, static_cast<std::uint32_t>(index), &value);
  if (rc) {
    jniThrowFdbError(env, rc);
    return 0;
  }
  return value;
}

}  // extern "C"
