// tableadmin print and schema, and what compact shares with them: opening a table by its file
// name, building the filter from the options and reading the records that pass it.
//
// Text from the command line (--fs, --tf) is never used as a printf format: separators are
// written as they are and the time format only goes to strftime. String fields are written
// bounded by their stored length.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "filedb/fileFormat.h"
#include "filedb/tableFile.h"
#include "tableadmin.h"

namespace {

// Writes by length, so a NUL byte inside the text goes out like any other byte, while the overload
// below stops at the first NUL.
void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void put(const char* text) { std::fputs(text, stdout); }

// A string field's text up to its first NUL, never past its length; "<null>" when empty.
void putField(const mtStringField* field) {
  if (!field || !field->data || field->length == 0) {
    put("<null>");
    return;
  }
  // strnlen stops at the stored length, so field data without a closing NUL is not read past its
  // end.
  std::fwrite(field->data, 1, strnlen(field->data, field->length), stdout);
}

// Column titles for the header line. A name that starts with a NUL counts as missing too, so the
// title still shows as "<null>" and not as an empty column.
void putName(const mtHeaderName& name) {
  if (!name.name || name.length == 0 || name.name[0] == '\0') {
    put("<null>");
  } else {
    std::fwrite(name.name, 1, strnlen(name.name, name.length), stdout);
  }
}

// An owned copy of the name, cut at its first NUL, which can be compared and kept. Empty stands
// for a field without a name: the schema turns that into "<null>", and buildFilter tests the
// stored length separately so that such a field matches no option.
std::string nameText(const mtHeaderName& name) {
  if (!name.name || name.length == 0) return std::string();
  return std::string(name.name, strnlen(name.name, name.length));
}

// Both kinds of slash end the folder part: "data/CONN_in" gives "CONN_in", and a path ending in a
// slash gives an empty name.
std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last underscore, so a connection's own name may hold some: "A_B_in" gives "A_B". The
// folder has to be removed first, since "my_dir/table" would otherwise give "my".
std::string connectionNameOf(const std::string& tableName) {
  const std::size_t underscore = tableName.rfind('_');
  return underscore == std::string::npos ? "<null>" : tableName.substr(0, underscore);
}

// Takes the direction from the suffix alone, with the same cut at the last underscore: "A_B_in"
// gives "Y", "A_B_pend" gives "N" because pending messages are counted with the outgoing ones, and
// an unknown suffix gives "<null>".
const char* isFromCounterPartyOf(const std::string& tableName) {
  const std::size_t underscore = tableName.rfind('_');
  if (underscore == std::string::npos) return "<null>";
  const std::string suffix = tableName.substr(underscore + 1);
  if (suffix == "in") return "Y";
  if (suffix == "out" || suffix == "pend") return "N";
  return "<null>";
}

// ---- record output ----

struct printContext {
  const params* p;
  std::string tableName;  // without the folder
  // Set when following a table: each record is then pushed out at once, which also lets
  // printRecordCallback see a failed write right after it happens.
  bool flushEachLine;
};

// Writes one record as one line. The order of the columns has to stay that of printHeaderLine, as
// nothing else ties a value to its title. Optional connection columns come first, then the fixed
// ones, then the configured string fields and last the numeric ones.
void printRecord(const printContext& c, mtIterator* it) {
  const mtRecordHeader* h = mtIterator_getHeader(it);
  const mtStringField* strings = mtIterator_getStringFields(it);
  const mtNumericField* numerics = mtIterator_getNumericFields(it);
  // The counts are bounded and turned into signed numbers, because the positions below are found
  // by subtracting 2 and 1. Unsigned, a record without string fields would wrap to a huge index
  // instead of giving -2 and -1.
  const int stringCount = static_cast<int>(std::min<std::uint32_t>(it->stringCount, kMaxStringFields));
  const int numericCount = static_cast<int>(std::min<std::uint32_t>(it->numericCount, kMaxNumericFields));
  const std::string& sep = c.p->separator;
  // A position outside the record's string fields gives a null pointer, which putField writes as
  // "<null>". A record with no string fields thus still fills its four fixed string columns and
  // keeps the later columns in line with the header.
  auto slot = [&](int i) -> const mtStringField* {
    return i >= 0 && i < stringCount ? &strings[i] : nullptr;
  };
  if (c.p->printConnectionName) {
    put(connectionNameOf(c.tableName));
    put(sep);
  }
  if (c.p->printIsFromCounterParty) {
    put(isFromCounterPartyOf(c.tableName));
    put(sep);
  }
  const int fixed[] = {static_cast<int>(h->uniformId), static_cast<int>(h->msgSeqNum),
                       static_cast<int>(h->prevSeqNum), static_cast<int>(h->connectionMsgId)};
  for (int v : fixed) {
    std::printf("%10d", v);
    put(sep);
  }
  put(formatTimestamp(c.p->timestampFormat, h->timestamp));
  put(sep);
  // The precision of 5 bounds the read as well as the output, so a type that fills five bytes
  // needs no closing NUL. The width pads on the left: "D" comes out after four spaces.
  std::printf("%5.5s", h->msgType);
  put(sep);
  std::printf("%d", h->isPossDupFlag);
  put(sep);
  std::printf("%d", h->isOutOfSequence);
  // The first two and the last two stored strings have fixed titles (clOrdId, ExecId, Msg,
  // NonMetadataFields) and come before the configured ones. With six strings the order written is
  // 0, 1, 4, 5 and then, from the loop below, 2, 3.
  const int order[] = {0, 1, stringCount - 2, stringCount - 1};
  for (int i : order) {
    put(sep);
    putField(slot(i));
  }
  for (int i = 2; i < stringCount - 2; ++i) {
    put(sep);
    putField(slot(i));
  }
  // The type is stored with each value, so one column can hold doubles, whole numbers and nulls in
  // different records. A value that is neither double nor long still takes its column, as
  // "<null>".
  for (int k = 0; k < numericCount; ++k) {
    put(sep);
    if (numerics[k].type == MT_NUMERIC_DOUBLE) {
      std::printf("%f", numerics[k].value.d);
    } else if (numerics[k].type == MT_NUMERIC_LONG) {
      std::printf("%" PRId64, numerics[k].value.l);
    } else {
      put("<null>");
    }
  }
  put("\n");
  if (c.flushEachLine) std::fflush(stdout);
}

// Hands each record from readFilteredRecords to printRecord. A code other than 0 ends the reading
// and becomes its result.
fdbErrorCode printRecordCallback(void* context, mtIterator* it) {
  const printContext& c = *static_cast<const printContext*>(context);
  // Cleared first, so that the message below doesn't name an error left by some earlier call. If
  // the failed write sets none, EIO stands in.
  errno = 0;
  printRecord(c, it);
  // Output nobody takes any more ends a follow, which would otherwise wait for records forever.
  if (c.flushEachLine && std::ferror(stdout)) {
    std::fprintf(stderr, "write error: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return FDB_SYSTEM_ERROR;
  }
  return 0;
}

// The titles for printRecord's columns, in the same order and under the same two options. Names of
// configured fields come from the table's header, so the table must be open.
void printHeaderLine(const params* p, messageTable* table) {
  const std::string& sep = p->separator;
  if (p->printConnectionName) {
    put("ConnectionName");
    put(sep);
  }
  if (p->printIsFromCounterParty) {
    put("IsFromCounterParty");
    put(sep);
  }
  static const char* const kColumns[] = {"UniformMsgId", "MsgSeqNum", "PrevSeqNum", "ConnectionMsgId",
                                         "Timestamp", "MsgType", "IsPossDupFlag", "isOutOfSequence",
                                         "clOrdId", "ExecId", "Msg", "NonMetadataFields"};
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (i) put(sep);
    put(kColumns[i]);
  }
  const mtHeader* header = mt_getHeader(table);
  for (std::uint32_t i = 0; i < mt_getConfiguredStringFieldCount(table); ++i) {
    put(sep);
    putName(header->stringNames[i]);
  }
  for (std::uint32_t i = 0; i < mt_getNumericFieldCount(table); ++i) {
    put(sep);
    putName(header->numericNames[i]);
  }
  put("\n");
  // A follow may wait long for its first record; without this flush the titles could stay in the
  // buffer until then.
  if (p->follow) std::fflush(stdout);
}

// Indexed by message ID class, so it needs a name for every class below MSG_ID_CLASS_COUNT, in the
// order of the lastConnMsgId and connMsgId arrays.
const char* const kClassNames[] = {"App From", "App To", "Admin From", "Admin To", "Resent"};

// Used both for the table's stored index block and for the copy each frame carries, so the two
// outputs can be compared line by line.
void printStaticIndexes(const params* p, const mthStaticIndexes& s) {
  std::printf("Last UniformMsgId = %d\n", static_cast<int>(s.lastUniform));
  const struct {
    const char* name;
    const mthSeqEntry* entry;
  } entries[] = {{"First Pending", &s.firstPending}, {"Last Pending", &s.lastPending}, {"Last Good", &s.lastGood}};
  for (const auto& e : entries) {
    std::printf("%s MsgSeqNum = %d (%s)\n", e.name, static_cast<int>(e.entry->seqNum),
                formatTimestamp(p->timestampFormat, e.entry->timestamp).c_str());
  }
  for (int k = 0; k < MSG_ID_CLASS_COUNT; ++k) {
    std::printf("Last %s ConnMsgId = %d\n", kClassNames[k], static_cast<int>(s.lastConnMsgId[k]));
  }
}

// What printFrameCallback needs between calls. It lives on the stack of printMessageTable, which
// is enough because the frames are read before readFilteredRecords returns.
struct printFrameCallbackData {
  std::uint32_t frameNumber;
  messageTable* table;
  const params* p;
};

void printFrameCallback(mfr* frame, void* context) {
  auto* data = static_cast<printFrameCallbackData*>(context);
  const params* p = data->p;
  // Counted before printing, so the first frame reported is #1. The number counts calls of this
  // function.
  ++data->frameNumber;
  std::printf("\n=== FRAME #%d (messages: %d) ===\n", static_cast<int>(data->frameNumber),
              static_cast<int>(frame->recordCount));
  put("--- TABLE INDEX ---\n");
  printStaticIndexes(p, frame->staticIndexes);
  put("--- FRAME INDEX ---\n");
  const frameIndexBlock& lo = frame->min;
  const frameIndexBlock& hi = frame->max;
  // Minimum above maximum means the frame has no value of that kind, and the line is left out. The
  // same test guards the sequence numbers, message IDs and timestamps below. The IDs are compared
  // as signed numbers, as they are printed.
  if (static_cast<std::int32_t>(lo.uniformId) <= static_cast<std::int32_t>(hi.uniformId)) {
    std::printf("UniformMsgId Min, Max = %d, %d\n", static_cast<int>(lo.uniformId), static_cast<int>(hi.uniformId));
  }
  if (lo.seqNum <= hi.seqNum) std::printf("MsgSeqNum Min, Max = %d, %d\n", lo.seqNum, hi.seqNum);
  for (int k = 0; k < MSG_ID_CLASS_COUNT; ++k) {
    if (lo.connMsgId[k] <= hi.connMsgId[k]) {
      std::printf("%s ConnMsgId Min, Max = %d, %d\n", kClassNames[k], lo.connMsgId[k], hi.connMsgId[k]);
    }
  }
  if (lo.timestamp <= hi.timestamp) {
    std::printf("Timestamp Min, Max = %s, ", formatTimestamp(p->timestampFormat, lo.timestamp).c_str());
    std::printf("%s\n", formatTimestamp(p->timestampFormat, hi.timestamp).c_str());
  }
  const mtHeader* header = mt_getHeader(data->table);
  const std::uint32_t numericCount = std::min(mt_getNumericFieldCount(data->table), kMaxNumericFields);
  for (std::uint32_t k = 0; k < numericCount; ++k) {
    const mtNumericField& a = lo.numerics[k];
    const mtNumericField& b = hi.numerics[k];
    // A numeric field has no min-above-max form here; a minimum of type null says there is no
    // range to show.
    if (a.type == MT_NUMERIC_NULL) continue;
    std::printf("%s Min, Max = ", nameText(header->numericNames[k]).c_str());
    if (a.type == MT_NUMERIC_DOUBLE) {
      // The minimum's type decides the format for both ends. Each union member may be read only
      // under its own type, so a maximum of the other type is converted: a double minimum 1.5 with
      // a long maximum 4 prints "1.500000, 4.000000".
      std::printf("%f, %f\n", a.value.d, b.type == MT_NUMERIC_DOUBLE ? b.value.d : static_cast<double>(b.value.l));
    } else {
      std::printf("%" PRId64 ", %" PRId64 "\n", a.value.l,
                  b.type == MT_NUMERIC_LONG ? b.value.l : static_cast<std::int64_t>(b.value.d));
    }
  }
  put("\n");
}

// Tags count from 1: tag 1 is kNames[0] and tag 11 is the last name. Tag 12 is written into the
// caller's buffer as "TAG#12", so the result may point there and is valid only as long as that
// buffer is left alone.
const char* sessionInfoTagName(std::uint32_t tag, char* buffer, std::size_t size) {
  static const char* const kNames[] = {"RESET_TIMESTAMP", "UNIFORM_ID", "IN_MSG_SEQ_NUM", "IN_TIMESTAMP",
                                       "OUT_MSG_SEQ_NUM", "OUT_TIMESTAMP", "ADMIN_IN_MESSAGE_ID",
                                       "ADMIN_OUT_MESSAGE_ID", "APP_IN_MESSAGE_ID", "APP_OUT_MESSAGE_ID",
                                       "RESENT_MESSAGE_ID"};
  if (tag >= 1 && tag <= std::size(kNames)) return kNames[tag - 1];
  std::snprintf(buffer, size, "TAG#%d", static_cast<int>(tag));
  return buffer;
}

fdbErrorCode printSessionInfo(const openedTable& t) {
  siTable* si = t.sessionInfo;
  std::printf("\nTable: %s\n", t.name.c_str());
  std::int64_t values[kMaxSessionInfoTags] = {};
  // Bounded by the size of the values array, which si_read fills with one value per tag.
  const std::uint32_t count = std::min(si->tagCount, kMaxSessionInfoTags);
  if (fdbErrorCode rc = si_read(si, count, si->tags, values)) return rc;
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[32];
    char value[32];
    std::snprintf(value, sizeof value, "%" PRId64, values[i]);
    printLabelledLine(sessionInfoTagName(si->tags[i], name, sizeof name), value, 25);
  }
  put("\n");
  return 0;
}

