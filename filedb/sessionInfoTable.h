// siTable: a connection's small state, one int64 per integer tag, kept in a session-info table.
//
// The file holds the tag list in its header (siHeader.h) and the values right after it, one per
// tag in the order of the tags; every write rewrites the whole value block in place. A writer
// answers reads from its cached values and never rereads the file; a reader reloads the block
// from the file before every read, so it sees what a writer in another process wrote last; it
// reads the block until two reads agree, so not half of a write under way, and the writer never
// waits for a reader (tableFileReadBlock, tableFileWriteBlock).
// Calling order: si_create, si_open, reads and writes, si_close, si_destroy.
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"
#include "filedb/siHeader.h"
#include "filedb/tableConfig.h"
#include "filedb/tableStorage.h"

struct siTable {
  tableStorage* storage;
  // The configured tags until a file is verified, the file's own list (in its order) after.
  std::uint32_t tagCount;
  std::uint32_t tags[kMaxSessionInfoTags];
  std::int64_t values[kMaxSessionInfoTags];  // cached, in the order of tags
};

// The table takes the configuration over, also when it fails (NULL): the caller must not free
// it afterwards.
siTable* si_create(KOSFdbTableConfig* config);
void si_destroy(siTable* table);
// mode 0 read, 1 read-write (a missing file is created), 2 create and truncate. Clears the
// cached values first. FDB_WRONG_PARAMETER (8) when the configuration lists no tag or more than 32.
fdbErrorCode si_open(siTable* table, int mode);
fdbErrorCode si_close(siTable* table);

// values[i] = the value of tags[i]. FDB_NO_DATA (22) when a tag is not stored in the table; the
// caller's values are then left as they were. A reader first reloads the values from the master
// file (FDB_MASTER_INACTIVE, 31, when none is open).
fdbErrorCode si_read(siTable* table, std::uint32_t count, const std::uint32_t* tags,
                     std::int64_t* values);
// Sets the value of each tag and rewrites the value block. A reader becomes a writer first.
// FDB_WRONG_PARAMETER (8) when a tag is not stored in the table: then no value changes and nothing
// is written.
fdbErrorCode si_write(siTable* table, std::uint32_t count, const std::uint32_t* tags,
                      const std::int64_t* values);
// Writes 0 for every tag.
fdbErrorCode si_drop(siTable* table);

// The session-info callbacks of the table storage.
const vmt* si_vmt(void);
fdbErrorCode siX_writeHeader(void* owner, KOSByteStream* stream);
fdbErrorCode siX_verify(void* owner, tableFile* file, KOSByteStream* stream,
                        std::uint32_t genHeaderEnd);
fdbErrorCode siX_load(void* owner, tableFile* file, KOSByteStream* stream,
                      std::uint32_t genHeaderEnd);
fdbErrorCode siX_recover(void* owner, tableFile* file);
fdbErrorCode siX_afterOpen(void* owner, tableFile* masterFile, std::int64_t masterSize,
                           std::uint32_t headerSize, std::uint32_t genHeaderEnd);
