#include "filedb/tableStorage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "filedb/fdbLog.h"
#include "filedb/fileFormat.h"

struct tableStorage {
  vmt callbacks;
  void* owner;
  KOSFdbTableConfig* config;  // owned
  int mode;                   // 0 read or 1 read-write (an open in mode 2 is recorded as 1)
  std::int32_t* active;       // root indexes of the open files in opening order, -1 = free
  std::uint32_t activeCount;
  tableFile** files;          // by root index
  std::uint32_t fileCount;    // entries of `active` and `files`
  std::uint32_t genHeaderEnd;
  std::uint32_t headerSize;
  std::uint32_t footerSize;   // cache of the frame footer size, 0 = not computed
  int reversed;               // the table's byte order is not this machine's
};

namespace {

// Codes after which a file is never repaired: it is another version, another type, another
// configuration, has a corrupt header, or is not a FileDB table of a readable byte order.
bool isFinal(fdbErrorCode rc) {
  switch (rc) {
    case FDB_INVALID_SIGNATURE:
    case FDB_BYTE_ORDER_MISMATCH:
    case FDB_TYPE_MISMATCH:
    case FDB_VERSION_MISMATCH:
    case FDB_HEADER_CORRUPTED:
    case FDB_STRING_FIELD_COUNT_MISMATCH:
    case FDB_NUMERIC_FIELD_COUNT_MISMATCH:
    case FDB_STRING_FIELD_NAMES_MISMATCH:
    case FDB_NUMERIC_FIELD_NAMES_MISMATCH:
    case FDB_CONFIGURATION_MISMATCH:
      return true;
    default:
      return false;
  }
}

// Encodes the whole header of a new file: general header, then the owner's type and table
// header, then the general header again with the size now known.
fdbErrorCode encodeNewHeader(tableStorage* storage, KOSByteStream* stream, std::uint32_t* genHeaderEnd,
                             std::uint32_t* headerSize) {
  genHeader header;
  genHeader_init(&header, 0);
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_setReversed(stream, storage->reversed);
  genHeader_write(&header, stream);
  *genHeaderEnd = byteStream_getDataLength(stream);
  fdbErrorCode rc = storage->callbacks.writeHeader(storage->owner, stream);
  if (rc == 0) rc = byteStream_getError(stream);
  if (rc != 0) return rc;
  std::uint32_t size = byteStream_getDataLength(stream);
  header.headerSize = size;
  byteStream_resetWrite(stream, 0);
  genHeader_write(&header, stream);
  byteStream_resetWrite(stream, size);
  *headerSize = size;
  return 0;
}

// The steps of tsX_openReplica, which log under its name.

// A new file, or an empty one opened for writing: the whole header in one write. A new file
// takes the byte order of the table whose header was verified last. The file is new or empty
// here, so a header refused for its size leaves nothing behind but that.
fdbErrorCode initNewFile(tableStorage* storage, tableFile* file, KOSByteStream* stream,
                         std::int64_t* masterSize) {
  storage->reversed = fdb_lastOpenedByteOrderReversed();
  tableFileSetReversed(file, storage->reversed);
  std::uint32_t headerSize = 0;
  fdbErrorCode rc = encodeNewHeader(storage, stream, &storage->genHeaderEnd, &headerSize);
  if (rc == 0 && headerSize > kMaxHeaderSize) {
    // Refused before anything is written: readers would not accept it.
    fdbLog_warning("tsX_openReplica", "Table header of %u bytes exceeds the limit of %u bytes\n", headerSize,
                   kMaxHeaderSize);
    rc = FDB_WRONG_PARAMETER;
  }
  if (rc == 0) {
    storage->headerSize = headerSize;
    rc = tableFileSeekSet(file, 0);
  }
  if (rc == 0) rc = byteStream_writeToFile(stream, file);
  if (rc == 0) rc = tableFileFlush(file);
  if (rc == 0) {
    if (*masterSize == 0) {
      *masterSize = headerSize;
    } else if (headerSize != *masterSize) {
      rc = FDB_UNRECOVERABLE;  // a new replica cannot catch up with a master holding frames
    }
  }
  return rc;
}

// An existing file's header, checked and handed to the owner: the general header, then the
// owner's verify and, when that passes, its load. *fatal: the file must not be repaired.
fdbErrorCode checkExistingHeader(tableStorage* storage, tableFile* file, KOSByteStream* stream,
                                 std::int64_t size, std::int64_t masterSize, bool* fatal) {
  genHeader header;
  fdbErrorCode rc = byteStream_readFromFile(stream, file, static_cast<std::uint32_t>(size < kMaxHeaderSize ? size : kMaxHeaderSize));
  // A file cut inside the general header is 6 (repairable) when it begins with the magic, else
  // 5 (final: a writer must not "repair" what is no FileDB table).
  if (rc == 0) rc = genHeader_readChecked(&header, stream);
  if (rc == 0) {
    // A type header of neither type is a damaged header (24), not a table of another type (9).
    const std::uint32_t end = byteStream_getReadOffset(stream);
    int type = TABLE_TYPE_ANY;
    if (typeHeader_read(stream, &type) == FDB_INVALID_SIGNATURE) rc = FDB_HEADER_CORRUPTED;
    byteStream_clearError(stream);
    byteStream_resetRead(stream, BYTE_STREAM_FORWARD, end);
  }
  *fatal = rc != 0 && isFinal(rc);
  if (rc == 0) {
    storage->genHeaderEnd = byteStream_getReadOffset(stream);
    storage->reversed = byteStream_isReversed(stream);
    tableFileSetReversed(file, storage->reversed);
    if (masterSize == 0) storage->headerSize = header.headerSize;
    rc = storage->callbacks.verify(storage->owner, file, stream, storage->genHeaderEnd);
    if (storage->mode == TABLE_FILE_READ && rc == FDB_FILE_TOO_SHORT) rc = 0;
    *fatal = isFinal(rc);
    if (rc == 0) rc = storage->callbacks.load(storage->owner, file, stream, storage->genHeaderEnd);
  }
  return rc;
}

// A writer's replica opened after the reference file takes the reference's size: a longer one
// is cut to it (and then recovered), a shorter one cannot catch up.
fdbErrorCode matchMasterSize(tableFile* file, const char* path, std::int64_t size,
                             std::int64_t masterSize, fdbErrorCode rc, bool* fatal) {
  if (size > masterSize) {
    fdbErrorCode cut = tableFileTruncate(file, masterSize);
    if (cut != 0) {
      *fatal = true;
      return cut;
    }
    fdbLog_warning("tsX_openReplica", "Replica %s was truncated, old size: %lld, new size: %lld\n", path,
                   static_cast<long long>(size), static_cast<long long>(masterSize));
    return FDB_FILE_TOO_SHORT;
  }
  if (size < masterSize) {
    *fatal = true;
    return FDB_UNRECOVERABLE;
  }
  return rc;
}

// The owner repairs the file in place; both outcomes are logged.
fdbErrorCode recoverFile(tableStorage* storage, tableFile* file, const char* path, std::int64_t size) {
  fdbErrorCode rc = storage->callbacks.recover(storage->owner, file);
  if (rc != 0) {
    fdbLog_warning("tsX_openReplica", "Table %s recovery failed!\n", path);
  } else {
    fdbLog_warning("tsX_openReplica", "Table %s was recovered, old size: %lld, new size: %lld\n", path,
                   static_cast<long long>(size), static_cast<long long>(tableFileCachedSize(file)));
  }
  return rc;
}

// An existing file: its header checked and loaded, a writer's replica brought to the
// reference's size, and a file that is not final repaired by a writer.
fdbErrorCode openExistingFile(tableStorage* storage, tableFile* file, KOSByteStream* stream,
                              const char* path, std::int64_t* masterSize) {
  std::int64_t size = tableFileCachedSize(file);
  bool fatal = false;
  fdbErrorCode rc = checkExistingHeader(storage, file, stream, size, *masterSize, &fatal);
  if (!fatal && *masterSize != 0 && storage->mode == TABLE_FILE_READ_WRITE) {
    rc = matchMasterSize(file, path, size, *masterSize, rc, &fatal);
  }
  if (!fatal && rc != 0 && storage->mode == TABLE_FILE_READ_WRITE) rc = recoverFile(storage, file, path, size);
  if (rc == 0 && *masterSize == 0) {
    // A writer trusts its cached size; a reader takes what it read at the start.
    *masterSize = storage->mode == TABLE_FILE_READ_WRITE ? tableFileCachedSize(file) : size;
  }
  return rc;
}

// Opens one file: a new (or, for a writer, empty) file gets its header; an existing one is
// checked, loaded and repaired when it can be. *masterSize is 0 for the first file and the
// reference file's size after it.
fdbErrorCode tsX_openReplica(tableStorage* storage, tableFile** fileOut, const char* path, int mode,
                             std::int64_t* masterSize) {
  *fileOut = nullptr;
  KOSByteStream* stream = byteStream_create(kMaxHeaderSize);
  if (stream == nullptr) return FDB_OUT_OF_MEMORY;
  tableFile* file = nullptr;
  int created = 0;
  fdbErrorCode rc = tableFileOpen(&file, path, mode, &created);
  if (rc != 0) fdbLog_warning("tsX_openReplica", "Unable to open a file %s in mode %d.\n", path, mode);
  if (rc == 0 && (created || (storage->mode == TABLE_FILE_READ_WRITE && tableFileCachedSize(file) == 0))) {
    rc = initNewFile(storage, file, stream, masterSize);
  } else if (rc == 0) {
    rc = openExistingFile(storage, file, stream, path, masterSize);
  }
  if (rc != 0 && file != nullptr) {
    tableFileClose(file);
    file = nullptr;
  }
  byteStream_destroy(stream);
  *fileOut = file;
  return rc;
}

fdbErrorCode tsX_open(tableStorage* storage, int mode) {
  storage->activeCount = 0;
  std::int64_t masterSize = 0;
  fdbErrorCode rc = 0;
  for (std::uint32_t i = 0; i < storage->fileCount; ++i) {
    const char* path = tableConfig_getRootPath(storage->config, i);
    tableFile* file = nullptr;
    rc = path != nullptr ? tsX_openReplica(storage, &file, path, mode, &masterSize) : FDB_WRONG_PARAMETER;
    storage->files[i] = file;
    if (rc == 0) {
      storage->active[storage->activeCount++] = static_cast<std::int32_t>(i);
    } else if (storage->activeCount > 0) {
      fdbLog_warning("tsX_open", "Unable to open a replica %s, reason: %s\n", path != nullptr ? path : "(null)",
                     fdb_getErrorMessage(rc));
    }
  }
  for (std::uint32_t i = storage->activeCount; i < storage->fileCount; ++i) storage->active[i] = -1;
  if (storage->activeCount == 0) return rc;
  tableFile* master = storage->files[storage->active[0]];
  return storage->callbacks.afterOpen(storage->owner, master, tableFileCachedSize(master), storage->headerSize,
                                      storage->genHeaderEnd);
}

// Closes every open file, last first. On Linux a descriptor is released even when closing
// reports an error, so closing goes on; the first error is returned.
fdbErrorCode tsX_close(tableStorage* storage) {
  fdbErrorCode result = 0;
  while (storage->activeCount > 0) {
    std::uint32_t last = storage->activeCount - 1;
    std::int32_t index = storage->active[last];
    fdbErrorCode rc = tableFileClose(storage->files[index]);
    storage->files[index] = nullptr;
    storage->active[last] = -1;
    storage->activeCount = last;
    if (rc != 0) {
      fdbLog_warning("tsX_close", "tableFileClose(%s) failed: %s.\n",
                     tableConfig_getRootPath(storage->config, static_cast<std::uint32_t>(index)),
                     fdb_getErrorMessage(rc));
      if (result == 0) result = rc;
    }
  }
  return result;
}

// Opens the closed files again in `mode`; on failure they stay closed and the recorded mode
// stays the old one.
fdbErrorCode tableReopen(tableStorage* storage, int mode, int recorded) {
  int previous = storage->mode;
  storage->mode = recorded;  // the open rules read the recorded mode
  fdbErrorCode rc = tsX_open(storage, mode);
  if (rc != 0) {
    tsX_close(storage);
    storage->mode = previous;
  }
  FDB_DEBUG("tableReopen", "(mode=%ld) returned %ld.\n", static_cast<long>(mode), static_cast<long>(rc));
  return rc;
}

void freeArrays(tableStorage* storage) {
  std::free(storage->active);
  std::free(storage->files);
  storage->active = nullptr;
  storage->files = nullptr;
  storage->fileCount = 0;
}

}  // namespace

