// tabledump: writes every record of message-table files to standard output as separated text.
//
// Each file is read with the message table's tolerant raw scan, so the records of a table with
// damaged index data, and those of its open frame, are shown too. Data goes to standard
// output, messages to standard error. No text from the command line is ever used as a printf
// format: the separator is written as it is, and the time format only goes to strftime.

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "filedb/fileFormat.h"
#include "filedb/messageTable.h"
#include "filedb/tableConfig.h"

namespace {

struct optionInfo {
  const char* option;
  int argumentCount;
  const char* shownDefault;
  const char* description;
};

constexpr const char* kDefaultTimeFormat = "%Y-%m-%d %H:%M:%S.%s";

const optionInfo kOptions[] = {
    {"--tf", 1, kDefaultTimeFormat,
     "Allows you plug in your own time formatting rule. Allowed symbols:\n\t  %Y - year\n\t  %m - "
     "month\n\t  %d - day of month\n\t  %H - hour\n\t  %M - minute\n\t  %S - second\n\t  %s - "
     "nanoseconds, nine digits (the first %s; a second one is strftime's\n\t       seconds since 1970).\n"
     "\t  Time is expressed as UTC."},
    {"--pCN", 0, "OFF", "Turns ON printing of connection name field."},
    {"--pIFCP", 0, "OFF", "Turns ON printing of \"is from counterparty\" field."},
    {"--fs", 1, "<tab>", "Field separator between fields printed."},
};

const char* const kColumns[] = {"UniformMsgId",  "MsgSeqNum",       "PrevSeqNum", "ConnectionMsgId",
                                "Timestamp",     "MsgType",         "IsPossDupFlag",
                                "isOutOfSequence", "clOrdId",       "ExecId",     "Msg",
                                "NonMetadataFields"};

struct runParameters {
  FILE* out = stdout;
  std::vector<std::string> files;
  std::string timeFormat = kDefaultTimeFormat;
  std::string separator = "\t";
  bool printConnectionName = false;
  bool printIsFromCounterParty = false;
  bool help = false;
};

// The file being dumped, as the record printer needs it.
struct dumpContext {
  const runParameters* run;
  const std::string* baseName;
  const mtParams* params;
};

void put(FILE* out, const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); }
void put(FILE* out, const char* text) { std::fputs(text, out); }