// With the index option, the table's index block comes before the column titles, and the frame
// blocks then appear between the records as the iterator reaches each frame.
fdbErrorCode printMessageTable(const params* p, const openedTable& t) {
  messageTable* table = t.messages;
  std::printf("\nTable: %s\n", t.name.c_str());
  if (p->printIndexes) {
    mthStaticIndexes s;
    std::uint32_t count = 0;
    if (fdbErrorCode rc = readStoredIndexBlock(table, &count, &s)) return rc;
    put("--- TABLE INDEX ---\n");
    printStaticIndexes(p, s);
    put("\n");
  }
  printHeaderLine(p, table);
  printContext context{p, t.name, p->follow != 0};
  printFrameCallbackData frames{0, table, p};
  // Tailing is allowed here, so --follow and --lines take effect; printMergedTables reads its
  // tables without either.
  fdbErrorCode rc = readFilteredRecords(table, p, true, &context, printRecordCallback,
                                        p->printIndexes ? &frames : nullptr,
                                        p->printIndexes ? printFrameCallback : nullptr);
  put("\n");
  return rc;
}

// Opens a table of either type and lets the type found in it choose the output. The helpers only
// return their codes; the error is reported here once, with the name as the user gave it. The
// table is closed when t goes out of scope.
fdbErrorCode printTable(const params* p, const std::string& name) {
  openedTable t;
  fdbErrorCode rc = openTableConfig(name, TABLE_TYPE_ANY, &t);
  if (rc == 0) {
    if (t.type == TABLE_TYPE_SESSION_INFO) {
      rc = printSessionInfo(t);
    } else if (t.type == TABLE_TYPE_MESSAGE) {
      rc = printMessageTable(p, t);
    } else {
      std::fprintf(stderr, "%s: unsupported table type.\n", name.c_str());
    }
  }
  if (rc != 0) reportFdbError(name, rc);
  return rc;
}

