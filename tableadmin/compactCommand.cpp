// tableadmin compact and cleanup.
//
// Compaction never loses data: the table's writer lock is held from before its records are
// read until the compacted copy has replaced it (a live writer makes the command fail with 4
// and change nothing; a writer that opened the table meanwhile finds, once it has the lock,
// that the path names the copy, and goes on there); a table file this process may only read
// is held with a shared lock, which keeps writers out just as well, and every compaction also
// holds the compaction lock, so that of two compactions of one table only one goes on (the
// other fails with 4 and changes nothing), also where neither may write the file; the backup name is taken
// with link(2), which never overwrites; the compacted copy and the folder are synced before the
// copy replaces the table with one atomic rename(2). A connection's tables are all locked,
// copied and checked before any of them is changed, and its session-info values are written
// and synced before the first table is replaced: a failure before the swaps changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "filedb/fdbLog.h"
#include "filedb/mfr.h"
#include "filedb/tableFile.h"
#include "tableadmin.h"

namespace {

constexpr std::size_t kCopyBlockSize = 1 << 20;

// The backup of a compaction that could not copy every record the table named ends in this:
// it may be the only copy of those records, and cleanup never removes it.
constexpr const char* kUnreadBackupSuffix = "_damaged";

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

// A temporary table name T_nnn taken by creating the file exclusively, for this process alone
// until the copy is complete; empty when none could be made.
std::string createTemporaryFile(const std::string& table) {
  for (int n = 1; n <= 999; ++n) {
    const std::string name = numbered(table, n);
    if (canOpenForReading(name)) continue;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      std::perror("Creating temporary table");
      return std::string();
    }
    close(fd);
    return name;
  }
  return std::string();
}

// The copy of the source's layout, with the source's frame size.
fdbErrorCode createTemporaryTable(const std::string& tempName, messageTable* source, messageTable** out) {
  KOSFdbTableConfig* config = nullptr;
  fdbErrorCode rc = mt_createLayoutConfig(source, tempName.c_str(), &config);
  if (rc != 0) return rc;
  *out = mt_create(config);  // takes the configuration over
  if (!*out) return FDB_OUT_OF_MEMORY;
  rc = mt_open(*out, TABLE_FILE_READ_WRITE);
  // The copy is read by no one before it is committed and renamed: its records go out in
  // large blocks instead of one write each.
  if (rc == 0) rc = tableFileSetWriteBuffer(mt_getMasterFile(*out), kCopyBlockSize);
  return rc;
}

// The copy's walk over the source: a plain forward walk over every record (the walk a reader
// makes), writing the records the filter lets through to the copy. The record test decides for
// every record, so the copy holds exactly the records a filtered walk would give. The walk
// also notes where it ended, how many records it gave before the open frame, and whether it
// read every closed frame whole (as many records as a frame holds), one frame after the other.
struct copyWalk {
  std::int64_t end = 0;
  std::uint64_t recordsBefore = 0;
  bool closedFramesWhole = true;
  std::uint64_t read = 0;  // records the walk gave
  std::uint64_t kept = 0;  // of them, those written to the copy
  std::int32_t highestId = -1;  // the highest uniform id the walk gave (compared as signed)
  mfrDamage damage{};      // what the walks passed over
};

