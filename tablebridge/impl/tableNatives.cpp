// Natives of JNIFdbMessageTable (open, write, state queries) and JNIFdbSessionInfoTable, and
// the provider that reads a Java table configuration through its getters.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "filedb/fdbLog.h"
#include "filedb/messageTable.h"
#include "filedb/sessionInfoTable.h"
#include "filedb/tableConfig.h"
#include "tablebridge/impl/tableUse.h"
#include "tablebridge/jniUtil.h"

namespace {

using CString = std::unique_ptr<char, jniFree>;

// Tells whether the object's class has the method, inherited ones included. A failed GetMethodID
// leaves NoSuchMethodError pending, which must be cleared here because the caller goes on to use
// JNI.
bool hasMethod(JNIEnv* env, jobject object, const char* name, const char* signature) {
  jclass cls = env->GetObjectClass(object);
  jmethodID method = env->GetMethodID(cls, name, signature);
  env->DeleteLocalRef(cls);
  if (method == nullptr) env->ExceptionClear();
  return method != nullptr;
}

// Builds a native configuration in three steps: check the getters, copy what they return, then
// fill the new configuration. *config is assigned only on success, and the caller then owns it; on
// failure the partly built one is destroyed here.
fdbErrorCode jniConfigProvider_fill(KOSFdbTableConfig** config, JNIEnv* env, jobject javaConfig) {
  struct Getter {
    const char* name;
    const char* signature;
  };
  // These are full method signatures, whereas jniCallObjectMethod below is given the return type
  // alone.
  const Getter getters[] = {{"getTableName", "()Ljava/lang/String;"},
                            {"getDbRoot", "()Ljava/lang/String;"},
                            {"getReplicasDbRoots", "()[Ljava/lang/String;"},
                            {"getStringFieldsNames", "()[Ljava/lang/String;"},
                            {"getNumericFieldsNames", "()[Ljava/lang/String;"},
                            {"getSessionInfoTableTags", "()[I"}};
  // All getters are checked before the first one is called, so an object of an unsuitable class is
  // refused with FDB_JNI_ERROR before anything is allocated.
  for (const auto& g : getters) {
    if (!hasMethod(env, javaConfig, g.name, g.signature)) return FDB_JNI_ERROR;
  }
  auto tableName = static_cast<jstring>(
      jniCallObjectMethod(env, javaConfig, "getTableName", "Ljava/lang/String;"));
  // The exception check has to come before the conversion, because after a failed getter there is
  // no string to convert and JNI permits few calls.
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  CString name(jniStringToC(env, tableName));
  if (tableName) env->DeleteLocalRef(tableName);
  auto dbRoot = static_cast<jstring>(
      jniCallObjectMethod(env, javaConfig, "getDbRoot", "Ljava/lang/String;"));
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  CString root(jniStringToC(env, dbRoot));
  if (dbRoot) env->DeleteLocalRef(dbRoot);
  // Name and root are both required. The CString owners release whichever of the two was obtained.
  if (!name || !root) return FDB_NULL_POINTER;

  // These arrays have no owner object. From here until the jniFreeStringArray calls errors only
  // set rc, because a return in between would leak them.
  char** replicas = nullptr;
  std::int32_t replicaCount = 0;
  char** strings = nullptr;
  std::int32_t stringCount = 0;
  char** numerics = nullptr;
  std::int32_t numericCount = 0;
  fdbErrorCode rc = jniGetStringArray(env, javaConfig, "getReplicasDbRoots", &replicas, &replicaCount);
  if (!rc) rc = jniGetStringArray(env, javaConfig, "getStringFieldsNames", &strings, &stringCount);
  if (!rc) rc = jniGetStringArray(env, javaConfig, "getNumericFieldsNames", &numerics, &numericCount);
  // A missing replica root is refused before the configuration is created.
  for (std::int32_t i = 0; !rc && i < replicaCount; ++i) {
    if (replicas[i] == nullptr) rc = FDB_NULL_POINTER;
  }
  KOSFdbTableConfig* made = nullptr;
  if (!rc) {
    // The main root counts as one, so two replicas make three roots: index 0 is the main root, and
    // replica i goes to index i + 1.
    made = tableConfig_create(name.get(), static_cast<std::uint32_t>(1 + replicaCount));
    if (made == nullptr) rc = FDB_OUT_OF_MEMORY;
  }
  if (!rc) rc = tableConfig_setRoot(made, 0, root.get());
  for (std::int32_t i = 0; !rc && i < replicaCount; ++i) {
    rc = tableConfig_setRoot(made, static_cast<std::uint32_t>(i + 1), replicas[i]);
  }
  // Names are added in the order of the Java array, and numeric names likewise. The write natives
  // pass field values by position, without names.
  for (std::int32_t i = 0; !rc && i < stringCount; ++i) {
    rc = tableConfig_addStringFieldName(made, strings[i]);
  }
  for (std::int32_t i = 0; !rc && i < numericCount; ++i) {
    rc = tableConfig_addNumericFieldName(made, numerics[i]);
  }
  jniFreeStringArray(replicas, replicaCount);
  jniFreeStringArray(strings, stringCount);
  jniFreeStringArray(numerics, numericCount);
  // The tags are optional: without an array the configuration gets no parameters. An empty array
  // is an error, not the same as none.
  if (!rc) {
    std::int32_t tagCount = 0;
    std::unique_ptr<std::int32_t, jniFree> tags(
        jniGetIntArray(env, javaConfig, "getSessionInfoTableTags", &tagCount));
    rc = jniCheckException(env);
    if (!rc && tags) {
      // This limit must be checked before the tags are copied, since the loop below writes one
      // entry of params.tags per configured tag.
      if (tagCount > static_cast<std::int32_t>(kMaxSessionInfoTags)) {
        fdbLog_warning("jniConfigProvider_make",
                       "Number of configured session info table fields exceeds limit (%d)\n",
                       static_cast<int>(kMaxSessionInfoTags));
        rc = FDB_INDEX_OUT_OF_BOUNDS;
      } else if (tagCount == 0) {
        rc = FDB_WRONG_PARAMETER;  // a session-info table without tags holds nothing
      } else {
        // Starts zeroed, so entries beyond tagCount hold 0 instead of leftover stack contents.
        siParams params{};
        params.tagCount = static_cast<std::uint32_t>(tagCount);
        for (std::int32_t i = 0; i < tagCount; ++i) {
          params.tags[i] = static_cast<std::uint32_t>(tags.get()[i]);
        }
        rc = tableConfig_setParams(made, nullptr, &params);
      }
    }
  }
  if (!rc) rc = jniCheckException(env);
  // made is still null here if the failure came before tableConfig_create, and the destroy call is
  // made in that case as well.
  if (rc) {
    tableConfig_destroy(made);
    return rc;
  }
  *config = made;
  return FDB_OK;
}

// Native copies of the Java strings and byte ranges of one write, freed together: a block on
// the stack serves the usual sizes, a larger text gets memory of its own.
class OwnedStrings {
public:
  OwnedStrings() = default;
  // Copying is ruled out because a copy would free the same heap blocks again, and texts already
  // handed out point into the block of the original object.
  OwnedStrings(const OwnedStrings&) = delete;
  OwnedStrings& operator=(const OwnedStrings&) = delete;
  // Ends the life of each text handed out by take, whether it lies in the block or on the heap.
  // The object must therefore outlive the write call that uses the fields.
  ~OwnedStrings() {
    for (std::size_t i = 0; i < heapCount_; ++i) std::free(heap_[i]);
  }
  // n bytes, or NULL when out of memory.
  char* take(std::size_t n) {
    // used_ never exceeds the block size, so the subtraction cannot wrap, while used_ + n could
    // for a huge n. With 16000 of 16384 bytes used, a request for 400 goes to the heap, and a
    // later one for 100 still fits the block.
    if (n <= sizeof block_ - used_) {
      char* at = block_ + used_;
      used_ += n;
      return at;
    }
    // A full pointer table gives the same null as a failed malloc, since a block that cannot be
    // recorded would never be freed.
    if (heapCount_ == std::size(heap_)) return nullptr;
    char* made = static_cast<char*>(std::malloc(n));
    // Only a successful allocation is counted, so the destructor visits exactly the recorded
    // blocks.
    if (made != nullptr) heap_[heapCount_++] = made;
    return made;
  }

private:
  // Not cleared on construction, so users of take must write or clear the bytes they are given.
  char block_[16384];
  std::size_t used_ = 0;
  char* heap_[kMaxStringFields + 1] = {};  // the fields and the MsgType
  std::size_t heapCount_ = 0;
};

// A Java string's modified UTF-8 text, NUL-terminated, in memory of owned; *length without the
// NUL. A UTF-16 unit takes at most 3 bytes and the text holds no NUL byte, so the room is
// known from the string's length alone and the text's end is found in the copy. The region is
// the whole string, so the copy cannot raise.
fdbErrorCode javaText(JNIEnv* env, jstring value, OwnedStrings* owned, const char** text,
                      std::size_t* length) {
  // The value must not be null; both callers test that before they call.
  const jsize chars = env->GetStringLength(value);
  // Four UTF-16 units reserve 13 bytes. The product is computed in size_t because three times a
  // long string's length would overflow a jsize.
  const std::size_t room = 3 * static_cast<std::size_t>(chars) + 1;
  char* out = owned->take(room);
  if (out == nullptr) return FDB_OUT_OF_MEMORY;
  // Clearing the whole room puts a NUL behind the text wherever it ends. For a single two-byte
  // character the room is 4 and strlen then finds 2. The unused rest stays reserved in owned.
  std::memset(out, 0, room);
  env->GetStringUTFRegion(value, 0, chars, out);
  *text = out;
  *length = std::strlen(out);
  return FDB_OK;
}

// The MsgType field: up to 5 bytes of msgType when its UTF-8 form is shorter than 6 bytes,
// else msgTypeChar's low byte.
fdbErrorCode msgTypeField(JNIEnv* env, jchar msgTypeChar, jstring msgType, OwnedStrings* owned,
                          char (&field)[6]) {
  // Clears all 6 bytes, so a shorter type is followed by NULs and the fallback below needs to set
  // only the first byte.
  std::memset(field, 0, sizeof field);
  // More than 5 UTF-16 units make at least 6 bytes.
  if (msgType != nullptr && env->GetStringLength(msgType) < 6) {
    const char* text = nullptr;
    std::size_t length = 0;
    if (fdbErrorCode rc = javaText(env, msgType, owned, &text, &length)) return rc;
    // A type of two ASCII letters is stored as 2 bytes and 4 NULs. Five characters of two bytes
    // each pass the length test above but make 10 bytes, so they fall through to msgTypeChar. An
    // empty msgType is accepted as it is and gives an empty field.
    if (length < 6) {
      std::memcpy(field, text, length < 5 ? length : 5);
      return FDB_OK;
    }
  }
  // Only the low byte is kept: 0x0141 is stored as 0x41, the letter A.
  field[0] = static_cast<char>(msgTypeChar & 0xFF);
  return FDB_OK;
}

// Fills the fixed part of a record for the two writeMessage overloads that take separate values.
// Converting the message type is the only step that can fail, so its code is the result.
fdbErrorCode recordHeader(JNIEnv* env, OwnedStrings* owned, mtRecordHeader* h, jint uniformId,
                          jint msgSeqNum, jint prevSeqNum, jint connectionMsgId, jlong timestamp,
                          jchar msgTypeChar, jstring msgType, jboolean possDup,
                          jboolean outOfSequence) {
  *h = mtRecordHeader{};
  // The cast keeps the bits, so -1 is stored as 4294967295, and the iterator's getter turns it
  // back into -1.
  h->uniformId = static_cast<std::uint32_t>(uniformId);
  h->msgSeqNum = msgSeqNum;
  h->prevSeqNum = static_cast<std::uint32_t>(prevSeqNum);
  h->connectionMsgId = connectionMsgId;
  h->timestamp = timestamp;
  // Stores exactly 1 or 0, whatever non-zero value the jboolean holds.
  h->isPossDupFlag = possDup ? 1 : 0;
  h->isOutOfSequence = outOfSequence ? 1 : 0;
  return msgTypeField(env, msgTypeChar, msgType, owned, h->msgType);
}

// A string field from a Java string: its modified UTF-8 bytes and NUL; null stays null.
fdbErrorCode stringField(JNIEnv* env, jstring value, OwnedStrings* owned, mtStringField* field) {
  // Cleared before the null test, so a null string or a failed copy leaves a cleared field, not
  // the previous contents.
  mtStringField_clear(field);
  if (value == nullptr) return FDB_OK;
  const char* text = nullptr;
  std::size_t length = 0;
  // The stored length counts the terminator: a two-letter text gives 3 and an empty string gives
  // 1, which keeps the empty string distinct from null.
  if (fdbErrorCode rc = javaText(env, value, owned, &text, &length)) return rc;
  *field = mtStringField{text, static_cast<std::uint32_t>(length + 1)};
  return FDB_OK;
}

// clOrdId, execId and the first count elements of stringFields as string fields 0 .. count + 1.
fdbErrorCode leadingStrings(JNIEnv* env, jstring clOrdId, jstring execId, jobjectArray stringFields,
                            std::int32_t count, OwnedStrings* owned, mtStringField* strings) {
  // The array strings needs room for count + 2 entries, and stringFields may be null only when
  // count is 0. The fields point into owned, not into Java memory.
  fdbErrorCode rc = stringField(env, clOrdId, owned, &strings[0]);
  if (!rc) rc = stringField(env, execId, owned, &strings[1]);
  for (std::int32_t i = 0; !rc && i < count; ++i) {
    // The count must not exceed the array's length, or this call raises an exception. A null
    // element is accepted and becomes a null field.
    auto element = static_cast<jstring>(env->GetObjectArrayElement(stringFields, i));
    rc = jniCheckException(env);
    if (!rc) rc = stringField(env, element, owned, &strings[2 + i]);
    // The text has already been copied, so the reference can go at once. Otherwise a long array
    // would pile up local references until the native returns.
    if (element) env->DeleteLocalRef(element);
  }
  return rc;
}

// Bytes offset..offset+length-1 of a byte[]; 21 for a range outside the array (negative
// values included), checked in 64 bits.
bool rangeInside(JNIEnv* env, jbyteArray array, jint offset, jint length) {
  // A null array has only the empty range at offset 0.
  if (array == nullptr) return length == 0 && offset == 0;
  // In 32 bits, offset 2147483647 plus length 1 would wrap to a negative number and pass. An empty
  // range at the very end of the array is accepted.
  return offset >= 0 && length >= 0 &&
         std::int64_t{offset} + length <= std::int64_t{env->GetArrayLength(array)};
}

// The concatenation of two byte ranges as one NUL-terminated string field; both arrays null
// make the null field.
fdbErrorCode byteField(JNIEnv* env, jbyteArray a, jint offsetA, jint lengthA, jbyteArray b,
                       jint offsetB, jint lengthB, OwnedStrings* owned, mtStringField* field) {
  mtStringField_clear(field);
  if (a == nullptr && b == nullptr) return FDB_OK;
  // For a missing array the length is replaced by 0 but the offset is not, so a null array with
  // offset 5 is refused.
  if (!rangeInside(env, a, offsetA, a ? lengthA : 0) ||
      !rangeInside(env, b, offsetB, b ? lengthB : 0)) {
    return FDB_JNI_ERROR;
  }
  const std::int64_t first = a ? lengthA : 0;
  const std::int64_t second = b ? lengthB : 0;
  // The last 1 is for the terminator: ranges of 10 and 20 bytes make a field of 31.
  const std::int64_t total = first + second + 1;
  // The field's length is an unsigned 32-bit number, so the total has to fit before it is cast.
  if (total > std::int64_t{UINT32_MAX}) return FDB_JNI_ERROR;
  char* text = owned->take(static_cast<std::size_t>(total));
  if (text == nullptr) return FDB_OUT_OF_MEMORY;
  // The first range starts the text and the second follows it directly at offset first, with no
  // separator.
  if (a) env->GetByteArrayRegion(a, offsetA, static_cast<jsize>(first), reinterpret_cast<jbyte*>(text));
  if (b) {
    env->GetByteArrayRegion(b, offsetB, static_cast<jsize>(second),
                            reinterpret_cast<jbyte*>(text + first));
  }
  if (fdbErrorCode rc = jniCheckException(env)) return rc;
  // The memory from take is not cleared, so the terminator has to be written explicitly.
  text[total - 1] = 0;
  *field = mtStringField{text, static_cast<std::uint32_t>(total)};
  return FDB_OK;
}

}  // namespace

