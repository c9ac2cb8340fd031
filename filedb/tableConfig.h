// KOSFdbTableConfig: what a table is before it is opened: its file name, the roots of its
// master file and replicas, the layout of a message table and the tags of a session-info table.
//
// The configuration is the caller's until it is handed to a table (mt_create, si_create); the
// table's storage then owns it and frees it.
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"

inline constexpr std::uint32_t kMaxStringFields = 16;         // all string fields of a record
// The four string fields every record has: ClOrdID and ExecID first, the wire message and the
// non-metadata fields last; the configured ones stand between them (mtRecord.h gives the order).
inline constexpr std::uint32_t kFixedStringFields = 4;
inline constexpr std::uint32_t kMaxConfiguredStringFields = 12;
inline constexpr std::uint32_t kMaxNumericFields = 16;
inline constexpr std::uint32_t kMaxSessionInfoTags = 32;

// The four counts of a message table, in this order on disk (mtHeader) and in memory.
struct mtParams {
  std::uint32_t messagesPerFrame;
  std::uint32_t stringFields;         // 4 fixed + configured
  std::uint32_t indexedStringFields;  // ClOrdID, ExecID + configured: stringFields - 2
  std::uint32_t numericFields;        // configured numeric fields
};

struct siParams {
  std::uint32_t tagCount;
  std::uint32_t tags[kMaxSessionInfoTags];
};

struct KOSFdbTableConfig;

// messagesPerFrame 1000, stringFields 4, indexedStringFields 2, numericFields 0.
void mtParams_default(mtParams* params);
// The counts a message table can hold, the rules a stored header is held to:
// FDB_WRONG_PARAMETER (8) unless messagesPerFrame > 0, stringFields 4..16,
// indexedStringFields = stringFields - 2 and numericFields 0..16. Frame code indexes fixed
// arrays by these counts and divides by messagesPerFrame, so no table is opened or written
// with counts outside them.
// Given the configuration the counts come from, its names must also lie within them:
// FDB_STRING_FIELD_COUNT_MISMATCH (34) / FDB_NUMERIC_FIELD_COUNT_MISMATCH (35), after a
// WARNING, for a name in a slot the counts leave out (names added, then the counts reset by
// tableConfig_setParams): such a table would drop the column and refuse every write that
// carries it.
fdbErrorCode mtParams_check(const mtParams* params, const KOSFdbTableConfig* config = nullptr);
// Tags 2, 1, 3, 4, 5, 6, the other slots 0.
void siParams_default(siParams* params);

// NULL when rootCount < 1 or out of memory.
KOSFdbTableConfig* tableConfig_create(const char* tableName, std::uint32_t rootCount);
void tableConfig_destroy(KOSFdbTableConfig* config);

// The root's file path: rootDir, "/" and the table name. A root longer than one character
// that ends with "/" or "\" is joined without another separator; "\" in a root (a Windows
// path) is read as "/". A NULL rootDir leaves the path NULL. The caller keeps index below
// rootCount (FDB_WRONG_PARAMETER, 8, otherwise).
fdbErrorCode tableConfig_setRoot(KOSFdbTableConfig* config, std::uint32_t index, const char* rootDir);
// Adds a configured field name (a copy; NULL for no name) and counts it: stringFields and
// indexedStringFields, or numericFields, grow by one. FDB_TOO_MANY_STRING_FIELDS (32) /
// FDB_TOO_MANY_NUMERIC_FIELDS (33) beyond the limits, after a WARNING, with the configuration
// unchanged. Set the counts (tableConfig_setParams) before adding names, not after: the
// counts given there replace the ones the names made.
fdbErrorCode tableConfig_addStringFieldName(KOSFdbTableConfig* config, const char* name);
fdbErrorCode tableConfig_addNumericFieldName(KOSFdbTableConfig* config, const char* name);
// Copies whichever of the two is given; FDB_WRONG_PARAMETER (8) with nothing changed when the
// message-table counts fail mtParams_check.
fdbErrorCode tableConfig_setParams(KOSFdbTableConfig* config, const mtParams* messageTable,
                                   const siParams* sessionInfo);

const char* tableConfig_getTableName(const KOSFdbTableConfig* config);
std::uint32_t tableConfig_getRootCount(const KOSFdbTableConfig* config);
mtParams* tableConfig_getMessageTableParams(KOSFdbTableConfig* config);
siParams* tableConfig_getSessionInfoParams(KOSFdbTableConfig* config);
const char* tableConfig_getRootPath(const KOSFdbTableConfig* config, std::uint32_t index);
const char* tableConfig_getMasterPath(const KOSFdbTableConfig* config);
const char* tableConfig_getStringFieldName(const KOSFdbTableConfig* config, std::uint32_t index);
const char* tableConfig_getNumericFieldName(const KOSFdbTableConfig* config, std::uint32_t index);
// Number of files a storage opens: 1, the master, whatever rootCount says. Replica roots are
// carried and printed, never opened.
std::uint32_t tableConfig_getFileCount(const KOSFdbTableConfig* config);

enum { TABLE_TYPE_ANY = -1, TABLE_TYPE_MESSAGE = 0, TABLE_TYPE_SESSION_INFO = 1 };

// Reads the layout of the table at the master path into the configuration: the configured field
// names of a message table (messagesPerFrame stays the configuration's), or the tag list of a
// session-info table. *type is TABLE_TYPE_ANY or the expected type on input (FDB_TYPE_MISMATCH, 9,
// when the file holds the other) and the found type on output.
fdbErrorCode tableConfig_loadFromTable(KOSFdbTableConfig* config, int* type);

// Takes the messagesPerFrame stored in the message table at the master path into the
// configuration, so that the console tools read tables written with any frame size; nothing
// changes when the file is not a readable message table.
void tableConfig_adoptStoredFrameSize(KOSFdbTableConfig* config);