// A string field's text: its bytes up to the first NUL, never past its length.
void putField(FILE* out, const mtStringField* field) {
  if (!field || !field->data || field->length == 0) {
    put(out, "<null>");
    return;
  }
  std::fwrite(field->data, 1, strnlen(field->data, field->length), out);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string connectionNameOf(const std::string& baseName) {
  const auto underscore = baseName.rfind('_');
  return underscore == std::string::npos ? "<null>" : baseName.substr(0, underscore);
}

const char* isFromCounterPartyOf(const std::string& baseName) {
  const auto underscore = baseName.rfind('_');
  if (underscore == std::string::npos) return "<null>";
  const std::string direction = baseName.substr(underscore + 1);
  if (direction == "in") return "Y";
  if (direction == "out" || direction == "pend") return "N";
  return "<null>";
}

// The record's time: the first "%s" of the format becomes the nanoseconds (nine digits), the
// rest is strftime's; an empty text when strftime cannot format it.
std::string timeText(const std::string& format, std::int64_t timestamp) {
  // Floor division: a time before 1970 is the second before it plus 0..999999999 nanoseconds.
  std::int64_t seconds = timestamp / 1000000000;
  int nanos = static_cast<int>(timestamp % 1000000000);
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  std::string copy = format;
  const auto at = copy.find("%s");
  if (at != std::string::npos) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09d", nanos);
    copy.replace(at, 2, digits);
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm broken{};
  gmtime_r(&t, &broken);
  char buffer[200];
  const std::size_t n = std::strftime(buffer, sizeof buffer, copy.c_str(), &broken);
  return std::string(buffer, n);
}

fdbErrorCode printRecordOrThrow(int* newCommand, void* context, mtRecordHeader* h,
                                mtStringField* strings, int stringCount, mtNumericField* numerics,
                                int numericCount) {
  *newCommand = 0;
  if (!h) return FDB_OK;  // the final call
  const auto* c = static_cast<const dumpContext*>(context);
  FILE* out = c->run->out;
  const std::string& sep = c->run->separator;
  const int stringFields = static_cast<int>(c->params->stringFields);
  auto slot = [&](int i) -> const mtStringField* {
    return i >= 0 && i < stringCount && strings[i].length != 0 ? &strings[i] : nullptr;
  };
  if (c->run->printConnectionName) {
    put(out, connectionNameOf(*c->baseName));
    put(out, sep);
  }
  if (c->run->printIsFromCounterParty) {
    put(out, isFromCounterPartyOf(*c->baseName));
    put(out, sep);
  }
  std::fprintf(out, "%10d", static_cast<int>(h->uniformId));
  put(out, sep);
  std::fprintf(out, "%10d", static_cast<int>(h->msgSeqNum));
  put(out, sep);
  std::fprintf(out, "%10d", static_cast<int>(h->prevSeqNum));
  put(out, sep);
  std::fprintf(out, "%10d", static_cast<int>(h->connectionMsgId));
  put(out, sep);
  put(out, timeText(c->run->timeFormat, h->timestamp));
  put(out, sep);
  char msgType[6];
  std::memcpy(msgType, h->msgType, 5);
  msgType[5] = '\0';
  std::fprintf(out, "%5s", msgType);
  put(out, sep);
  std::fprintf(out, "%d", h->isPossDupFlag);
  put(out, sep);
  std::fprintf(out, "%d", h->isOutOfSequence);
  put(out, sep);
  putField(out, slot(0));
  put(out, sep);
  putField(out, slot(1));
  put(out, sep);
  putField(out, slot(stringFields - 2));
  put(out, sep);
  putField(out, slot(stringFields - 1));
  for (int i = 2; i < stringFields - 2; ++i) {
    put(out, sep);
    putField(out, slot(i));
  }
  for (int k = 0; k < numericCount; ++k) {
    put(out, sep);
    if (numerics[k].type == MT_NUMERIC_DOUBLE) {
      std::fprintf(out, "%f", numerics[k].value.d);
    } else if (numerics[k].type == MT_NUMERIC_LONG) {
      std::fprintf(out, "%" PRId64, numerics[k].value.l);
    } else {
      put(out, "<null>");
    }
  }
  put(out, "\n");
  return FDB_OK;
}

// The scan is library code: no exception may cross it. Running out of memory fails the file.
fdbErrorCode printRecord(int* newCommand, void* context, mtRecordHeader* h,
                         mtStringField* strings, int stringCount, mtNumericField* numerics,
                         int numericCount) {
  try {
    return printRecordOrThrow(newCommand, context, h, strings, stringCount, numerics, numericCount);
  } catch (const std::bad_alloc&) {
    *newCommand = 1;
    return FDB_OUT_OF_MEMORY;
  }
}

void putName(FILE* out, const mtHeaderName& name) {
  if (!name.name || name.length == 0) {
    put(out, "<null>");
  } else {
    std::fwrite(name.name, 1, strnlen(name.name, name.length), out);
  }
}

fdbErrorCode dumpTable(const runParameters& run, const std::string& name, messageTable** out) {
  const std::string base = baseNameOf(name);
  const auto slash = name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  KOSFdbTableConfig* config = tableConfig_create(base.c_str(), 1);
  if (!config) return FDB_OUT_OF_MEMORY;
  int type = TABLE_TYPE_ANY;
  fdbErrorCode rc = tableConfig_setRoot(config, 0, directory.c_str());
  if (rc == FDB_OK) rc = tableConfig_loadFromTable(config, &type);
  if (rc != FDB_OK) {
    tableConfig_destroy(config);
    return rc;
  }
  tableConfig_adoptStoredFrameSize(config);
  messageTable* table = mt_create(config);  // takes the configuration over
  if (!table) return FDB_OUT_OF_MEMORY;
  *out = table;
  if ((rc = mt_open(table, TABLE_FILE_READ))) return rc;

  FILE* o = run.out;
  put(o, "File: ");
  put(o, name);
  put(o, "\n");
  if (run.printConnectionName) {
    put(o, "ConnectionName");
    put(o, run.separator);
  }
  if (run.printIsFromCounterParty) {
    put(o, "IsFromCounterParty");
    put(o, run.separator);
  }
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (i) put(o, run.separator);
    put(o, kColumns[i]);
  }
  const mtHeader* header = mt_getHeader(table);
  for (std::uint32_t i = 0; i < mt_getConfiguredStringFieldCount(table); ++i) {
    put(o, run.separator);
    putName(o, header->stringNames[i]);
  }
  for (std::uint32_t i = 0; i < mt_getNumericFieldCount(table); ++i) {
    put(o, run.separator);
    putName(o, header->numericNames[i]);
  }
  put(o, "\n");
  dumpContext context{&run, &base, &header->params};
  mfrDamage damage{};
  rc = mt_scanReport(table, 1, &context, printRecord, &damage);
  // Every record that could be read is out; the WARNINGs said what could not be.
  return rc == FDB_OK && mfrDamage_found(&damage) ? FDB_CONSISTENCY_ERROR : rc;
}

