// tableadmin compact and cleanup.
//
// Compaction never loses data: the table's writer lock is held from before its records are
// read until the compacted copy has replaced it (a live writer makes the command fail with 4
// and change nothing); the backup name is taken with link(2), which never overwrites; the
// compacted copy and the folder are synced before the copy replaces the table with one atomic
// rename(2); and a connection's session-info values are written before its tables are swapped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "filedb/tableFile.h"
#include "tableadmin.h"

namespace {

std::string numbered(const std::string& base, int n) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%03d", n);
  return base + suffix;
}

// The local time formatted "%Y%m%d_%H%M"; empty when it cannot be formatted.
std::string minuteText(const std::tm& broken) {
  char buffer[80];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M", &broken);
  return std::string(buffer, n);
}

void syncFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The lock a table's writer holds while it has the table open: held here, no writer can open
// the table (and none is writing it now). -1 with errno set when it cannot be taken.
int lockTable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A temporary table name T_nnn taken by creating the file exclusively, with the table's
// permissions; empty when none could be made.
std::string createTemporaryFile(const std::string& table) {
  struct stat source {};
  const mode_t mode = stat(table.c_str(), &source) == 0 ? (source.st_mode & 0777) : 0644;
  for (int n = 1; n <= 999; ++n) {
    const std::string name = numbered(table, n);
    if (canOpenForReading(name)) continue;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      std::perror("Creating temporary table");
      return std::string();
    }
    fchmod(fd, mode);
    close(fd);
    return name;
  }
  return std::string();
}

// The copy of the source's layout, with the source's frame size.
fdbErrorCode createTemporaryTable(const std::string& tempName, messageTable* source, messageTable** out) {
  const std::size_t slash = tempName.find_last_of('/');
  const std::string root = slash == std::string::npos ? "./" : tempName.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? tempName : tempName.substr(slash + 1);
  KOSFdbTableConfig* config = tableConfig_create(name.c_str(), 1);
  if (!config) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = tableConfig_setRoot(config, 0, root.c_str());
  const mtHeader* header = mt_getHeader(source);
  for (std::uint32_t i = 0; rc == 0 && i < mt_getConfiguredStringFieldCount(source); ++i) {
    rc = tableConfig_addStringFieldName(config, header->stringNames[i].length ? header->stringNames[i].name : nullptr);
  }
  for (std::uint32_t i = 0; rc == 0 && i < mt_getNumericFieldCount(source); ++i) {
    rc = tableConfig_addNumericFieldName(config, header->numericNames[i].length ? header->numericNames[i].name : nullptr);
  }
  if (rc == 0) tableConfig_getMessageTableParams(config)->messagesPerFrame = header->params.messagesPerFrame;
  if (rc != 0) {
    tableConfig_destroy(config);
    return rc;
  }
  *out = mt_create(config);  // takes the configuration over
  if (!*out) return FDB_OUT_OF_MEMORY;
  return mt_open(*out, TABLE_FILE_READ_WRITE);
}

// A walk over every record of the table: where it ends and how many records it gives before
// the frame at `openFrame`. The plain walk, which the copy uses, ends the table at a frame it
// cannot read and a frame at a record it cannot decode; the tolerant one reads such a frame as
// far as it can, shows the damaged record and goes on.
struct walkResult {
  std::int64_t end = 0;
  std::uint64_t recordsBefore = 0;
};

fdbErrorCode walk(messageTable* table, bool tolerant, std::int64_t openFrame, walkResult* out) {
  mtIterator* it = nullptr;
  fdbErrorCode rc = mt_getMessages(table, nullptr, &it);
  for (int eof = 0; rc == 0;) {
    rc = tolerant ? mtIterator_nextFollow(it, &eof, 0) : mtIterator_next(it, &eof);
    if (rc != 0 || eof) break;
    if (it->framePosition < openFrame) ++out->recordsBefore;
  }
  if (rc == 0) out->end = it->framePosition;
  rc = damageFails(it, rc);  // records a copy would lose
  mtIterator_destroy(it);
  return rc;
}

// A copy that ends before the table's open frame, or leaves out records of a closed frame that
// a damaged record hides, would lose records: such a table is not compacted (18). (A record a
// writer died in, at the end of the open frame, is no record and is left behind, as the
// writer's recovery would.)
fdbErrorCode checkCopyIsWhole(messageTable* table) {
  const std::int64_t openFrame = table->frameData.openFramePosition;
  walkResult plain;
  walkResult tolerant;
  fdbErrorCode rc = walk(table, false, openFrame, &plain);
  if (rc == 0) rc = walk(table, true, openFrame, &tolerant);
  if (rc != 0) return rc;
  const bool whole = plain.end >= std::min(tolerant.end, openFrame) && plain.recordsBefore == tolerant.recordsBefore;
  return whole ? FDB_OK : FDB_CONSISTENCY_ERROR;
}