tableStorage* tableStorage_create(const vmt* callbacks, void* owner, KOSFdbTableConfig* config) {
  FDB_NOTE("+ tableStorage_create", "owner=%p, (KOSFdbTableConfig*)config=%p.\n", owner,
           static_cast<void*>(config));
  if (callbacks == nullptr) return nullptr;
  auto* storage = static_cast<tableStorage*>(std::calloc(1, sizeof(tableStorage)));
  if (storage != nullptr) {
    storage->callbacks = *callbacks;
    storage->owner = owner;
    storage->config = config;
    storage->genHeaderEnd = kGenHeaderSize;
  }
  FDB_NOTE("- tableStorage_create", "self=%p, self->config=%p\n", static_cast<void*>(storage),
           static_cast<void*>(config));
  return storage;
}

fdbErrorCode tableStorage_init(tableStorage* storage, int mode) {
  if (storage == nullptr) return FDB_NULL_POINTER;
  FDB_NOTE("+ tableStorage_init", "self=%p, config=%p\n", static_cast<void*>(storage),
           static_cast<void*>(storage->config));
  if (mode < TABLE_FILE_READ || mode > TABLE_FILE_CREATE) return FDB_WRONG_PARAMETER;
  if (storage->activeCount > 0) return FDB_WRONG_PARAMETER;  // already open
  freeArrays(storage);
  storage->mode = mode == TABLE_FILE_READ ? TABLE_FILE_READ : TABLE_FILE_READ_WRITE;
  std::uint32_t count = tableConfig_getFileCount(storage->config);
  storage->files = static_cast<tableFile**>(std::calloc(count, sizeof(tableFile*)));
  storage->active = static_cast<std::int32_t*>(std::malloc(count * sizeof(std::int32_t)));
  if (storage->files == nullptr || storage->active == nullptr) {
    freeArrays(storage);
    return FDB_OUT_OF_MEMORY;
  }
  storage->fileCount = count;
  for (std::uint32_t i = 0; i < count; ++i) storage->active[i] = -1;
  fdbErrorCode rc = tsX_open(storage, mode);
  if (rc != 0) tableStorage_uninit(storage);
  FDB_NOTE("- tableStorage_init", "self=%p, result=%d\n", static_cast<void*>(storage), rc);
  return rc;
}