fdbErrorCode copyRecords(messageTable* source, const params* p, messageTable* copy, copyWalk* out) {
  mtFilter* filter = mtFilter_create();
  if (!filter) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = buildFilter(p, mt_getHeader(source), filter);
  if (rc != 0) {
    std::fputs("FileDB filter error.\n", stderr);
    mtFilter_destroy(filter);
    return rc;
  }
  const bool invert = filter->invert != 0;
  mtIterator* tester = nullptr;  // holds the filter for the record test; never walks
  rc = mt_getMessages(source, filter, &tester);  // takes the filter over
  mtIterator* it = nullptr;
  if (rc == 0) rc = mt_getMessages(source, nullptr, &it);
  const std::int64_t openFrame = source->frameData.openFramePosition;
  const std::uint32_t perFrame = mt_getHeader(source)->params.messagesPerFrame;
  std::int64_t frame = -1;
  std::int64_t frameEnd = tableStorage_getHeaderSize(source->storage);
  std::uint32_t inFrame = 0;
  for (int eof = 0; rc == 0;) {
    rc = mtIterator_next(it, &eof);
    if (rc != 0 || eof) break;
    if (it->framePosition != frame) {
      if (frame >= 0 && frame < openFrame && inFrame != perFrame) out->closedFramesWhole = false;
      if (it->framePosition != frameEnd) out->closedFramesWhole = false;  // a frame passed over
      frame = it->framePosition;
      inFrame = 0;
    }
    ++inFrame;
    ++out->read;
    out->highestId = std::max(out->highestId, static_cast<std::int32_t>(mtIterator_getHeader(it)->uniformId));
    const mfr* reader = it->frameReader;
    frameEnd = frame + reader->prefixSize + reader->dataLength + reader->footerSize;
    if (frame < openFrame) ++out->recordsBefore;
    mtRecordHeader* header = mtIterator_getHeader(it);
    mtStringField* strings = mtIterator_getStringFields(it);
    mtNumericField* numerics = mtIterator_getNumericFields(it);
    int passes = MFR_GO_ON;
    mtFilter_testRecord(&passes, tester, header, strings, static_cast<int>(it->stringCount), numerics,
                        static_cast<int>(it->numericCount));
    if ((passes == MFR_STOP) != invert) {
      rc = mt_writeMessage(copy, header, strings, it->stringCount, numerics, it->numericCount);
      ++out->kept;
    }
  }
  if (rc == 0) {
    out->end = it->framePosition;
    if (frame >= 0 && frame < openFrame && inFrame != perFrame) out->closedFramesWhole = false;
    out->damage = *mtIterator_getDamage(it);  // judged by checkDamage
  }
  mtIterator_destroy(it);
  mtIterator_destroy(tester);
  return rc;
}

// The tolerant walk over every record: where it ends and how many records it gives before the
// frame at `openFrame`. It reads a frame whose footer cannot be loaded as far as it can, shows
// a damaged record and goes on where the plain walk ends the table or the frame.
struct walkResult {
  std::int64_t end = 0;
  std::uint64_t recordsBefore = 0;
  mfrDamage damage{};
};

// Keeps the FileDB WARNINGs of a walk off standard error while it lives: the walks that check
// the copy pass over the damage the copy's walk has reported already.
class quietLog {
 public:
  explicit quietLog(bool quiet) : previous_(quiet ? fdbLog_getFacility() : nullptr) {
    if (previous_) fdbLog_setFacility(&silent_);
  }
  ~quietLog() {
    if (previous_) fdbLog_setFacility(previous_);
  }
  quietLog(const quietLog&) = delete;
  quietLog& operator=(const quietLog&) = delete;

 private:
  static void releaseNothing(logFacility*) {}
  logFacility* previous_;
  logFacility silent_{releaseNothing, nullptr, nullptr, nullptr, nullptr};
};

fdbErrorCode tolerantWalk(messageTable* table, std::int64_t openFrame, walkResult* out) {
  mtIterator* it = nullptr;
  fdbErrorCode rc = mt_getMessages(table, nullptr, &it);
  for (int eof = 0; rc == 0;) {
    rc = mtIterator_nextFollow(it, &eof, 0);
    if (rc != 0 || eof) break;
    if (it->framePosition < openFrame) ++out->recordsBefore;
  }
  if (rc == 0) {
    out->end = it->framePosition;
    out->damage = *mtIterator_getDamage(it);
  }
  mtIterator_destroy(it);
  return rc;
}