fdbErrorCode copyRecord(void* context, mtIterator* it) {
  return mt_writeMessage(static_cast<messageTable*>(context), mtIterator_getHeader(it),
                         mtIterator_getStringFields(it), it->stringCount,
                         mtIterator_getNumericFields(it), it->numericCount);
}

// Called with the source's last good sequence number and time stamp once the compacted copy
// is complete and before it replaces the table; non-zero stops the compaction.
struct beforeSwap {
  fdbErrorCode (*call)(void* context, std::int32_t seqNum, std::int64_t timestamp);
  void* context;
};

// Moves T to its backup name (a new hard link: never overwrites) and the temporary file to T
// (atomic). 4 with the system's error text when either step fails; T is then unchanged.
int swapFiles(const std::string& table, const std::string& tempName) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string minute = minuteText(local);
  std::string backup;
  int error = EEXIST;
  for (int n = 1; n <= 999 && error == EEXIST && !minute.empty(); ++n) {
    backup = numbered(table + "_" + minute, n);
    if (canOpenForReading(backup)) continue;
    error = link(table.c_str(), backup.c_str()) == 0 ? 0 : errno;
  }
  if (error != 0 || minute.empty()) {
    errno = minute.empty() ? EINVAL : error;
    std::perror("Backuping source table");
    return FDB_SYSTEM_ERROR;
  }
  syncFolderOf(table);
  if (rename(tempName.c_str(), table.c_str()) != 0) {
    std::perror("Renaming temporary table");
    return FDB_SYSTEM_ERROR;
  }
  syncFolderOf(table);
  return 0;
}

int compactTable(const std::string& table, const params* p, const beforeSwap* hook) {
  std::fprintf(stderr, "\nCompacting table '%s'...\n", table.c_str());
  const int lock = lockTable(table);
  if (lock < 0 && errno != ENOENT) {
    std::fprintf(stderr, "%s: cannot take the table's writer lock (%s): is a writer still running?\n",
                 table.c_str(), std::strerror(errno));
    return FDB_SYSTEM_ERROR;
  }
  openedTable source;
  messageTable* temp = nullptr;
  std::string tempName;
  std::int32_t lastSeqNum = 0;
  std::int64_t lastTimestamp = 0;
  fdbErrorCode rc = openTableConfig(table, TABLE_TYPE_MESSAGE, &source);
  if (rc == 0) {
    tempName = createTemporaryFile(table);
    rc = tempName.empty() ? FDB_OPEN_FAILED : createTemporaryTable(tempName, source.messages, &temp);
  }
  if (rc == 0) rc = checkCopyIsWhole(source.messages);
  if (rc == 0) rc = readFilteredRecords(source.messages, p, false, temp, copyRecord, nullptr, nullptr);
  if (rc == 0) rc = mt_flush(temp);
  if (rc == 0) rc = tableFileCommit(mt_getMasterFile(temp));
  if (rc == 0 && hook) rc = mt_getLastGoodMsgSeqNum(source.messages, 0, &lastSeqNum, &lastTimestamp);
  if (rc != 0) reportFdbError(table, rc);
  if (temp) {
    const fdbErrorCode closed = mt_close(temp);
    if (rc == 0 && closed != 0) {
      reportFdbError(tempName, closed);
      rc = closed;
    }
    mt_destroy(temp);
  }
  if (rc == 0 && hook) rc = hook->call(hook->context, lastSeqNum, lastTimestamp);
  if (rc == 0) {
    rc = swapFiles(table, tempName);
    if (rc == 0) std::fprintf(stderr, "Table '%s' successfully compacted.\n", table.c_str());
  } else if (!tempName.empty()) {
    unlink(tempName.c_str());
  }
  if (lock >= 0) close(lock);
  return rc;
}

struct sessionInfoUpdate {
  siTable* table;
  std::string name;
  std::uint32_t tags[2];
};

