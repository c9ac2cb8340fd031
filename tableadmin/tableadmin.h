// tableadmin: prints, describes, compacts and cleans up FileDB tables and whole connections
// (the tables NAME_in, NAME_out, NAME_pend and NAME_si of one FIX connection).
//
// Built on the byte-order-aware FileDB library, so it also reads (and compacts into the same
// order) tables written on a machine of the other byte order. Data goes to standard output,
// messages to standard error; the exit code is the first error code (0 success).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filedb/fdbError.h"
#include "filedb/messageTable.h"
#include "filedb/mtFilter.h"
#include "filedb/mtIterator.h"
#include "filedb/sessionInfoTable.h"

enum : std::uint32_t {
  COMMAND_PRINT = 1,
  COMMAND_SCHEMA = 2,
  COMMAND_COMPACT = 3,
  COMMAND_CLEANUP = 4,
  COMMAND_HELP = 5
};

// Codes of the option handlers and the parser.
enum : int {
  PARSE_OUT_OF_MEMORY = 1,
  PARSE_UNKNOWN_OPTION = 2,  // not in the table, or not allowed here
  PARSE_TOO_FEW_ARGUMENTS = 3,
  PARSE_INVALID_ARGUMENT = 4,
  PARSE_ALREADY_SET = 5,
  PARSE_FILTER_FILE_UNREADABLE = 6
};

struct stringFieldElement {
  std::string name;
  std::vector<std::string> values;
};

// Ranges with both ends given as values too, so that both ends are included.
struct numericFieldElement {
  std::string name;
  std::vector<double> mins;
  std::vector<double> maxs;
  std::vector<double> values;
  std::uint8_t includeNull = 0;
};

// The parsed command line; every option handler fills its own fields.
struct params {
  std::uint32_t command = COMMAND_PRINT;
  std::string timestampFormat;
  std::string separator;
  std::uint32_t printConnectionName = 0;
  std::uint32_t printIsFromCounterParty = 0;
  std::uint32_t printIndexes = 0;
  std::uint32_t follow = 0;
  std::uint32_t linesSet = 0;
  std::uint32_t lines = 10;
  std::int64_t startingTime = 0;  // 0: none
  std::int64_t endingTime = 0;    // 0: none
  std::int32_t seqMin = 1;        // tested only when seqMin <= seqMax
  std::int32_t seqMax = 0;
  std::vector<std::int32_t> startingMsgIds;
  std::vector<std::int32_t> endingMsgIds;
  std::uint32_t possDupSet = 0;
  std::uint32_t possDup = 0;
  std::vector<std::string> excludedMsgTypes;
  std::vector<stringFieldElement> stringFieldValues;
  std::vector<numericFieldElement> numericFieldRanges;
  std::string filterFile;
  std::uint32_t filterFileSet = 0;
  std::uint32_t invert = 0;
  // compact: a damaged or cut table is compacted too, keeping every record that can be read.
  std::uint32_t keepReadable = 0;
  std::vector<std::string> tables;
  std::vector<std::string> connections;
  // Set while a filter-file line is parsed: string-field-values then takes the rest of the line.
  bool inFilterFile = false;
};

// The whole program: parses the command line, reads the filter file, expands table masks and
// runs the command. Returns the exit code.
int runCommandLine(int argc, char** argv);

// Parses argv[1..] into p (defaults first), writing parse errors to standard error; the code.
int parseCommandLine(params* p, int argc, char** argv);
// Reads the filter file named in p; 6 when it cannot be read or is empty, else the first
// failing line's code (an option already set on the command line is left as it is).
int readFilterFile(params* p);
// Replaces every table name holding '*' or '?' by the matching files of its folder (sorted,
// with the mask's folder part); a mask that matches nothing is dropped after a warning.
void expandTableMasks(params* p);
// The words of one filter-file line: bytes 1..32 separate words; a word beginning with '"' runs
// to the next '"', and two of them in a row inside it stand for one.
std::vector<std::string> splitFilterLine(const std::string& line);
void printHelp();

// ---- shared by the commands ----

// A table opened by its file name (configuration read from the file).
struct openedTable {
  int type = -1;  // TABLE_TYPE_MESSAGE or TABLE_TYPE_SESSION_INFO
  messageTable* messages = nullptr;
  siTable* sessionInfo = nullptr;
  std::string name;  // without the folder
  ~openedTable();
};

// Opens name read-only as the type expected (TABLE_TYPE_ANY: whatever it holds).
fdbErrorCode openTableConfig(const std::string& name, int expectedType, openedTable* out);
// A configuration for name with the layout read from the file, including its stored frame
// size; NULL with *rc set on failure.
KOSFdbTableConfig* loadTableConfig(const std::string& name, int* type, fdbErrorCode* rc);
void reportFdbError(const std::string& name, fdbErrorCode rc);
// Whether a file exists, tested as the system always did: by opening it for reading.
bool canOpenForReading(const std::string& path);

// The index block as the file holds it: the record count and static indexes its writer saved
// at the last frame close or flush. (A reader's static-index queries give the indexes of the
// records its walk replays instead, which stop at a record that cannot be read.)
fdbErrorCode readStoredIndexBlock(messageTable* table, std::uint32_t* count, mthStaticIndexes* indexes);

// Builds a filter for a table from the filtering options (code 8 for a field the table lacks).
fdbErrorCode buildFilter(const params* p, const mtHeader* header, mtFilter* filter);

// rc, or FDB_CONSISTENCY_ERROR (18) when rc is 0 and the iterator passed over damaged frames
// (a WARNING named each): the records that could be read are out, but the table is not whole.
fdbErrorCode damageFails(const mtIterator* it, fdbErrorCode rc);

// Hands every record of table that passes the filter to the callback (non-zero ends the walk);
// 18 after the last one when the walk passed over damage.
typedef fdbErrorCode (*recordCallback)(void* context, mtIterator* iterator);
fdbErrorCode readFilteredRecords(messageTable* table, const params* p, bool tailingAllowed,
                                 void* context, recordCallback callback,
                                 void* frameCallbackData, void (*frameCallback)(mfr*, void*));

// The time text of a time stamp (nanoseconds since 1970) in the --tf format, as UTC.
std::string formatTimestamp(const std::string& format, std::int64_t nanoseconds);
// "  label" padded to width - 2 and ": ", the text with every line feed followed by width
// spaces, and a final line feed.
void printLabelledLine(const char* label, const char* text, int width);

int command_print(const params* p);
int command_schema(const params* p);
int command_compact(const params* p);
int command_cleanup(const params* p);