// A copy that ends before the table's open frame, or leaves out records of a closed frame that
// a damaged record hides, would lose records: such a table is not compacted (18). (A record a
// writer died in, at the end of the open frame, is no record and is left behind, as the
// writer's recovery would.) A plain walk that read every closed frame whole and reached the
// open frame left nothing for the tolerant walk to find. What the tolerant walk passed over is
// added to the copy's damage.
fdbErrorCode checkCopyIsWhole(messageTable* table, copyWalk* plain) {
  const std::int64_t openFrame = table->frameData.openFramePosition;
  if (plain->closedFramesWhole && plain->end >= openFrame) return FDB_OK;
  walkResult tolerant;
  {
    quietLog quiet(mfrDamage_found(&plain->damage));
    if (fdbErrorCode rc = tolerantWalk(table, openFrame, &tolerant)) return rc;
  }
  mfrDamage& d = plain->damage;
  d.frames = std::max(d.frames, tolerant.damage.frames);
  d.lostRecords = std::max(d.lostRecords, tolerant.damage.lostRecords);
  d.cut |= tolerant.damage.cut;
  const bool whole = plain->end >= std::min(tolerant.end, openFrame) && plain->recordsBefore == tolerant.recordsBefore;
  return whole ? FDB_OK : FDB_CONSISTENCY_ERROR;
}

fdbErrorCode countRecord(void* context, mtIterator*) {
  ++*static_cast<std::uint64_t*>(context);
  return FDB_OK;
}

// A copy of a table whose walks passed over damage (damaged frames, or the end of a cut file)
// leaves out the records that could not be read. It is made only when the operator asked to
// keep the readable records (--keep-readable; the old file stays whole as the backup), or when
// none of the records it leaves out could have passed the filter: the walk a reader makes with
// the filter, which skips a frame only where the frame's footer proves that none of its records
// passes, meets no damage and gives exactly the records copied (so no record the copy read from
// a frame that walk skipped passes the filter: the footer and the records agree). A frame
// whose footer cannot be read, and the end of a cut file, are damage to that walk too.
fdbErrorCode checkDamage(messageTable* source, const params* p, const copyWalk& walked, std::uint64_t missing) {
  if ((!mfrDamage_found(&walked.damage) && missing == 0) || p->keepReadable) return FDB_OK;
  // Records the index block names beyond those the walk found can pass any filter.
  if (missing != 0) return FDB_CONSISTENCY_ERROR;
  std::uint64_t passing = 0;
  fdbErrorCode rc = FDB_OK;
  {
    quietLog quiet(true);
    rc = readFilteredRecords(source, p, false, &passing, countRecord, nullptr, nullptr);
  }
  if (rc == FDB_OK && passing == walked.kept) return FDB_OK;
  return rc == FDB_OK ? FDB_CONSISTENCY_ERROR : rc;
}

// The table's end as its index block names it. With no writer on the table (the compaction
// holds the writer's lock) the block names every record of a table closed or flushed, and
// fewer where a writer died before it saved the block.
struct storedEnd {
  std::uint32_t count = 0;
  mthStaticIndexes indexes{};
};

// The records the index block names that the walk did not find: for a file cut short, or a walk
// that ended before the table's end.
std::uint64_t missingRecords(const storedEnd& stored, const copyWalk& walked) {
  return stored.count > walked.read ? stored.count - walked.read : 0;
}

// The records of the table that could not be read: those of the damaged frames, or, where more,
// those the index block names beyond the records found.
std::uint64_t unreadableRecords(const storedEnd& stored, const copyWalk& walked) {
  return std::max<std::uint64_t>(walked.damage.lostRecords, missingRecords(stored, walked));
}