// Writes the table's last good entry into the connection's session-info table when it is
// later than the stored one (or as late with a larger sequence number).
fdbErrorCode updateSessionInfo(void* context, std::int32_t seqNum, std::int64_t timestamp) {
  auto* u = static_cast<sessionInfoUpdate*>(context);
  std::int64_t stored[2] = {};
  fdbErrorCode rc = si_read(u->table, 2, u->tags, stored);
  if (rc == 0 && (timestamp > stored[1] || (timestamp == stored[1] && std::int64_t{seqNum} > stored[0]))) {
    const std::int64_t values[2] = {seqNum, timestamp};
    rc = si_write(u->table, 2, u->tags, values);
  }
  if (rc != 0) reportFdbError(u->name, rc);
  return rc;
}

int compactConnection(const std::string& connection, const params* p) {
  std::fprintf(stderr, "\nCompacting connection: %s\n", connection.c_str());
  const std::string siName = connection + "_si";
  int type = TABLE_TYPE_SESSION_INFO;
  fdbErrorCode rc = 0;
  KOSFdbTableConfig* config = loadTableConfig(siName, &type, &rc);
  siTable* si = nullptr;
  if (config) {
    si = si_create(config);  // takes the configuration over
    rc = si ? si_open(si, TABLE_FILE_READ_WRITE) : FDB_OUT_OF_MEMORY;
  }
  if (rc != 0) {
    reportFdbError(siName, rc);
    si_destroy(si);
    return rc;
  }
  const struct {
    const char* suffix;
    std::uint32_t seqTag;
    std::uint32_t timeTag;
  } tables[] = {{"_in", 3, 4}, {"_out", 5, 6}, {"_pend", 0, 0}};
  for (const auto& t : tables) {
    const std::string name = connection + t.suffix;
    if (t.seqTag == 0 && !canOpenForReading(name)) continue;
    sessionInfoUpdate update{si, siName, {t.seqTag, t.timeTag}};
    const beforeSwap hook{updateSessionInfo, &update};
    rc = compactTable(name, p, t.seqTag ? &hook : nullptr);
    if (rc != 0) break;
  }
  std::fputs("\n", stderr);
  const fdbErrorCode closed = si_close(si);
  if (rc == 0) rc = closed;
  si_destroy(si);
  return rc;
}

void removeWhileExists(const std::string& base) {
  for (int n = 1;; ++n) {
    const std::string name = numbered(base, n);
    if (!canOpenForReading(name)) return;
    std::fprintf(stderr, "removing %s\n", name.c_str());
    if (unlink(name.c_str()) != 0) std::perror("Removing file");
  }
}

void cleanupTable(const std::string& table) {
  std::fprintf(stderr, "\nRemoving temporary files for table %s\n", table.c_str());
  // The backups may be the only copy of the data when the table is gone or damaged.
  int type = TABLE_TYPE_ANY;
  fdbErrorCode rc = 0;
  KOSFdbTableConfig* config = loadTableConfig(table, &type, &rc);
  if (!config) {
    std::fprintf(stderr, "%s: the table cannot be read (FileDB error (%d): %s); nothing was removed.\n",
                 table.c_str(), static_cast<int>(rc), fdb_getErrorMessage(rc));
    return;
  }
  tableConfig_destroy(config);
  removeWhileExists(table);
  const std::time_t now = std::time(nullptr);
  std::tm minute{};
  localtime_r(&now, &minute);
  minute.tm_mday -= 1;
  std::time_t t = std::mktime(&minute);
  for (int i = 0; i < 1500; ++i) {
    std::tm local{};
    localtime_r(&t, &local);
    const std::string text = minuteText(local);
    if (!text.empty()) removeWhileExists(table + "_" + text);
    t += 60;
  }
}

}  // namespace

int command_compact(const params* p) {
  if (p->tables.empty() && p->connections.empty()) {
    std::fputs("No input tables were specified for 'compact' command.\n", stderr);
    return FDB_WRONG_PARAMETER;
  }
  for (const std::string& name : p->tables) {
    if (int rc = compactTable(name, p, nullptr)) return rc;
  }
  for (const std::string& name : p->connections) {
    if (int rc = compactConnection(name, p)) return rc;
  }
  return 0;
}

int command_cleanup(const params* p) {
  if (p->tables.empty() && p->connections.empty()) {
    std::fputs("No input tables were specified for 'cleanup' command.\n", stderr);
    return FDB_WRONG_PARAMETER;
  }
  for (const std::string& name : p->tables) cleanupTable(name);
  for (const std::string& name : p->connections) {
    std::fprintf(stderr, "\nRemoving temporary files for connection %s\n", name.c_str());
    for (const char* suffix : {"_in", "_out", "_pend"}) cleanupTable(name + suffix);
  }
  return 0;
}