// Wraps jniConfigProvider_fill so that the caller gets either a finished configuration that it
// owns or an error code with *config null.
fdbErrorCode jniConfigProvider_make(KOSFdbTableConfig** config, JNIEnv* env, jobject javaConfig) {
  *config = nullptr;
  if (javaConfig == nullptr) return FDB_NULL_POINTER;
  const fdbErrorCode rc = jniConfigProvider_fill(config, env, javaConfig);
  // Called even when filling failed, so that a Java exception left behind is dealt with on both
  // paths. The code from filling takes precedence over it.
  const fdbErrorCode pending = jniCheckException(env);
  if (rc) return rc;
  // Filling succeeded but an exception is pending: the finished configuration is given up so that
  // the error result does not come with an object.
  if (pending) {
    tableConfig_destroy(*config);
    *config = nullptr;
  }
  return pending;
}

namespace {

// The configuration from the provider, the table made from it (it owns the configuration from
// then on) and opened in mode; a table that fails is destroyed before the throw.
template <typename T>
jlong initializeTable(JNIEnv* env, jobject javaConfig, jint mode, T* (*create)(KOSFdbTableConfig*),
                      fdbErrorCode (*open)(T*, int), void (*destroy)(T*)) {
  // Shared by both table kinds; the three functions passed in determine T. Each step runs only if
  // the one before succeeded, and all errors meet in one place.
  KOSFdbTableConfig* config = nullptr;
  fdbErrorCode rc = jniConfigProvider_make(&config, env, javaConfig);
  T* table = nullptr;
  if (!rc) {
    table = create(config);
    if (table == nullptr) rc = FDB_OUT_OF_MEMORY;
  }
  if (!rc) rc = open(table, mode);
  if (rc) {
    // The table is null here when the configuration or its creation failed, and destroy is called
    // with it even so.
    destroy(table);
    jniThrowFdbError(env, rc);
    return 0;
  }
  // Registers the table before Java learns its handle, because getMessages and uninitializeNative
  // rely on the tableUse records.
  tableUse_open(table);
  return jniPointerToHandle(table);
}

// Destroys the table unless it is closed already or still read (then its last reader does).
template <typename T>
void uninitializeTable(jlong handle, void (*destroy)(T*)) {
  // Takes no JNIEnv and raises nothing. Whether to destroy is decided by tableUse_close alone, so
  // the destroy function must not be called here without asking it.
  T* table = jniHandleToPointer<T>(handle);
  if (tableUse_close(table)) destroy(table);
}

// Calls only the drop function, neither destroy nor tableUse_close, so the handle still has to be
// given to uninitializeNative afterwards.
template <typename T>
void dropTable(JNIEnv* env, jlong handle, fdbErrorCode (*drop)(T*)) {
  T* table = jniHandleToPointer<T>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  if (fdbErrorCode rc = drop(table)) jniThrowFdbError(env, rc);
}

}  // namespace