fdbErrorCode tableStorage_uninit(tableStorage* storage) {
  if (storage == nullptr) return 0;
  FDB_NOTE("+ tableStorage_uninit", "self=%p, config=%p\n", static_cast<void*>(storage),
           static_cast<void*>(storage->config));
  fdbErrorCode rc = tsX_close(storage);
  freeArrays(storage);
  FDB_NOTE("- tableStorage_uninit", "self=%p, config=%p\n", static_cast<void*>(storage),
           static_cast<void*>(storage->config));
  return rc;
}

void tableStorage_destroy(tableStorage* storage) {
  if (storage == nullptr) return;
  FDB_NOTE("+ tableStorage_destroy", "self=%p, config=%p\n", static_cast<void*>(storage),
           static_cast<void*>(storage->config));
  // Files first: their close warnings name paths held by the configuration.
  tableStorage_uninit(storage);
  tableConfig_destroy(storage->config);
  FDB_NOTE("- tableStorage_destroy", "self=%p\n", static_cast<void*>(storage));
  std::free(storage);
}

fdbErrorCode tableStorage_ensureMode(tableStorage* storage, int mode) {
  if (storage == nullptr || storage->active == nullptr) return FDB_NULL_POINTER;
  // Compared as recorded (an open in mode 2 is recorded as 1): a writer asked for mode 2 keeps
  // its table instead of reopening and emptying it, and a repeated call does nothing.
  int recorded = mode == TABLE_FILE_READ ? TABLE_FILE_READ : TABLE_FILE_READ_WRITE;
  if (recorded == storage->mode) return 0;
  FDB_DEBUG("tableStorage_ensureMode", "reopening table: old mode=%ld, new mode=%ld.\n",
            static_cast<long>(storage->mode), static_cast<long>(mode));
  fdbErrorCode rc = tsX_close(storage);
  if (rc == 0) rc = tableReopen(storage, mode, recorded);
  return rc;
}