// The connection's tables merged by UniformMsgId (ties: in before out before pend).
fdbErrorCode printMergedTables(const params* p, std::vector<openedTable*>& tables) {
  // The three vectors run parallel to tables: index i is the same table in each. Every iterator
  // stands on its next unprinted record unless atEnd[i] is set.
  std::vector<mtIterator*> iterators(tables.size(), nullptr);
  std::vector<int> atEnd(tables.size(), 0);
  std::vector<printContext> contexts;
  for (openedTable* t : tables) contexts.push_back(printContext{p, t->name, false});
  fdbErrorCode rc = 0;
  for (std::size_t i = 0; i < tables.size() && rc == 0; ++i) {
    // Each table gets a filter of its own, because field positions depend on that table's header
    // and mt_getMessages takes the filter over. Until that call it has to be destroyed here.
    mtFilter* filter = mtFilter_create();
    if (!filter) {
      rc = FDB_OUT_OF_MEMORY;
      break;
    }
    rc = buildFilter(p, mt_getHeader(tables[i]->messages), filter);
    if (rc != 0) {
      std::fputs("FileDB filter error.\n", stderr);
      mtFilter_destroy(filter);
      break;
    }
    rc = mt_getMessages(tables[i]->messages, filter, &iterators[i]);
    // Moves to the first record now, since the merge below compares the current headers of all
    // tables.
    if (rc == 0) rc = mtIterator_next(iterators[i], &atEnd[i]);
  }
  while (rc == 0) {
    int chosen = -1;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (atEnd[i]) continue;
      const std::int32_t id = static_cast<std::int32_t>(mtIterator_getHeader(iterators[i])->uniformId);
      // Strictly less keeps the earlier table on a tie. With in at 7, out at 5 and pend at 5, out
      // replaces in, pend doesn't replace out, and out's record is printed first.
      if (chosen < 0 || id < static_cast<std::int32_t>(mtIterator_getHeader(iterators[chosen])->uniformId)) {
        chosen = static_cast<int>(i);
      }
    }
    // No table has a record left.
    if (chosen < 0) break;
    printRecord(contexts[chosen], iterators[chosen]);
    rc = mtIterator_next(iterators[chosen], &atEnd[chosen]);
  }
  for (mtIterator* it : iterators) {
    // Runs over all iterators even after a failure, so that each is destroyed. Iterators that were
    // never made are null, but then rc is already set and damageFails returns it without looking
    // at the iterator.
    rc = damageFails(it, rc);
    mtIterator_destroy(it);
  }
  return rc;
}

