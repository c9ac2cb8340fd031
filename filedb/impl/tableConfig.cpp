/*
 * Holds the settings a table is opened with: its name, one path per root, and the parameters of
 * both table types. A config starts from defaults and is then changed by the setters or filled
 * from the header of an existing master file, for which root 0 must have its path first. The field
 * counts also say which name slot is filled next, so adding names, replacing the parameters and
 * loading from a file all work on the same counts. tableConfig_destroy releases the config with
 * all its strings.
 */
#include "filedb/tableConfig.h"

#include <cstdlib>
#include <cstring>

#include "filedb/byteStream.h"
#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"
#include "filedb/mtHeader.h"
#include "filedb/siHeader.h"
#include "filedb/tableFile.h"
#include "filedb/tableStorage.h"

// Owns all its strings and the path array. The fixed string fields have no name slot, so string
// slot 0 belongs to the first configured field. A NULL slot is either unused or a field without a
// name.
struct KOSFdbTableConfig {
  char* tableName;
  std::uint32_t rootCount;
  char** replicaPaths;  // rootCount paths; root 0 is the master
  mtParams messageTable;
  siParams sessionInfo;
  char* stringFieldNames[kMaxConfiguredStringFields];
  char* numericFieldNames[kMaxNumericFields];
};

namespace {

// NULL stays NULL; *failed reports an allocation failure.
char* copyOf(const char* text, bool* failed) {
  *failed = false;
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  *failed = copy == nullptr;
  return copy;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void mtParams_default(mtParams* params) { *params = mtParams{1000, 4, 2, 0}; }

fdbErrorCode mtParams_check(const mtParams* params, const KOSFdbTableConfig* config) {
  if (params == nullptr) return FDB_NULL_POINTER;
  // The slot model: 4 fixed string fields plus up to 12 configured ones, every one of them
  // but the wire message and the non-metadata fields indexed.
  const mtParams& p = *params;
  // One configured string field, for example, means stringFields 5 and indexedStringFields 3. The
  // lower bound also keeps the subtraction of kFixedStringFields further down from wrapping below
  // zero.
  const bool counts = p.messagesPerFrame > 0 && p.stringFields >= kFixedStringFields &&
                      p.stringFields <= kMaxStringFields &&
                      p.indexedStringFields == p.stringFields - 2 &&
                      p.numericFields <= kMaxNumericFields;
  if (!counts) return FDB_WRONG_PARAMETER;
  if (config == nullptr) return 0;
  // A name may be absent (NULL) inside the counts; a name outside them was added and then
  // lost its count.
  for (std::uint32_t i = p.stringFields - kFixedStringFields; i < kMaxConfiguredStringFields; ++i) {
    // With stringFields 5 only slot 0 may hold a name, and a name in slot 1 or later fails. This
    // can happen after tableConfig_setParams, which replaces the counts but leaves the names where
    // they are.
    if (config->stringFieldNames[i] != nullptr) {
      fdbLog_warning("mtParams_check",
                     "Configured string field name '%s' (%u) is outside the configured string "
                     "field count (%u)\n",
                     config->stringFieldNames[i], i, p.stringFields - kFixedStringFields);
      return FDB_STRING_FIELD_COUNT_MISMATCH;
    }
  }
  for (std::uint32_t i = p.numericFields; i < kMaxNumericFields; ++i) {
    if (config->numericFieldNames[i] != nullptr) {
      fdbLog_warning("mtParams_check",
                     "Configured numeric field name '%s' (%u) is outside the configured numeric "
                     "field count (%u)\n",
                     config->numericFieldNames[i], i, p.numericFields);
      return FDB_NUMERIC_FIELD_COUNT_MISMATCH;
    }
  }
  return 0;
}

void siParams_default(siParams* params) {
  *params = siParams{};
  // The order matters: a new file stores its tags in this order, and the values follow the same
  // order. The count set below must equal the length of this array.
  const std::uint32_t defaults[] = {2, 1, 3, 4, 5, 6};
  params->tagCount = 6;
  std::memcpy(params->tags, defaults, sizeof defaults);
}

KOSFdbTableConfig* tableConfig_create(const char* tableName, std::uint32_t rootCount) {
  if (rootCount < 1) return nullptr;
  // Zeroed memory makes every pointer NULL and rootCount 0, so tableConfig_destroy can clean up a
  // config that is only partly built.
  auto* config = static_cast<KOSFdbTableConfig*>(std::calloc(1, sizeof(KOSFdbTableConfig)));
  if (config == nullptr) return nullptr;
  bool failed = false;
  config->tableName = copyOf(tableName, &failed);
  config->replicaPaths = static_cast<char**>(std::calloc(rootCount, sizeof(char*)));
  if (failed || config->replicaPaths == nullptr) {
    tableConfig_destroy(config);
    return nullptr;
  }
  config->rootCount = rootCount;
  mtParams_default(&config->messageTable);
  siParams_default(&config->sessionInfo);
  return config;
}

// si_create calls this itself when it fails, so its caller must not destroy the config again after
// a NULL result.
void tableConfig_destroy(KOSFdbTableConfig* config) {
  if (config == nullptr) return;
  std::free(config->tableName);
  if (config->replicaPaths != nullptr) {
    for (std::uint32_t i = 0; i < config->rootCount; ++i) std::free(config->replicaPaths[i]);
    std::free(config->replicaPaths);
  }
  for (char* name : config->stringFieldNames) std::free(name);
  for (char* name : config->numericFieldNames) std::free(name);
  std::free(config);
}

// Stores the root directory joined with the table name as the path of this root; a NULL rootDir
// clears it. The old path is freed first, so after FDB_OUT_OF_MEMORY the root has no path at all.
fdbErrorCode tableConfig_setRoot(KOSFdbTableConfig* config, std::uint32_t index, const char* rootDir) {
  if (config == nullptr) return FDB_NULL_POINTER;
  if (index >= config->rootCount) return FDB_WRONG_PARAMETER;
  std::free(config->replicaPaths[index]);
  config->replicaPaths[index] = nullptr;
  if (rootDir == nullptr) return 0;
  const char* name = config->tableName != nullptr ? config->tableName : "";
  std::size_t rootLength = std::strlen(rootDir);
  // Roots "/data" and "/data/" both give "/data/t" for table t. The length test keeps an empty
  // root from being indexed before its start; an empty or one-character root gets a separator
  // added in any case.
  bool joined = rootLength > 1 && isSeparator(rootDir[rootLength - 1]);
  std::size_t length = rootLength + (joined ? 0 : 1) + std::strlen(name);
  auto* path = static_cast<char*>(std::malloc(length + 1));
  if (path == nullptr) return FDB_OUT_OF_MEMORY;
  std::memcpy(path, rootDir, rootLength);
  // Only the root part is converted; the table name is copied as it is. A trailing backslash that
  // counted as the separator above becomes '/' here too.
  for (std::size_t i = 0; i < rootLength; ++i) {
    if (path[i] == '\\') path[i] = '/';
  }
  if (!joined) path[rootLength++] = '/';
  std::strcpy(path + rootLength, name);
  config->replicaPaths[index] = path;
  return 0;
}

// A NULL name is accepted: the field is counted but stays unnamed. The copy is made before
// anything changes, so a failed call leaves the config as it was.
fdbErrorCode tableConfig_addStringFieldName(KOSFdbTableConfig* config, const char* name) {
  if (config == nullptr) return FDB_NULL_POINTER;
  mtParams& params = config->messageTable;
  // setParams may have left counts outside the slot model; the slot is checked, not assumed.
  if (params.stringFields >= kMaxStringFields || params.stringFields < kFixedStringFields) {
    fdbLog_warning("tableConfig_addStringFieldName",
                   "Number of configured string fields exceeds limit (%d)\n",
                   static_cast<int>(kMaxConfiguredStringFields));
    return FDB_TOO_MANY_STRING_FIELDS;
  }
  bool failed = false;
  char* copy = copyOf(name, &failed);
  if (failed) return FDB_OUT_OF_MEMORY;
  char*& slot = config->stringFieldNames[params.stringFields - kFixedStringFields];
  // The slot can still hold a name from before tableConfig_setParams lowered the count.
  std::free(slot);
  slot = copy;
  // Both counts rise together, which keeps indexedStringFields at stringFields - 2 as
  // mtParams_check demands.
  params.stringFields += 1;
  params.indexedStringFields += 1;
  return 0;
}

fdbErrorCode tableConfig_addNumericFieldName(KOSFdbTableConfig* config, const char* name) {
  if (config == nullptr) return FDB_NULL_POINTER;
  mtParams& params = config->messageTable;
  if (params.numericFields >= kMaxNumericFields) {
    fdbLog_warning("tableConfig_addNumericFieldName",
                   "Number of configured numeric fields exceeds limit (%d)\n",
                   static_cast<int>(kMaxNumericFields));
    return FDB_TOO_MANY_NUMERIC_FIELDS;
  }
  bool failed = false;
  char* copy = copyOf(name, &failed);
  if (failed) return FDB_OUT_OF_MEMORY;
  // Numeric fields have no fixed ones among them, so the count is the slot index without an
  // offset.
  char*& slot = config->numericFieldNames[params.numericFields];
  std::free(slot);
  slot = copy;
  params.numericFields += 1;
  return 0;
}

// A NULL argument leaves that part unchanged. The message table parameters are checked before
// either part is stored, so a refused call changes nothing. Session-info parameters are stored
// unchecked; si_open refuses a bad tag count later. Existing names are not compared with the new
// counts here, which takes mtParams_check with the config.
fdbErrorCode tableConfig_setParams(KOSFdbTableConfig* config, const mtParams* messageTable,
                                   const siParams* sessionInfo) {
  if (config == nullptr) return FDB_NULL_POINTER;
  if (messageTable != nullptr && mtParams_check(messageTable) != 0) return FDB_WRONG_PARAMETER;
  if (messageTable != nullptr) config->messageTable = *messageTable;
  if (sessionInfo != nullptr) config->sessionInfo = *sessionInfo;
  return 0;
}

const char* tableConfig_getTableName(const KOSFdbTableConfig* config) {
  return config != nullptr ? config->tableName : nullptr;
}

std::uint32_t tableConfig_getRootCount(const KOSFdbTableConfig* config) {
  return config != nullptr ? config->rootCount : 0;
}

// The pointer leads into the config itself: writes through it take effect at once, bypass the
// check in tableConfig_setParams, and are possible only until the config is destroyed.
mtParams* tableConfig_getMessageTableParams(KOSFdbTableConfig* config) {
  return config != nullptr ? &config->messageTable : nullptr;
}

siParams* tableConfig_getSessionInfoParams(KOSFdbTableConfig* config) {
  return config != nullptr ? &config->sessionInfo : nullptr;
}

// NULL stands for a bad index as well as for a root without a path. tableFileOpen answers a NULL
// path with FDB_WRONG_PARAMETER, which is what loading gives when no master path was set.
const char* tableConfig_getRootPath(const KOSFdbTableConfig* config, std::uint32_t index) {
  if (config == nullptr || index >= config->rootCount) return nullptr;
  return config->replicaPaths[index];
}

const char* tableConfig_getMasterPath(const KOSFdbTableConfig* config) {
  return tableConfig_getRootPath(config, 0);
}

const char* tableConfig_getStringFieldName(const KOSFdbTableConfig* config, std::uint32_t index) {
  if (config == nullptr || index >= kMaxConfiguredStringFields) return nullptr;
  return config->stringFieldNames[index];
}

const char* tableConfig_getNumericFieldName(const KOSFdbTableConfig* config, std::uint32_t index) {
  if (config == nullptr || index >= kMaxNumericFields) return nullptr;
  return config->numericFieldNames[index];
}

std::uint32_t tableConfig_getFileCount(const KOSFdbTableConfig*) { return 1; }

namespace {

// Names are appended after those the config already has, so its counts match the file's only if it
// had no configured fields before. The stored frame size is not taken over here;
// tableConfig_adoptStoredFrameSize does that.
fdbErrorCode loadMessageTableNames(KOSFdbTableConfig* config, KOSByteStream* stream) {
  mtHeader header;
  fdbErrorCode rc = mtHeader_read(&header, stream, 1);
  if (rc != 0) return rc;
  rc = mtHeader_validate(&header);
  if (rc != 0) return rc;
  for (std::uint32_t i = 0; i < header.params.stringFields - kFixedStringFields; ++i) {
    const mtHeaderName& name = header.stringNames[i];
    // A stored length of 0 means a field without a name. It is still added, as NULL, so that the
    // fields after it keep their index.
    rc = tableConfig_addStringFieldName(config, name.length != 0 ? name.name : nullptr);
    if (rc != 0) return rc;
  }
  for (std::uint32_t i = 0; i < header.params.numericFields; ++i) {
    const mtHeaderName& name = header.numericNames[i];
    rc = tableConfig_addNumericFieldName(config, name.length != 0 ? name.name : nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

fdbErrorCode loadSessionInfoTags(KOSFdbTableConfig* config, KOSByteStream* stream) {
  // Back to the start of the type header: the session-info header codec reads it whole.
  if (byteStream_resetRead(stream, BYTE_STREAM_FORWARD,
                           byteStream_getReadOffset(stream) - 4 - kSessionInfoSignatureLength) != 0) {
    return byteStream_getError(stream);
  }
  sith header;
  fdbErrorCode rc = siHeader_read(&header, stream);
  if (rc != 0) return rc;
  siParams params{};
  params.tagCount = header.tagCount;
  std::memcpy(params.tags, header.tags, sizeof params.tags);
  return tableConfig_setParams(config, nullptr, &params);
}

fdbErrorCode loadFromOpenFile(KOSFdbTableConfig* config, tableFile* file, int* type) {
  KOSByteStream* stream = byteStream_create(kMaxHeaderSize);
  if (stream == nullptr) return FDB_OUT_OF_MEMORY;
  std::int64_t size = tableFileCachedSize(file);
  // The header's real length is not known yet, so the largest possible header is read, or the
  // whole file when that is shorter.
  auto wanted = static_cast<std::uint32_t>(size < kMaxHeaderSize ? size : kMaxHeaderSize);
  fdbErrorCode rc = byteStream_readFromFile(stream, file, wanted);
  genHeader general;
  int found = -1;
  // The codes of a short or damaged header are those every reader and writer gives (5, 6, 24).
  if (rc == 0) rc = tableHeader_check(stream, size, 1, &general, &found);
  if (rc == 0) rc = typeHeader_read(stream, &found);
  // A negative *type accepts either table type. Otherwise another type is refused and *type keeps
  // the caller's value.
  if (rc == 0 && *type >= 0 && *type != found) rc = FDB_TYPE_MISMATCH;
  if (rc == 0) {
    *type = found;
    // Whatever is not a message table goes to the session-info loader, where siHeader_read
    // compares the signature again.
    rc = found == TABLE_TYPE_MESSAGE ? loadMessageTableNames(config, stream)
                                     : loadSessionInfoTags(config, stream);
  }
  byteStream_destroy(stream);
  return rc;
}

}  // namespace

// A best-effort step: when the file cannot be opened or a header cannot be read, messagesPerFrame
// stays as configured and the caller is not told.
void tableConfig_adoptStoredFrameSize(KOSFdbTableConfig* config) {
  tableFile* file = nullptr;
  if (config == nullptr ||
      tableFileOpen(&file, tableConfig_getMasterPath(config), TABLE_FILE_READ, nullptr) != FDB_OK) {
    return;
  }
  KOSByteStream* stream = byteStream_create(kMaxHeaderSize);
  std::int64_t size = 0;
  int type = TABLE_TYPE_ANY;
  genHeader general;
  mtHeader stored;
  // The order of the conditions is needed: the headers lie one after the other in the stream, and
  // stored is looked at only after it was read. A stored frame size of 0 is passed over, since
  // mtParams_check would refuse it.
  if (stream && tableFileQuerySize(file, &size) == FDB_OK &&
      byteStream_readFromFile(stream, file,
                              static_cast<std::uint32_t>(size < kMaxHeaderSize ? size : kMaxHeaderSize)) == FDB_OK &&
      genHeader_read(&general, stream) == FDB_OK && typeHeader_read(stream, &type) == FDB_OK &&
      type == TABLE_TYPE_MESSAGE && mtHeader_read(&stored, stream, 0) == FDB_OK &&
      stored.params.messagesPerFrame > 0) {
    tableConfig_getMessageTableParams(config)->messagesPerFrame = stored.params.messagesPerFrame;
  }
  byteStream_destroy(stream);
  tableFileClose(file);
}

// On entry *type is the wanted type, or negative for either; on success it is the type found.
// Names added before a failure stay in the config.
fdbErrorCode tableConfig_loadFromTable(KOSFdbTableConfig* config, int* type) {
  if (config == nullptr || type == nullptr) return FDB_NULL_POINTER;
  tableFile* file = nullptr;
  // Read mode takes no writer's lock and never creates a missing file, so a table can be examined
  // while a writer has it open.
  fdbErrorCode rc = tableFileOpen(&file, tableConfig_getMasterPath(config), TABLE_FILE_READ, nullptr);
  if (rc != 0) return rc;
  rc = loadFromOpenFile(config, file, type);
  tableFileClose(file);
  return rc;
}