// A uniform id once given to a record is never given to another, nor a connection message id
// of a class: the copy's index block carries the highest ids the table names (its index
// block's and those of the records read), so that what continues the table from its index
// block goes on after them, also where records could not be copied, a filter left the last
// ones out, or the last record's id no longer reads as it was given.
void keepHighestIds(messageTable* copy, const storedEnd& stored, const copyWalk& walked) {
  mthStaticIndexes& s = copy->staticIndexes;
  const std::int32_t highest = std::max({static_cast<std::int32_t>(s.lastUniform),
                                         static_cast<std::int32_t>(stored.indexes.lastUniform), walked.highestId});
  s.lastUniform = static_cast<std::uint32_t>(highest);
  for (int c = 0; c < MSG_ID_CLASS_COUNT; ++c) {
    s.lastConnMsgId[c] = std::max(s.lastConnMsgId[c], stored.indexes.lastConnMsgId[c]);
  }
}

// One table's compaction up to its swap: writers kept out (the lock held until the object
// goes), the compacted copy complete and committed under its temporary name, the source's
// last good entry, and then the backup name and the swap.
struct preparedTable {
  std::string name;
  std::uint32_t seqTag = 0;  // session-info tags of its last good entry (0: none)
  std::uint32_t timeTag = 0;
  int lock = -1;
  std::string tempName;
  std::string backup;  // a second name of the old table once taken
  bool swapped = false;
  std::int32_t lastSeqNum = 0;
  std::int64_t lastTimestamp = 0;
  bool keptReadable = false;     // compacted keeping the readable records (--keep-readable)
  bool damageFound = false;      // the readers passed over damage then
  std::uint64_t unreadable = 0;  // records that could not be read then: the backup is their only copy
  // Damage was found where the index block names no end of the table: how many records could
  // not be read is not known, and the backup may be their only copy.
  bool unreadableUnknown = false;

  preparedTable(std::string table, std::uint32_t seq, std::uint32_t time)
      : name(std::move(table)), seqTag(seq), timeTag(time) {}
  preparedTable(const preparedTable&) = delete;
  preparedTable& operator=(const preparedTable&) = delete;
  ~preparedTable() {
    if (lock >= 0) close(lock);
  }
  // Removes what the compaction made, as long as the table itself is still the old one.
  void discard() {
    if (swapped) return;
    if (!tempName.empty()) unlink(tempName.c_str());
    if (!backup.empty()) unlink(backup.c_str());
    tempName.clear();
    backup.clear();
  }
};

// Keeps the table's writers out. 4 when a writer holds it, 10 when it cannot be opened.
int holdTable(preparedTable* t) {
  int error = 0;
  if (tableFileHoldWriterLock(t->name.c_str(), &t->lock, &error) == 0) return 0;
  if (error == EWOULDBLOCK) {
    std::fprintf(stderr, "%s: cannot take the table's writer lock (%s): is a writer or another compaction still running?\n",
                 t->name.c_str(), std::strerror(error));
    return FDB_SYSTEM_ERROR;
  }
  std::fprintf(stderr, "%s: cannot open the table: %s\n", t->name.c_str(), std::strerror(error));
  reportFdbError(t->name, FDB_OPEN_FAILED);
  return FDB_OPEN_FAILED;
}