// Prints whichever of the connection's tables can be opened. One that fails is reported and left
// out, and its code is returned only when no table opened at all; otherwise the result is that of
// the merge.
fdbErrorCode printConnection(const params* p, const std::string& connection) {
  const char* const suffixes[] = {"_in", "_out", "_pend"};
  // Owns the tables, while the vector below only points into this array. The order of the suffixes
  // is also the order in which printMergedTables settles ties.
  openedTable opened[3];
  std::vector<openedTable*> tables;
  fdbErrorCode lastFailure = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string name = connection + suffixes[i];
    // A connection may have no pending table: a missing one is skipped without a word.
    fdbErrorCode rc = i == 2 && !canOpenForReading(name) ? FDB_OPEN_FAILED
                                                         : openTableConfig(name, TABLE_TYPE_MESSAGE, &opened[i]);
    if (rc == 0) {
      tables.push_back(&opened[i]);
    } else {
      lastFailure = rc;
      if (!(i == 2 && rc == FDB_OPEN_FAILED)) reportFdbError(name, rc);
    }
  }
  if (tables.empty()) return lastFailure;
  std::printf("\nConnection: %s\n", connection.c_str());
  printHeaderLine(p, tables.front()->messages);
  fdbErrorCode rc = printMergedTables(p, tables);
  put("\n");
  if (rc != 0) reportFdbError(connection, rc);
  return rc;
}