extern "C" {


// ---- JNIFdbSessionInfoTable ----

JNIEXPORT jlong JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbSessionInfoTable_initializeNative(
    JNIEnv* env, jclass, jobject javaConfig, jint mode) {
  // T is deduced from these three functions, so they must all work on the same table type.
  return initializeTable(env, javaConfig, mode, si_create, si_open, si_destroy);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbSessionInfoTable_uninitializeNative(
    JNIEnv*, jclass, jlong handle) {
  uninitializeTable(handle, si_destroy);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbSessionInfoTable_dropNative(
    JNIEnv* env, jclass, jlong handle) {
  dropTable(env, handle, si_drop);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbSessionInfoTable_writeFieldsNative(
    JNIEnv* env, jclass, jlong handle, jint count, jintArray tags, jlongArray values) {
  auto* table = jniHandleToPointer<siTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  if (count < 0) {  // "the whole array" is meant for reading only
    jniThrowFdbError(env, FDB_JNI_ERROR);
    return;
  }
  // Each count goes in as the number of entries wanted and comes back as the number converted,
  // which is why there are two variables to compare afterwards.
  std::int32_t tagCount = count;
  std::int32_t valueCount = count;
  std::unique_ptr<std::int32_t, jniFree> t(jniIntArrayToC(env, tags, &tagCount));
  std::unique_ptr<std::int64_t, jniFree> v(jniLongArrayToC(env, values, &valueCount));
  // A failed conversion and unequal counts end in the same error, and nothing is written to the
  // table.
  if (!t || !v || tagCount != valueCount) {
    jniThrowFdbError(env, FDB_JNI_ERROR);
    return;
  }
  // Tags are unsigned in the library, so the Java ints are passed with their bits unchanged.
  if (fdbErrorCode rc = si_write(table, static_cast<std::uint32_t>(tagCount),
                                 reinterpret_cast<const std::uint32_t*>(t.get()), v.get())) {
    jniThrowFdbError(env, rc);
  }
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbSessionInfoTable_readFieldsNative(
    JNIEnv* env, jclass, jlong handle, jint count, jintArray tags, jlongArray values) {
  auto* table = jniHandleToPointer<siTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  // A negative count asks for the whole tags array, so n is reliable only after the conversion has
  // replaced it with the real number of entries.
  std::int32_t n = count;
  std::unique_ptr<std::int32_t, jniFree> t(jniIntArrayToC(env, tags, &n));
  if (!t) {
    jniThrowFdbError(env, FDB_JNI_ERROR);
    return;
  }
  // Must come after the conversion and before the read, because the buffer below has exactly
  // kMaxSessionInfoTags entries.
  if (n > static_cast<std::int32_t>(kMaxSessionInfoTags)) {
    jniThrowFdbError(env, FDB_INDEX_OUT_OF_BOUNDS);
    return;
  }
  std::int64_t read[kMaxSessionInfoTags] = {};
  fdbErrorCode rc = si_read(table, static_cast<std::uint32_t>(n),
                            reinterpret_cast<const std::uint32_t*>(t.get()), read);
  // Values are copied to Java only after the whole read succeeded, so a failed read leaves the
  // caller's array as it was.
  if (!rc) rc = jniSetLongArray(env, values, n, read);
  if (rc) jniThrowFdbError(env, rc);
}

// ---- JNIFdbMessageTable ----

JNIEXPORT jlong JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_initializeNative(
    JNIEnv* env, jclass, jobject javaConfig, jint mode) {
  return initializeTable(env, javaConfig, mode, mt_create, mt_open, mt_destroy);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_uninitializeNative(
    JNIEnv*, jclass, jlong handle) {
  uninitializeTable(handle, mt_destroy);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_dropNative(
    JNIEnv* env, jclass, jlong handle) {
  dropTable(env, handle, mt_drop);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_closeNative(
    JNIEnv* env, jclass, jlong handle) {
  // Only flushes. The table stays open and registered and the handle stays valid;
  // uninitializeNative is what ends it.
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  if (fdbErrorCode rc = mt_flush(table)) jniThrowFdbError(env, rc);
}

// The part of the name after the double underscore encodes the Java parameter types, which JNI
// uses to tell overloads apart. Changing a parameter therefore means changing this name together
// with the Java declaration.
JNIEXPORT void JNICALL
Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_writeMessage__JIIIIJCLjava_lang_String_2ZZLjava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2_3Ljava_lang_String_2_3D(
    JNIEnv* env, jclass, jlong handle, jint uniformId, jint msgSeqNum, jint prevSeqNum,
    jint connectionMsgId, jlong timestamp, jchar msgTypeChar, jstring msgType, jboolean possDup,
    jboolean outOfSequence, jstring clOrdId, jstring execId, jstring wireMessage,
    jstring nonMetadataFields, jobjectArray stringFields, jdoubleArray numericFields) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  // Declared ahead of the fields and alive to the end of the method, because the fields passed to
  // mt_writeMessage point into it.
  OwnedStrings owned;
  mtRecordHeader header;
  fdbErrorCode rc = recordHeader(env, &owned, &header, uniformId, msgSeqNum, prevSeqNum,
                                 connectionMsgId, timestamp, msgTypeChar, msgType, possDup,
                                 outOfSequence);
  mtNumericField numerics[kMaxNumericFields] = {};
  std::int32_t n = 0;
  if (!rc && numericFields != nullptr) {
    n = env->GetArrayLength(numericFields);
    // The limit is checked before the copy, since both values and numerics are fixed stack arrays
    // of this size.
    if (n > static_cast<std::int32_t>(kMaxNumericFields)) {
      rc = FDB_TOO_MANY_NUMERIC_FIELDS;
    } else {
      double values[kMaxNumericFields];
      env->GetDoubleArrayRegion(numericFields, 0, n, values);
      rc = jniCheckException(env);
      // This overload knows only doubles, so each array element becomes a double field at the same
      // position.
      for (std::int32_t i = 0; i < n; ++i) {
        numerics[i].type = MT_NUMERIC_DOUBLE;
        numerics[i].value.d = values[i];
      }
    }
  }
  std::int32_t m = 0;
  if (!rc && stringFields != nullptr) {
    m = env->GetArrayLength(stringFields);
    // Checked before strings is filled, whose highest index used is 3 + m.
    if (m > static_cast<std::int32_t>(kMaxConfiguredStringFields)) rc = FDB_TOO_MANY_STRING_FIELDS;
  }
  mtStringField strings[kMaxStringFields] = {};
  // The order of the fields is fixed. With m = 2, clOrdId and execId take 0 and 1, the configured
  // fields 2 and 3, the wire message 4 and the remaining fields 5, which makes the m + 4 = 6
  // passed below.
  if (!rc) rc = leadingStrings(env, clOrdId, execId, stringFields, m, &owned, strings);
  if (!rc) rc = stringField(env, wireMessage, &owned, &strings[2 + m]);
  if (!rc) rc = stringField(env, nonMetadataFields, &owned, &strings[3 + m]);
  if (!rc) {
    rc = mt_writeMessage(table, &header, strings, static_cast<std::uint32_t>(m + 4), numerics,
                         static_cast<std::uint32_t>(n));
  }
  if (rc) jniThrowFdbError(env, rc);
}

// The overload for byte ranges and mixed numeric types. It differs from the one above in taking
// the field counts from the table, and in giving each numeric field an index into one of two value
// arrays.
JNIEXPORT void JNICALL
Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_writeMessage__JIIIIJCLjava_lang_String_2ZZLjava_lang_String_2Ljava_lang_String_2_3BII_3BII_3BII_3Ljava_lang_String_2_3I_3J_3D(
    JNIEnv* env, jclass, jlong handle, jint uniformId, jint msgSeqNum, jint prevSeqNum,
    jint connectionMsgId, jlong timestamp, jchar msgTypeChar, jstring msgType, jboolean possDup,
    jboolean outOfSequence, jstring clOrdId, jstring execId, jbyteArray wire1, jint offset1,
    jint length1, jbyteArray wire2, jint offset2, jint length2, jbyteArray nonMetadata,
    jint offset3, jint length3, jobjectArray stringFields, jintArray numericIndexes,
    jlongArray longValues, jdoubleArray doubleValues) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  OwnedStrings owned;
  mtRecordHeader header;
  fdbErrorCode rc = recordHeader(env, &owned, &header, uniformId, msgSeqNum, prevSeqNum,
                                 connectionMsgId, timestamp, msgTypeChar, msgType, possDup,
                                 outOfSequence);

  mtNumericField numerics[kMaxNumericFields] = {};
  std::int32_t n = 0;
  if (!rc && numericIndexes != nullptr) {
    // The table decides how many indexes are needed, not the Java array, so n indexes are
    // requested from it.
    n = static_cast<std::int32_t>(mt_getNumericFieldCount(table));
    std::int32_t got = n;
    std::unique_ptr<std::int32_t, jniFree> indexes(jniIntArrayToC(env, numericIndexes, &got));
    // No indexes without an exception is reported as a count mismatch; with one, the exception's
    // own code is kept.
    if (!indexes) rc = env->ExceptionCheck() ? jniCheckException(env) : FDB_NUMERIC_FIELD_COUNT_MISMATCH;
    // Value arrays of 1 to 16 entries are read; any other length counts as empty.
    auto lengthOf = [&](jarray a) {
      const jsize l = a ? env->GetArrayLength(a) : 0;
      return l >= 1 && l <= static_cast<jsize>(kMaxNumericFields) ? l : 0;
    };
    std::int64_t longs[kMaxNumericFields] = {};
    double doubles[kMaxNumericFields] = {};
    // After an earlier error both counts are 0, so the value arrays are not touched.
    const jsize longCount = rc ? 0 : lengthOf(longValues);
    const jsize doubleCount = rc ? 0 : lengthOf(doubleValues);
    if (longCount) env->GetLongArrayRegion(longValues, 0, longCount, reinterpret_cast<jlong*>(longs));
    if (doubleCount) env->GetDoubleArrayRegion(doubleValues, 0, doubleCount, doubles);
    if (!rc) rc = jniCheckException(env);
    for (std::int32_t i = 0; !rc && i < n; ++i) {
      // The sign selects the array and the size is a position counted from 1: 3 means longs[2], -1
      // means doubles[0], and 0 leaves the field cleared. In 64 bits, -k is also correct for the
      // smallest jint.
      const std::int64_t k = indexes.get()[i];
      if (k > 0) {
        // An array whose length counted as empty has a count of 0, so an index pointing into it
        // ends here.
        if (k > longCount) rc = FDB_INDEX_OUT_OF_BOUNDS;
        else numerics[i] = mtNumericField{MT_NUMERIC_LONG, {.l = longs[k - 1]}};
      } else if (k < 0) {
        if (-k > doubleCount) rc = FDB_INDEX_OUT_OF_BOUNDS;
        else numerics[i] = mtNumericField{MT_NUMERIC_DOUBLE, {.d = doubles[-k - 1]}};
      }
    }
  }

  const std::int32_t m = static_cast<std::int32_t>(mt_getConfiguredStringFieldCount(table));
  std::int32_t given = 0;
  if (!rc && stringFields != nullptr) {
    // A longer array is accepted and only its first m elements are used. A null array is allowed
    // too: given stays 0 and the record carries just the four fixed string fields.
    if (env->GetArrayLength(stringFields) < m) rc = FDB_STRING_FIELD_COUNT_MISMATCH;
    given = m;
  }
  mtStringField strings[kMaxStringFields] = {};
  if (!rc) rc = leadingStrings(env, clOrdId, execId, stringFields, given, &owned, strings);
  if (!rc) {
    // The two wire ranges become one field, so a message split over two buffers is stored in one
    // piece.
    rc = byteField(env, wire1, offset1, length1, wire2, offset2, length2, &owned,
                   &strings[2 + given]);
  }
  if (!rc) {
    // Uses byteField with an absent second range, whose offset must be 0 to pass the range check.
    rc = byteField(env, nonMetadata, offset3, length3, nullptr, 0, 0, &owned,
                   &strings[3 + given]);
  }
  if (!rc) {
    rc = mt_writeMessage(table, &header, strings, static_cast<std::uint32_t>(given + 4), numerics,
                         static_cast<std::uint32_t>(n));
  }
  if (rc) jniThrowFdbError(env, rc);
}

JNIEXPORT void JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_writeMessage__J_3BII(
    JNIEnv* env, jclass, jlong handle, jbyteArray record, jint offset, jint length) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return;
  fdbErrorCode rc = FDB_OK;
  // Tested separately because rangeInside accepts a null array with offset 0 and length 0.
  if (record == nullptr) rc = FDB_NULL_POINTER;
  else if (!rangeInside(env, record, offset, length)) rc = FDB_JNI_ERROR;
  std::unique_ptr<char, jniFree> bytes;
  if (!rc) {
    // Asks for at least 1 byte, since malloc(0) may return null and would then look like a lack of
    // memory.
    bytes.reset(static_cast<char*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1)));
    if (!bytes) rc = FDB_OUT_OF_MEMORY;
  }
  if (!rc) {
    env->GetByteArrayRegion(record, offset, length, reinterpret_cast<jbyte*>(bytes.get()));
    rc = jniCheckException(env);
  }
  // The record goes to the library as one block; only its range was checked here, not its
  // contents.
  if (!rc) rc = mt_writeRawMessage(table, bytes.get(), static_cast<std::uint32_t>(length));
  if (rc) jniThrowFdbError(env, rc);
}

JNIEXPORT jint JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_getLastMessageId(
    JNIEnv* env, jclass, jlong handle, jint classBaseId) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return 0;
  std::int32_t id = 0;
  // On failure the 0 returned accompanies an exception, so 0 alone does not signal an error.
  if (fdbErrorCode rc = mt_getLastMessageId(table, static_cast<std::uint32_t>(classBaseId), &id)) {
    jniThrowFdbError(env, rc);
    return 0;
  }
  return id;
}

JNIEXPORT jint JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_getLastGoodMsgSeqNum(
    JNIEnv* env, jclass, jlong handle, jlong minTimestamp, jobject holder) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return 0;
  std::int32_t seqNum = 0;
  std::int64_t timestamp = 0;
  fdbErrorCode rc = mt_getLastGoodMsgSeqNum(table, minTimestamp, &seqNum, &timestamp);
  // The holder is optional, and a timestamp of 0 leaves it unchanged, so Java keeps whatever value
  // it put there.
  if (!rc && holder != nullptr && timestamp != 0) {
    jclass cls = env->GetObjectClass(holder);
    // Looks up setValue on the holder's own class, so an object of another type works if it has a
    // void method of that name taking a long.
    jmethodID setValue = env->GetMethodID(cls, "setValue", "(J)V");
    env->DeleteLocalRef(cls);
    if (setValue == nullptr) {
      jniCheckException(env);
      rc = FDB_JNI_ERROR;
    } else {
      // Runs Java code that may throw. In that case the sequence number already found is dropped
      // and the call fails as a whole.
      env->CallVoidMethod(holder, setValue, static_cast<jlong>(timestamp));
      rc = jniCheckException(env);
    }
  }
  if (rc) {
    jniThrowFdbError(env, rc);
    return 0;
  }
  return seqNum;
}

JNIEXPORT jint JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_getPendingMsgSeqNum(
    JNIEnv* env, jclass, jlong handle, jlong minTimestamp, jboolean last) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return 0;
  std::int32_t seqNum = 0;
  // The flag chooses between the last and the first pending number; both queries share the time
  // limit and the error path.
  const fdbErrorCode rc = last ? mt_getLastPendingMsgSeqNum(table, minTimestamp, &seqNum)
                               : mt_getFirstPendingMsgSeqNum(table, minTimestamp, &seqNum);
  if (rc) {
    jniThrowFdbError(env, rc);
    return 0;
  }
  return seqNum;
}

JNIEXPORT jint JNICALL Java_com_tavmoor_kosmarin_engine_filedb_jni_JNIFdbMessageTable_getLastUniformMessageId(
    JNIEnv* env, jclass, jlong handle) {
  auto* table = jniHandleToPointer<messageTable>(handle);
  if (!jniCheckHandle(env, table, FDB_TABLE_CLOSED)) return 0;
  std::uint32_t id = 0;
  if (fdbErrorCode rc = mt_getLastUniformMessageId(table, &id)) {
    jniThrowFdbError(env, rc);
    return 0;
  }
  // The id is unsigned in the library, so values from 2147483648 up reach Java as negative numbers
  // with the same bits.
  return static_cast<jint>(id);
}

}  // extern "C"
