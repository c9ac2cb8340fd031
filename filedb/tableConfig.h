// KOSFdbTableConfig: what a table is before it is opened: its file name, the roots of its
// master file and replicas, the layout of a message table and the tags of a session-info table.
//
// The configuration is the caller's until it is handed to a table (mt_create, si_create); the
// table's storage then owns it and frees it.
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"

inline constexpr std::uint32_t kMaxStringFields = 16;         // all string fields of a record
inline constexpr std::uint32_t kFixedStringFields = 4;        // ClOrdID, ExecID, message, rest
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
// The counts a message table can hold, the rules a stored header is held to: 8 unless
// messagesPerFrame > 0, stringFields 4..16, indexedStringFields = stringFields - 2 and
// numericFields 0..16. Frame code indexes fixed arrays by these counts and divides by
// messagesPerFrame, so no table is opened or written with counts outside them.
fdbErrorCode mtParams_check(const mtParams* params);
// Tags 2, 1, 3, 4, 5, 6, the other slots 0.
void siParams_default(siParams* params);

// NULL when rootCount < 1 or out of memory.
KOSFdbTableConfig* tableConfig_create(const char* tableName, std::uint32_t rootCount);
void tableConfig_destroy(KOSFdbTableConfig* config);

// The root's file path: rootDir, "/" and the table name. A root longer than one character
// that ends with "/" or "\" is joined without another separator; "\" in a root (a Windows
// path) is read as "/". A NULL rootDir leaves the path NULL. The caller keeps index below
// rootCount (8 otherwise).
fdbErrorCode tableConfig_setRoot(KOSFdbTableConfig* config, std::uint32_t index, const char* rootDir);
// Adds a configured field name (a copy; NULL for no name): 32 / 33 beyond the limits, after a
// WARNING, with the configuration unchanged.
fdbErrorCode tableConfig_addStringFieldName(KOSFdbTableConfig* config, const char* name);
fdbErrorCode tableConfig_addNumericFieldName(KOSFdbTableConfig* config, const char* name);
// Copies whichever of the two is given; 8 with nothing changed when the message-table counts
// fail mtParams_check.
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

// Reads the layout of the table at the master path into the configuration: the configured
// field names of a message table (messagesPerFrame stays the configuration's), or the tag
// list of a session-info table. *type is TABLE_TYPE_ANY or the expected type on input (9 when
// the file holds the other) and the found type on output.
fdbErrorCode tableConfig_loadFromTable(KOSFdbTableConfig* config, int* type);