// Reports its own failures, unlike printMessageTable, so callers only pass the code on.
fdbErrorCode printTableSchema(const std::string& name) {
  openedTable t;
  fdbErrorCode rc = openTableConfig(name, TABLE_TYPE_MESSAGE, &t);
  if (rc != 0) {
    reportFdbError(name, rc);
    return rc;
  }
  std::printf("\nTable: %s\n", name.c_str());
  auto line = [](const std::string& field, const std::string& type) {
    printLabelledLine(field.c_str(), type.c_str(), 40);
  };
  line("Field", "Type");
  put("\n");
  // Must outlive staticFields, which keeps a pointer to this text and not a copy.
  char msgType[32];
  std::snprintf(msgType, sizeof msgType, "%s(%d)", "STRING", 5);
  const std::pair<const char*, const char*> staticFields[] = {
      {"ConnectionUniformMessageId", "INT32"}, {"MsgSeqNum", "INT32"}, {"PrevSeqNum", "INT32"},
      {"ConnectionMessageId", "INT32"}, {"Timestamp", "INT64"}, {"MsgType", msgType},
      {"PossDupFlag", "BOOLEAN"}, {"IsOutOfSequence", "BOOLEAN"}, {"ClOrdID", "STRING"},
      {"ExecID", "STRING"}};
  for (const auto& f : staticFields) line(f.first, f.second);
  put("\n");
  const mtHeader* header = mt_getHeader(t.messages);
  for (std::uint32_t i = 0; i < mt_getConfiguredStringFieldCount(t.messages); ++i) {
    const std::string n = nameText(header->stringNames[i]);
    line(n.empty() ? "<null>" : n, "STRING");
  }
  for (std::uint32_t i = 0; i < mt_getNumericFieldCount(t.messages); ++i) {
    const std::string n = nameText(header->numericNames[i]);
    line(n.empty() ? "<null>" : n, "NUMERIC");
  }
  put("\n");
  return 0;
}

// Succeeds when at least one table's schema was printed. Failures of the others have been reported
// by printTableSchema; a pending table that can't be opened is passed over silently.
fdbErrorCode printConnectionSchema(const std::string& connection) {
  std::printf("\nConnection: %s\n", connection.c_str());
  fdbErrorCode lastFailure = 0;
  bool any = false;
  for (const char* suffix : {"_in", "_out", "_pend"}) {
    const std::string name = connection + suffix;
    if (std::strcmp(suffix, "_pend") == 0 && !canOpenForReading(name)) continue;
    const fdbErrorCode rc = printTableSchema(name);
    if (rc == 0) {
      any = true;
    } else {
      lastFailure = rc;
    }
  }
  put("\n");
  return any ? 0 : lastFailure;
}

}  // namespace