tableFile* tableStorage_nextFile(tableStorage* storage, fileHandle* cursor) {
  if (storage == nullptr || storage->active == nullptr) return nullptr;
  std::uint32_t position = cursor != nullptr ? cursor->position : 0;
  if (position >= storage->activeCount || storage->active[position] < 0) return nullptr;
  if (cursor != nullptr) cursor->position += 1;
  return storage->files[storage->active[position]];
}

fdbErrorCode tableStorage_closeCurrent(tableStorage* storage, fileHandle* cursor) {
  if (storage == nullptr || cursor == nullptr || storage->active == nullptr) return FDB_NULL_POINTER;
  if (cursor->position == 0 || cursor->position > storage->activeCount) return FDB_WRONG_PARAMETER;
  std::uint32_t position = cursor->position - 1;
  std::int32_t index = storage->active[position];
  tableFileClose(storage->files[index]);
  storage->files[index] = nullptr;  // no dangling pointer to the closed file
  for (std::uint32_t i = position; i + 1 < storage->activeCount; ++i) storage->active[i] = storage->active[i + 1];
  storage->activeCount -= 1;
  storage->active[storage->activeCount] = -1;
  cursor->position -= 1;
  return 0;
}

fdbErrorCode tableStorage_writeEachFile(tableStorage* storage, const char* functionName,
                                        tableStorageFileWrite write, void* context) {
  fdbErrorCode result = FDB_WRITE_ERROR;
  bool written = false;
  fileHandle cursor{0};
  while (tableFile* file = tableStorage_nextFile(storage, &cursor)) {
    fdbErrorCode rc = write(file, context);
    if (rc == 0) {
      written = true;
      result = 0;
      continue;
    }
    if (!written) result = rc;
    int position = static_cast<int>(cursor.position) - 1;
    tableStorage_closeCurrent(storage, &cursor);
    char text[512];
    fdbLog_warning(functionName, "Replica %d closed due to file write error: %s\n", position,
                   fdb_getErrorText(rc, text, sizeof text));
  }
  return result;
}