int prepareTable(const params* p, preparedTable* t) {
  std::fprintf(stderr, "\nCompacting table '%s'...\n", t->name.c_str());
  if (int rc = holdTable(t)) return rc;
  openedTable source;
  messageTable* temp = nullptr;
  copyWalk walked;
  fdbErrorCode rc = openTableConfig(t->name, TABLE_TYPE_MESSAGE, &source);
  if (rc == 0) {
    t->tempName = createTemporaryFile(t->name);
    rc = t->tempName.empty() ? FDB_OPEN_FAILED : createTemporaryTable(t->tempName, source.messages, &temp);
  }
  storedEnd stored;
  if (rc == 0) rc = copyRecords(source.messages, p, temp, &walked);
  if (rc == 0) rc = readStoredIndexBlock(source.messages, &stored.count, &stored.indexes);
  if (rc == 0) rc = checkCopyIsWhole(source.messages, &walked);
  const std::uint64_t missing = missingRecords(stored, walked);
  if (rc == 0) rc = checkDamage(source.messages, p, walked, missing);
  if (rc == FDB_CONSISTENCY_ERROR && missing != 0) {
    std::fprintf(stderr, "%s: the index block names %llu record(s), %llu of them could not be read\n",
                 t->name.c_str(), static_cast<unsigned long long>(stored.count),
                 static_cast<unsigned long long>(missing));
  }
  if (rc == 0 && p->keepReadable) {
    t->keptReadable = true;
    t->damageFound = mfrDamage_found(&walked.damage);
    t->unreadable = unreadableRecords(stored, walked);
    mfrTableEnd end;
    t->unreadableUnknown = t->damageFound && mfr_readTableEnd(source.messages->storage, &source.messages->header.params,
                                                             mt_getMasterFile(source.messages), &end) == FDB_OK &&
                           !end.named;
  }
  if (rc == 0) keepHighestIds(temp, stored, walked);
  if (rc == 0) rc = mt_flush(temp);
  if (rc == 0) rc = tableFileCommit(mt_getMasterFile(temp));
  if (rc == 0 && t->seqTag != 0) rc = mt_getLastGoodMsgSeqNum(source.messages, 0, &t->lastSeqNum, &t->lastTimestamp);
  if (rc != 0) reportFdbError(t->name, rc);
  if (rc == FDB_CONSISTENCY_ERROR && !p->keepReadable) {
    std::fprintf(stderr, "%s: nothing was changed; 'compact --keep-readable' compacts it keeping every record "
                 "that can be read\n", t->name.c_str());
  }
  if (temp) {
    const fdbErrorCode closed = mt_close(temp);
    if (rc == 0 && closed != 0) {
      reportFdbError(t->tempName, closed);
      rc = closed;
    }
    mt_destroy(temp);
  }
  // The copy gets the table's permissions once it is written: a table its owner made
  // read-only is compacted too, and stays read-only.
  struct stat table {};
  if (rc == 0 && fstat(t->lock, &table) == 0) chmod(t->tempName.c_str(), table.st_mode & 0777);
  if (rc != 0) t->discard();
  return rc;
}