// Also runs for a table that was created but failed to open, as openTableConfig stores the pointer
// before opening. Closing has to come before destroying, which ends the object.
openedTable::~openedTable() {
  if (messages) {
    mt_close(messages);
    mt_destroy(messages);
  }
  if (sessionInfo) {
    si_close(sessionInfo);
    si_destroy(sessionInfo);
  }
}

bool canOpenForReading(const std::string& path) {
  // Really opens the file, so permissions count as well as existence. O_NONBLOCK keeps a named
  // pipe without a writer from blocking the call.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void reportFdbError(const std::string& name, fdbErrorCode rc) {
  char text[512];
  std::fprintf(stderr, "%s: FileDB error (%d): %s\n", name.c_str(), static_cast<int>(rc), fdb_getErrorText(rc, text, sizeof text));
  if (const char* advice = fdb_getFileAdvice(rc)) std::fprintf(stderr, "%s: %s\n", name.c_str(), advice);
}

// Splits the path into folder and table name: "data/CONN_in" gives root "data/" and table
// "CONN_in", a bare name gives root "./". On entry *type is the type wanted, afterwards the type
// found. A null result comes with the reason in *rc; otherwise the caller owns the configuration.
KOSFdbTableConfig* loadTableConfig(const std::string& name, int* type, fdbErrorCode* rc) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string root = slash == std::string::npos ? "./" : name.substr(0, slash + 1);
  const std::string table = slash == std::string::npos ? name : name.substr(slash + 1);
  KOSFdbTableConfig* config = tableConfig_create(table.c_str(), 1);
  if (!config) {
    *rc = FDB_OUT_OF_MEMORY;
    return nullptr;
  }
  *rc = tableConfig_setRoot(config, 0, root.c_str());
  if (*rc == 0) *rc = tableConfig_loadFromTable(config, type);
  if (*rc != 0) {
    tableConfig_destroy(config);
    return nullptr;
  }
  if (*type == TABLE_TYPE_MESSAGE) tableConfig_adoptStoredFrameSize(config);
  return config;
}

// On failure, out may already hold a table that was created but not opened; its destructor cleans
// that up, so callers just return. A type of TABLE_TYPE_ANY accepts what the file holds, and
// out->type then tells which pointer was filled.
fdbErrorCode openTableConfig(const std::string& name, int expectedType, openedTable* out) {
  int type = expectedType;
  fdbErrorCode rc = 0;
  KOSFdbTableConfig* config = loadTableConfig(name, &type, &rc);
  if (!config) return rc;
  out->type = type;
  out->name = baseNameOf(name);
  if (type == TABLE_TYPE_SESSION_INFO) {
    out->sessionInfo = si_create(config);  // takes the configuration over
    if (!out->sessionInfo) return FDB_OUT_OF_MEMORY;
    rc = si_open(out->sessionInfo, TABLE_FILE_READ);
  } else {
    out->messages = mt_create(config);
    if (!out->messages) return FDB_OUT_OF_MEMORY;
    rc = mt_open(out->messages, TABLE_FILE_READ);
  }
  return rc;
}

// Formats in UTC, with one change to strftime's language: "%s" stands for the nine digits of
// nanoseconds, not for seconds since 1970.
std::string formatTimestamp(const std::string& format, std::int64_t nanoseconds) {
  // Floor division: a time before 1970 still has nanoseconds 0..999999999.
  std::int64_t seconds = nanoseconds / 1000000000;
  std::int64_t rest = nanoseconds % 1000000000;
  // C++ division rounds toward zero. For -1 the quotient is 0 and the rest -1; this makes them -1
  // and 999999999, the last nanosecond of 1969.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09d", static_cast<int>(rest));
  std::string copy;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Takes '%' and the next character as a pair, so in "%%s" the first two are copied together
    // and the 's' stays plain text.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        copy += digits;
      } else {
        copy += format.substr(i, 2);
      }
      ++i;
    } else {
      copy += format[i];
    }
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm broken{};
  if (!gmtime_r(&t, &broken)) return std::string();
  // strftime gives 0 both for an empty result and for one that does not fit: grow the buffer a
  // few times before settling for the empty text.
  for (std::size_t size = 200; size <= 200 * 1024; size *= 4) {
    std::string buffer(size, '\0');
    const std::size_t n = std::strftime(buffer.data(), size, copy.c_str(), &broken);
    if (n > 0) return buffer.substr(0, n);
  }
  return std::string();
}