int tableStorage_isOpen(const tableStorage* storage) { return storage != nullptr && storage->activeCount > 0; }
KOSFdbTableConfig* tableStorage_getConfig(const tableStorage* storage) {
  return storage != nullptr ? storage->config : nullptr;
}
int tableStorage_getMode(const tableStorage* storage) { return storage != nullptr ? storage->mode : 0; }
std::uint32_t tableStorage_getGenHeaderEnd(const tableStorage* storage) { return storage->genHeaderEnd; }
std::uint32_t tableStorage_getHeaderSize(const tableStorage* storage) { return storage->headerSize; }
std::uint32_t tableStorage_getFooterSize(const tableStorage* storage) { return storage->footerSize; }
void tableStorage_setFooterSize(tableStorage* storage, std::uint32_t footerSize) { storage->footerSize = footerSize; }
int tableStorage_isReversed(const tableStorage* storage) { return storage->reversed; }

tvBlock* tv_create(tableStorage* storage, std::uint32_t size) {
  auto* block = static_cast<tvBlock*>(std::malloc(sizeof(tvBlock)));
  if (block == nullptr) return nullptr;
  block->stream = byteStream_create(size);
  if (block->stream == nullptr) {
    std::free(block);
    return nullptr;
  }
  block->storage = storage;
  block->offset = 0;
  block->size = size;
  return block;
}

void tv_destroy(tvBlock* block) {
  if (block == nullptr) return;
  byteStream_destroy(block->stream);
  std::free(block);
}

fdbErrorCode tv_setRange(tvBlock* block, std::int64_t offset, std::uint32_t size) {
  if (block == nullptr) return FDB_NULL_POINTER;
  block->offset = offset;
  if (size == 0) return 0;
  if (size > byteStream_getCapacity(block->stream)) {
    KOSByteStream* stream = byteStream_create(size);
    if (stream == nullptr) return FDB_OUT_OF_MEMORY;
    byteStream_destroy(block->stream);
    block->stream = stream;
  }
  block->size = size;
  return 0;
}

KOSByteStream* tv_getStream(tvBlock* block, std::uint32_t readOffset) {
  byteStream_setReversed(block->stream, block->storage->reversed);
  byteStream_resetRead(block->stream, BYTE_STREAM_FORWARD, readOffset);
  return block->stream;
}

fdbErrorCode tv_loadData(tvBlock* block) {
  if (block == nullptr) return FDB_NULL_POINTER;
  tableFile* master = tableStorage_nextFile(block->storage, nullptr);
  if (master == nullptr) return FDB_MASTER_INACTIVE;
  fdbErrorCode rc = tableFileRefresh(master);
  if (rc == 0) rc = tableFileSeekSet(master, block->offset);
  if (rc == 0) rc = byteStream_readFromFile(block->stream, master, block->size);
  return rc;
}

namespace {

fdbErrorCode saveBlock(tableFile* file, void* context) {
  auto* block = static_cast<tvBlock*>(context);
  fdbErrorCode rc = tableFileSeekSet(file, block->offset);
  if (rc == 0) rc = byteStream_writeToFile(block->stream, file);
  if (rc == 0) rc = tableFileFlush(file);
  return rc;
}

}  // namespace

fdbErrorCode tv_saveData(tvBlock* block) {
  if (block == nullptr) return FDB_NULL_POINTER;
  return tableStorage_writeEachFile(block->storage, "tv_saveData", saveBlock, block);
}