// Gives the old table its backup name: a new hard link, which never overwrites. 4 with the
// system's error text and the names when none can be had; the table then has no second name.
// (A link to a file of another user that this one may not write is refused where the kernel
// protects hard links, fs.protected_hardlinks: EPERM.)
int linkBackup(preparedTable* t) {
  // The compaction lock keeps other compactions out; one that takes no such lock (an older
  // tableadmin) could still have replaced a table held with a shared lock meanwhile.
  if (!tableFileHoldsPath(t->name.c_str(), t->lock)) {
    std::fprintf(stderr, "%s: the table was replaced while it was compacted.\n", t->name.c_str());
    return FDB_SYSTEM_ERROR;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string minute = minuteText(local);
  std::string backup;
  int error = EEXIST;
  for (int n = 1; n <= 999 && error == EEXIST && !minute.empty(); ++n) {
    backup = numbered(t->name + "_" + minute, n);
    // A number is taken by either kind of backup.
    if (canOpenForReading(backup) || canOpenForReading(backup + kUnreadBackupSuffix)) continue;
    if (t->unreadable != 0 || t->unreadableUnknown) backup += kUnreadBackupSuffix;
    error = link(t->name.c_str(), backup.c_str()) == 0 ? 0 : errno;
  }
  if (error != 0 || minute.empty()) {
    std::fprintf(stderr, "Backuping source table: %s (link '%s' to '%s')\n",
                 std::strerror(minute.empty() ? EINVAL : error), t->name.c_str(), backup.c_str());
    return FDB_SYSTEM_ERROR;
  }
  t->backup = backup;
  return 0;
}

// Renames the copy over the table (atomic: readers and writers that open the table find the
// old file or the new one, never a mix). 4 with the system's error text when that fails.
int replaceTable(preparedTable* t) {
  if (rename(t->tempName.c_str(), t->name.c_str()) != 0) {
    std::perror("Renaming temporary table");
    return FDB_SYSTEM_ERROR;
  }
  t->swapped = true;
  return 0;
}

void reportCompacted(const preparedTable& t) {
  if (!t.keptReadable) {
    std::fprintf(stderr, "Table '%s' successfully compacted.\n", t.name.c_str());
  } else if (t.unreadable == 0 && t.unreadableUnknown) {
    std::fprintf(stderr,
                 "Table '%s' compacted keeping the readable records: its index block names no end of the table, so "
                 "how many record(s) could not be read is not known; the damaged file is kept as '%s'.\n",
                 t.name.c_str(), t.backup.c_str());
  } else if (t.unreadable == 0 && !t.damageFound) {
    std::fprintf(stderr,
                 "Table '%s' compacted keeping the readable records: every record could be read; the old file is "
                 "kept as '%s'.\n",
                 t.name.c_str(), t.backup.c_str());
  } else {
    std::fprintf(stderr,
                 "Table '%s' compacted keeping the readable records: %llu record(s) could not be read; the damaged "
                 "file is kept as '%s'.\n",
                 t.name.c_str(), static_cast<unsigned long long>(t.unreadable), t.backup.c_str());
  }
}

int compactTable(const std::string& table, const params* p) {
  preparedTable t(table, 0, 0);
  int rc = prepareTable(p, &t);
  if (rc == 0) rc = linkBackup(&t);
  if (rc == 0) {
    syncFolderOf(table);  // the backup name lasts before the table is replaced
    rc = replaceTable(&t);
  }
  if (rc != 0) {
    t.discard();
    return rc;
  }
  syncFolderOf(table);
  reportCompacted(t);
  return 0;
}

// Writes each table's last good entry into the connection's session-info table when it is
// later than the stored one (or as late with a larger sequence number), all in one write, and
// commits it: the values must be on disk before a table they describe is replaced.
fdbErrorCode updateSessionInfo(siTable* si, const std::string& siName,
                               const std::vector<std::unique_ptr<preparedTable>>& tables) {
  std::vector<std::uint32_t> tags;
  std::vector<std::int64_t> values;
  fdbErrorCode rc = 0;
  for (const auto& t : tables) {
    if (t->seqTag == 0) continue;
    const std::uint32_t pair[2] = {t->seqTag, t->timeTag};
    std::int64_t stored[2] = {};
    rc = si_read(si, 2, pair, stored);
    if (rc != 0) break;
    const std::int64_t seqNum = t->lastSeqNum;
    if (t->lastTimestamp > stored[1] || (t->lastTimestamp == stored[1] && seqNum > stored[0])) {
      tags.insert(tags.end(), {t->seqTag, t->timeTag});
      values.insert(values.end(), {seqNum, t->lastTimestamp});
    }
  }
  if (rc == 0 && !tags.empty()) {
    rc = si_write(si, static_cast<std::uint32_t>(tags.size()), tags.data(), values.data());
    if (rc == 0) rc = tableFileCommit(tableStorage_nextFile(si->storage, nullptr));
  }
  if (rc != 0) reportFdbError(siName, rc);
  return rc;
}

// Every table of the connection is locked, copied and checked before any is changed; then
// the backup names, the session-info values (synced), and the swaps. A failure before the
// swaps leaves every table and the session-info as they were.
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
  } parts[] = {{"_in", 3, 4}, {"_out", 5, 6}, {"_pend", 0, 0}};
  std::vector<std::unique_ptr<preparedTable>> tables;
  std::string failed;
  for (const auto& part : parts) {
    const std::string name = connection + part.suffix;
    if (part.seqTag == 0 && !canOpenForReading(name)) continue;
    tables.push_back(std::make_unique<preparedTable>(name, part.seqTag, part.timeTag));
    rc = prepareTable(p, tables.back().get());
    if (rc != 0) {
      failed = name;
      break;
    }
  }
  for (std::size_t i = 0; rc == 0 && i < tables.size(); ++i) {
    rc = linkBackup(tables[i].get());
    if (rc != 0) failed = tables[i]->name;
  }
  if (rc == 0) {
    for (const auto& t : tables) syncFolderOf(t->name);
    rc = updateSessionInfo(si, siName, tables);
    if (rc != 0) failed = siName;
  }
  if (rc != 0) {
    for (const auto& t : tables) t->discard();
    std::fprintf(stderr, "Connection '%s' was not compacted: '%s' failed; no table was changed.\n",
                 connection.c_str(), failed.c_str());
  }
  for (std::size_t i = 0; rc == 0 && i < tables.size(); ++i) {
    rc = replaceTable(tables[i].get());
    if (rc != 0) {
      for (std::size_t j = i; j < tables.size(); ++j) tables[j]->discard();
      break;
    }
    syncFolderOf(tables[i]->name);
    reportCompacted(*tables[i]);
  }
  std::fputs("\n", stderr);
  const fdbErrorCode closed = si_close(si);
  if (rc == 0) rc = closed;
  si_destroy(si);
  return rc;
}