// Reloads the block from the table first, then copies it out. On failure neither output is
// touched, so callers must check the code before using them.
fdbErrorCode readStoredIndexBlock(messageTable* table, std::uint32_t* count, mthStaticIndexes* indexes) {
  if (fdbErrorCode rc = mt_reloadIndexBlock(table)) return rc;
  *count = table->messageData.messageCount;
  *indexes = table->staticIndexes;
  return FDB_OK;
}

// Turns damage met while reading into an error even though the records came to a normal end. An
// earlier error is kept, and the iterator isn't looked at in that case.
fdbErrorCode damageFails(const mtIterator* it, fdbErrorCode rc) {
  return rc == 0 && mfrDamage_found(mtIterator_getDamage(it)) ? FDB_CONSISTENCY_ERROR : rc;
}

// Translates the options into a filter for one table, turning field names into that table's
// positions. The first failure stops all later steps. The filter stays the caller's, also on
// failure.
fdbErrorCode buildFilter(const params* p, const mtHeader* header, mtFilter* filter) {
  fdbErrorCode rc = mtFilter_setInvert(filter, p->invert ? 1 : 0);
  if (rc == 0 && p->startingTime != 0) rc = mtFilter_setStartingTime(filter, p->startingTime);
  if (rc == 0 && p->endingTime != 0) rc = mtFilter_setEndingTime(filter, p->endingTime);
  // A range with its minimum above its maximum means the option wasn't given, much as a time of 0
  // does above.
  if (rc == 0 && p->seqMin <= p->seqMax) rc = mtFilter_setSeqNumRange(filter, p->seqMin, p->seqMax);
  if (rc == 0 && !p->startingMsgIds.empty()) {
    std::vector<std::uint32_t> starts(p->startingMsgIds.begin(), p->startingMsgIds.end());
    std::vector<std::uint32_t> ends(p->endingMsgIds.begin(), p->endingMsgIds.end());
    rc = mtFilter_setMessageIdRanges(filter, starts.data(), static_cast<std::uint32_t>(starts.size()),
                                     ends.data(), static_cast<std::uint32_t>(ends.size()));
  }
  if (rc == 0 && p->possDupSet) rc = mtFilter_setPossDupFlag(filter, p->possDup ? 1 : 0);
  if (rc == 0 && !p->excludedMsgTypes.empty()) {
    rc = mtFilter_setExcludedMsgTypeCount(filter, static_cast<std::int32_t>(p->excludedMsgTypes.size()));
    for (std::size_t i = 0; rc == 0 && i < p->excludedMsgTypes.size(); ++i) {
      rc = mtFilter_setExcludedMsgType(filter, p->excludedMsgTypes[i].c_str(), static_cast<std::uint32_t>(i));
    }
  }
  const std::uint32_t stringFields = header->params.stringFields;
  // The header's count includes the four fixed strings, and the test keeps a smaller count from
  // wrapping around.
  const std::uint32_t configured = stringFields >= 4 ? stringFields - 4 : 0;
  for (const stringFieldElement& e : p->stringFieldValues) {
    if (rc != 0) break;
    // Positions follow the record layout: ClOrdID 0, ExecID 1, configured fields from 2, and
    // MsgType just past all strings. With stringFields 6, the two configured fields are 2 and 3
    // and MsgType is 6. A configured field named MsgType is found first and wins.
    std::int64_t index = -1;
    if (e.name == "ClOrdID") index = 0;
    if (e.name == "ExecID") index = 1;
    for (std::uint32_t i = 0; index < 0 && i < configured && i < kMaxConfiguredStringFields; ++i) {
      if (nameText(header->stringNames[i]) == e.name && header->stringNames[i].length > 0) index = i + 2;
    }
    if (index < 0 && e.name == "MsgType") index = stringFields;
    if (index < 0) {
      std::fprintf(stderr, "String field '%s' does not exist in a table.\n", e.name.c_str());
      rc = FDB_WRONG_PARAMETER;
      break;
    }
    rc = mtFilter_addStringFieldFilter(filter, static_cast<std::uint32_t>(index), 0, 0);
    if (rc == 0) rc = mtFilter_setStringFieldValueCount(filter, static_cast<std::int32_t>(e.values.size()));
    for (std::size_t i = 0; rc == 0 && i < e.values.size(); ++i) {
      rc = mtFilter_setStringFieldValue(filter, e.values[i].c_str(), static_cast<std::uint32_t>(i));
    }
  }
  static const char* const kFixedNumeric[] = {"ConnectionUniformMessageId", "MsgSeqNum", "PrevSeqNum",
                                              "ConnectionMessageId", "Timestamp", "PossDupFlag",
                                              "IsOutOfSequence"};
  const std::uint32_t numericFields = header->params.numericFields;
  for (const numericFieldElement& e : p->numericFieldRanges) {
    if (rc != 0) break;
    // Configured fields come first and win over a fixed name. The fixed ones follow them: with
    // three configured fields, Timestamp, number 4 in the list, gets position 7.
    std::int64_t index = -1;
    for (std::uint32_t i = 0; index < 0 && i < numericFields && i < kMaxNumericFields; ++i) {
      if (header->numericNames[i].length > 0 && nameText(header->numericNames[i]) == e.name) index = i;
    }
    for (std::uint32_t k = 0; index < 0 && k < std::size(kFixedNumeric); ++k) {
      if (e.name == kFixedNumeric[k]) index = numericFields + k;
    }
    if (index < 0) {
      std::fprintf(stderr, "Numeric field '%s' does not exist in a table.\n", e.name.c_str());
      rc = FDB_WRONG_PARAMETER;
      break;
    }
    std::vector<double> values = e.values;  // the filter sorts them in place
    rc = mtFilter_addNumericFieldFilter(filter, static_cast<std::uint32_t>(index), e.mins.data(), e.maxs.data(),
                                        static_cast<std::int32_t>(e.mins.size()), values.data(),
                                        static_cast<std::int32_t>(values.size()), e.includeNull);
  }
  return rc;
}