// Standard output could not take what was written: the write error's text on standard error
// (as the standard tools do); false when all of it went out.
bool outputFailed(FILE* out) {
  const bool failed = std::fflush(out) != 0 || std::ferror(out);
  if (failed) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "write error: %s\n", std::strerror(error));
  }
  return failed;
}

enum class dumpResult { dumped, fileFailed, outputFailed };

// Dumps one file. When standard output failed no further file is dumped; a file that fails,
// also by running out of memory, fails alone: the next one may well be smaller.
dumpResult dumpTableFile(const runParameters& run, const std::string& name) {
  messageTable* table = nullptr;
  fdbErrorCode rc = FDB_OK;
  try {
    rc = dumpTable(run, name, &table);
  } catch (const std::bad_alloc&) {
    rc = FDB_OUT_OF_MEMORY;
  }
  errno = 0;
  const bool failed = outputFailed(run.out);
  if (rc == FDB_OUT_OF_MEMORY) std::fputs("allocation failed - out of memory!\n", stderr);
  if (rc != FDB_OK) {
    std::fprintf(stderr, "%s: error %d: %s.\n", name.c_str(), static_cast<int>(rc),
                 fdb_getErrorMessage(rc));
    if (const char* advice = fdb_getFileAdvice(rc)) std::fprintf(stderr, "%s: %s\n", name.c_str(), advice);
  }
  if (table) {
    mt_close(table);
    mt_destroy(table);
  }
  if (failed) return dumpResult::outputFailed;
  return rc == FDB_OK ? dumpResult::dumped : dumpResult::fileFailed;
}

void printUsage(const char* program) {
  std::printf("Usage: %s [options] <list of message table files>\n", program);
  for (const optionInfo& o : kOptions) {
    std::printf("\t%s - %s\n\t  If it's not specified it'll be treated as \"%s\".\n\n", o.option,
                o.description, o.shownDefault);
  }
  std::printf("Each file is printed as a line \"File: <name>\", a line of column names and a line per\n"
              "record. The columns are");
  for (const char* column : kColumns) std::printf(" %s", column);
  std::printf(",\nthen the table's configured string and numeric fields by their stored names;\n"
              "--pCN and --pIFCP put ConnectionName and IsFromCounterParty in front.\n"
              "<null> stands for a field that the record does not hold.\n"
              "The exit code is 1 after a parse error or when a file could not be printed, else 0.\n\n"
              "Example: %s --fs \";\" --pCN logs/*_in\n",
              program);
}

// Appends the regular files matching a mask, in sorted order, keeping the mask's directory.
void addMatches(runParameters& run, const char* mask) {
  glob_t found{};
  std::size_t added = 0;
  if (glob(mask, 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      struct stat st {};
      if (stat(found.gl_pathv[i], &st) == 0 && S_ISDIR(st.st_mode)) continue;
      run.files.emplace_back(found.gl_pathv[i]);
      ++added;
    }
  }
  globfree(&found);
  if (added == 0) std::fprintf(stderr, "warning: can not find files with mask \"%s\"\n", mask);
}

// The first error text, or empty when the command line is good.
std::string parse(runParameters& run, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help") {
      run.help = true;
      return {};
    }
    if (word == "--tf" || word == "--fs") {
      if (i + 1 >= argc) return "option \"" + word + "\" require additional parameter.";
      (word == "--tf" ? run.timeFormat : run.separator) = argv[++i];
    } else if (word == "--pCN") {
      run.printConnectionName = true;
    } else if (word == "--pIFCP") {
      run.printIsFromCounterParty = true;
    } else if (word.rfind("--", 0) == 0) {
      return "invalid option \"" + word + "\"";
    } else {
      addMatches(run, argv[i]);
    }
  }
  return {};
}

// A closed standard descriptor would be taken by the next file opened (a table, a trace file),
// and the dump would go into that file. Each closed one gets /dev/null opened read-only in its
// place: writes to it fail as they would have, and are reported.
void occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDONLY);
  }
}

}  // namespace

int main(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  if (argc < 2) {
    printUsage(argv[0]);
    return outputFailed(stdout) ? 1 : 0;
  }
  try {
    runParameters run;
    const std::string error = parse(run, argc, argv);
    if (!error.empty()) {
      std::fprintf(stderr, "parse error: %s\n", error.c_str());
      return 1;
    }
    if (run.help) {
      printUsage(argv[0]);
      return outputFailed(stdout) ? 1 : 0;
    }
    bool anyFailed = false;
    for (const std::string& name : run.files) {
      const dumpResult result = dumpTableFile(run, name);
      if (result == dumpResult::outputFailed) return 1;
      anyFailed |= result == dumpResult::fileFailed;
    }
    if (anyFailed) return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Fatal error: can not allocate memory. Exiting.\n");
    return 1;
  }
  return 0;
}