// Removes base_001, base_002, ... up to the first number that names no file; a backup that may
// be the only copy of records a compaction could not read is kept, with a message.
void removeWhileExists(const std::string& base) {
  for (int n = 1;; ++n) {
    const std::string name = numbered(base, n);
    if (!canOpenForReading(name)) {
      const std::string unread = name + kUnreadBackupSuffix;
      if (!canOpenForReading(unread)) return;
      std::fprintf(stderr, "keeping %s: it holds records a compaction could not read, and may be their only copy; "
                   "remove it by hand once they are saved or given up\n", unread.c_str());
      continue;
    }
    std::fprintf(stderr, "removing %s\n", name.c_str());
    if (unlink(name.c_str()) != 0) std::perror("Removing file");
  }
}

// The table's code when it cannot be read (then nothing is removed), else 0.
int cleanupTable(const std::string& table) {
  std::fprintf(stderr, "\nRemoving temporary files for table %s\n", table.c_str());
  // The backups may be the only copy of the data when the table is gone or damaged.
  int type = TABLE_TYPE_ANY;
  fdbErrorCode rc = 0;
  KOSFdbTableConfig* config = loadTableConfig(table, &type, &rc);
  if (!config) {
    std::fprintf(stderr, "%s: the table cannot be read (FileDB error (%d): %s); nothing was removed.\n",
                 table.c_str(), static_cast<int>(rc), fdb_getErrorMessage(rc));
    if (const char* advice = fdb_getFileAdvice(rc)) std::fprintf(stderr, "%s: %s\n", table.c_str(), advice);
    return rc;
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
  return 0;
}

}  // namespace

int command_compact(const params* p) {
  if (p->tables.empty() && p->connections.empty()) {
    std::fputs("No input tables were specified for 'compact' command.\n", stderr);
    return FDB_WRONG_PARAMETER;
  }
  for (const std::string& name : p->tables) {
    if (int rc = compactTable(name, p)) return rc;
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
  // Every table is cleaned up that can be; the code is the first failure's.
  int first = 0;
  auto note = [&first](int rc) {
    if (first == 0) first = rc;
  };
  for (const std::string& name : p->tables) note(cleanupTable(name));
  for (const std::string& name : p->connections) {
    std::fprintf(stderr, "\nRemoving temporary files for connection %s\n", name.c_str());
    for (const char* suffix : {"_in", "_out", "_pend"}) {
      // A connection may have no pending table.
      if (std::strcmp(suffix, "_pend") == 0 && !canOpenForReading(name + suffix)) continue;
      note(cleanupTable(name + suffix));
    }
  }
  return first;
}