// Runs callback on each record that passes the options' filter, until the end, an error or a
// nonzero code from the callback. With tailingAllowed false, --follow and --lines have no effect
// and every matching record is read.
fdbErrorCode readFilteredRecords(messageTable* table, const params* p, bool tailingAllowed,
                                 void* context, recordCallback callback, void* frameCallbackData,
                                 void (*frameCallback)(mfr*, void*)) {
  mtFilter* filter = mtFilter_create();
  if (!filter) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = buildFilter(p, mt_getHeader(table), filter);
  if (rc != 0) {
    std::fputs("FileDB filter error.\n", stderr);
    mtFilter_destroy(filter);
    return rc;
  }
  mtIterator* it = nullptr;
  rc = mt_getMessages(table, filter, &it);  // takes the filter over
  if (rc != 0) return rc;
  if (frameCallback) mtIterator_setFrameCallback(it, frameCallback, frameCallbackData);
  const bool tailing = tailingAllowed && (p->follow || p->linesSet);
  // Starts near the end of the table: the number given with --lines, or 10 when only --follow is
  // set.
  if (tailing) rc = mtIterator_seek(it, table, p->linesSet ? p->lines : 10, 2);
  // The seek counts whole records; reading on without following still shows a record a
  // writer has only begun (or died in). --lines N never gives more than N records.
  const bool limited = tailing && p->linesSet && !p->follow;
  std::uint32_t left = p->lines;
  while (rc == 0 && (!limited || left-- > 0)) {
    int eof = 1;
    rc = tailingAllowed ? mtIterator_nextFollow(it, &eof, p->follow ? 1 : 0) : mtIterator_next(it, &eof);
    if (rc != 0 || eof) break;
    rc = callback(context, it);
  }
  // Has to come before the iterator is destroyed, since the damage record is reached through it.
  rc = damageFails(it, rc);
  mtIterator_destroy(it);
  return rc;
}

// Tables come before connections, and the first failure ends the command, so names after it aren't
// printed.
int command_print(const params* p) {
  if (p->tables.empty() && p->connections.empty()) {
    std::fputs("No input tables were specified for 'print' command.\n", stderr);
    return FDB_WRONG_PARAMETER;
  }
  for (const std::string& name : p->tables) {
    if (fdbErrorCode rc = printTable(p, name)) return rc;
  }
  for (const std::string& name : p->connections) {
    if (fdbErrorCode rc = printConnection(p, name)) return rc;
  }
  return 0;
}

int command_schema(const params* p) {
  if (p->tables.empty() && p->connections.empty()) {
    std::fputs("No input tables were specified for 'schema' command.\n", stderr);
    return FDB_WRONG_PARAMETER;
  }
  for (const std::string& name : p->tables) {
    if (fdbErrorCode rc = printTableSchema(name)) return rc;
  }
  for (const std::string& name : p->connections) {
    if (fdbErrorCode rc = printConnectionSchema(name)) return rc;
  }
  // Goes to standard error, so redirected output holds only the schema.
  std::fputs("Note: fields with types INT32, INT64 and BOOLEAN can be used in a numeric\n"
             "   filter (BOOLEAN type has values 0 and 1).\n",
             stderr);
  return 0;
}
