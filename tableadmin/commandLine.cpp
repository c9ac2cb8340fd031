// tableadmin's command line: commands, the option table with its handlers, the parser, filter
// files, table masks and the help screen.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "tableadmin.h"

namespace {

// The contract of every handler. With a null argv it puts its setting back to the default and
// touches neither argc nor index. Otherwise *index is the first word after the option: on success
// it is moved past the words taken, on PARSE_INVALID_ARGUMENT it stands on the word that the error
// message will quote. Refused words leave the setting as it was.
typedef int (*optionHandler)(params* p, int argc, char** argv, int* index);

// Bits of optionEntry::flags. TAKES_BARE_WORDS marks the entry that receives words given without
// an option; FILTERING marks those a filter file may contain.
enum : std::uint32_t { TAKES_BARE_WORDS = 1, FILTERING = 2 };

// One row of the option table, which drives the parser, the defaults and the help screen alike.
// The parser doesn't check the number of arguments: that is left to the handler.
struct optionEntry {
  const char* name;
  char shortName;  // 0: none
  optionHandler handler;
  std::uint32_t command;  // 0: any command
  std::uint32_t flags;
  // Shown after the name on the help screen; the parser never reads it.
  const char* argument;
  const char* help;
};

// A command is recognised by name as the first argument only; its id is what optionEntry::command
// is compared with.
struct commandEntry {
  const char* name;
  std::uint32_t id;
  const char* help;
};

// Here %s stands for nine digits of nanoseconds, as the help text of --tf says, not for what
// strftime makes of it.
constexpr const char* kDefaultTimestampFormat = "%Y-%m-%d %H:%M:%S.%s";

// Reading word[1] is within bounds even for an empty word, since the first comparison then fails
// on the terminator.
bool startsWithDoubleDash(const char* word) { return word[0] == '-' && word[1] == '-'; }

// A whole word as a base-10 integer within [low, high].
bool parseInteger(const char* word, std::int64_t low, std::int64_t high, std::int64_t* out) {
  // Without this test an empty word would pass as 0: strtoll converts nothing, and end then points
  // at the terminator.
  if (!*word) return false;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // look like an overflow.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word, &end, 10);
  // The ERANGE test is needed beside the bounds: 9223372036854775808 comes back as INT64_MAX,
  // which a caller passing the full range would accept. The *end test refuses trailing text such
  // as "12x", and also a word without digits.
  if (errno == ERANGE || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// Narrows only after the range check, so 2147483648 is refused instead of wrapping to a negative
// number. *out is untouched on failure.
bool parseInt32(const char* word, std::int32_t* out) {
  std::int64_t v = 0;
  if (!parseInteger(word, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

void writeMinMaxMessage() {
  std::fputs("MIN value should be less than or equal to MAX value in a range.\n", stderr);
}

// The words from *index up to the next one beginning with "--".
std::vector<std::string> wordsUpToNextOption(int argc, char** argv, int* index) {
  // Only a double dash ends the list, so "-5" or "-x" is taken as a word. The list may come back
  // empty; the caller decides whether that is an error.
  std::vector<std::string> words;
  while (*index < argc && !startsWithDoubleDash(argv[*index])) words.emplace_back(argv[(*index)++]);
  return words;
}

// The format is stored as given, without checking its specifiers. A repeated option replaces the
// earlier value, unlike the filtering options, which refuse a second setting.
int onTimestampFormat(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->timestampFormat = kDefaultTimestampFormat;
    return 0;
  }
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  p->timestampFormat = argv[(*index)++];
  return 0;
}

// The next word is taken whatever it looks like, even one that begins with dashes, so any text can
// be a separator. As with --tf, the last one given counts.
int onSeparator(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->separator.assign(1, '\t');
    return 0;
  }
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  p->separator = argv[(*index)++];
  return 0;
}

// One handler for all options without an argument: the member pointer picks the field at compile
// time. It leaves *index alone, so the parser goes on with the next word, and giving the flag
// twice changes nothing.
template <std::uint32_t params::*flag>
int onFlag(params* p, int, char** argv, int*) {
  p->*flag = argv ? 1 : 0;
  return 0;
}

int onLines(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->linesSet = 0;
    p->lines = 10;
    return 0;
  }
  if (p->linesSet) return PARSE_ALREADY_SET;
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  std::int32_t v = 0;
  if (!parseInt32(argv[*index], &v)) return PARSE_INVALID_ARGUMENT;
  ++*index;
  p->linesSet = 1;
  // The sign is dropped: "-n -5" and "-n 5" both give 5. Widening to long long first matters for
  // -2147483648, whose absolute value doesn't fit in an int32 but does fit in the unsigned field.
  p->lines = static_cast<std::uint32_t>(std::llabs(static_cast<long long>(v)));
  return 0;
}

// Nanoseconds since 1970, or a UTC text "%Y-%m-%d %H:%M:%S.mmm".
bool parseTimestamp(const char* word, std::int64_t* out) {
  if (parseInteger(word, INT64_MIN, INT64_MAX, out)) return true;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int fraction = 0;  // where the milliseconds begin, 0 when the text stops before them
  // %n doesn't count as a conversion, so a complete match returns 6 for the six numbers. It is
  // reached only after the dot has matched; "2010-11-12 15:16:17" therefore also returns 6 but
  // leaves fraction at 0.
  if (std::sscanf(word, "%d-%d-%d %d:%d:%d.%n", &year, &month, &day, &hour, &minute, &second,
                  &fraction) != 6 ||
      fraction == 0) {
    return false;
  }
  const char* millis = word + fraction;  // three digits; the loop below stops at the text's end
  // The broken-down time counts years from 1900 and months from 0: a year or month that
  // cannot be counted so names no time.
  if (year < INT_MIN + 1900 || month == INT_MIN) return false;
  // The digits are read by hand because leading zeros carry weight: "089" builds 0, 8, 89, that is
  // 89 milliseconds. A text with fewer than three digits fails at its terminator.
  int ms = 0;
  for (int i = 0; i < 3; ++i) {
    const char c = millis[i];
    if (c < '0' || c > '9') return false;
    ms = ms * 10 + (c - '0');
  }
  std::tm broken{};
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  broken.tm_min = minute;
  broken.tm_sec = second;
  // timegm takes the fields as UTC, where mktime would apply the machine's time zone.
  const std::int64_t seconds = timegm(&broken);
  std::int64_t nanos = 0;
  // A 64-bit count of nanoseconds reaches about 292 years either side of 1970, so a date in the
  // year 2300 is refused here. Within range, 1289574977 seconds and 89 milliseconds give
  // 1289574977089000000.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &nanos) ||
      __builtin_add_overflow(nanos, std::int64_t{ms} * 1000000, &nanos)) {
    return false;
  }
  *out = nanos;
  return true;
}

// Shared by the two time limits, each instance bound to its own field. The value 0 stands for "no
// limit given", which is also how a second setting is detected.
template <std::int64_t params::*field>
int onTime(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->*field = 0;
    return 0;
  }
  if (p->*field != 0) return PARSE_ALREADY_SET;
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  std::int64_t v = 0;
  if (!parseTimestamp(argv[*index], &v)) return PARSE_INVALID_ARGUMENT;
  ++*index;
  p->*field = v;
  return 0;
}

// An empty range, min 1 above max 0, means "not set". Since an accepted range has min <= max, no
// separate flag is needed.
int onSeqNumRange(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->seqMin = 1;
    p->seqMax = 0;
    return 0;
  }
  if (p->seqMin <= p->seqMax) return PARSE_ALREADY_SET;
  // Both numbers must be there before either is parsed, so a lone MIN is reported as too few
  // arguments.
  if (*index + 2 > argc) return PARSE_TOO_FEW_ARGUMENTS;
  std::int32_t min = 0, max = 0;
  if (!parseInt32(argv[*index], &min)) return PARSE_INVALID_ARGUMENT;
  if (!parseInt32(argv[*index + 1], &max)) {
    // Steps on to the second word so that the message quotes MAX, not MIN.
    ++*index;
    return PARSE_INVALID_ARGUMENT;
  }
  if (min > max) {
    writeMinMaxMessage();
    ++*index;
    return PARSE_INVALID_ARGUMENT;
  }
  *index += 2;
  p->seqMin = min;
  p->seqMax = max;
  return 0;
}

// Takes numbers up to the next "--" word; a negative id such as "-5" is thus still an id. On the
// command line a table name placed right after the ids is refused as an invalid number, so --table
// has to separate them.
template <std::vector<std::int32_t> params::*field>
int onMsgIds(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    (p->*field).clear();
    return 0;
  }
  if (!(p->*field).empty()) return PARSE_ALREADY_SET;
  // Collected apart and moved in at the end: a bad id in the middle leaves the field empty, not
  // half filled.
  std::vector<std::int32_t> ids;
  while (*index < argc && !startsWithDoubleDash(argv[*index])) {
    std::int32_t id = 0;
    if (!parseInt32(argv[*index], &id)) return PARSE_INVALID_ARGUMENT;
    ids.push_back(id);
    ++*index;
  }
  // Also keeps "empty" free to mean "not set" in the test above.
  if (ids.empty()) return PARSE_TOO_FEW_ARGUMENTS;
  p->*field = std::move(ids);
  return 0;
}

int onPossDupFlag(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->possDupSet = 0;
    p->possDup = 0;
    return 0;
  }
  // Set once, like every filtering option: a filter file never overrides the command line.
  if (p->possDupSet) return PARSE_ALREADY_SET;
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  static const char* const kTrue[] = {"1", "Y", "YES", "T", "TRUE"};
  static const char* const kFalse[] = {"0", "N", "NO", "F", "FALSE"};
  const char* word = argv[*index];
  int value = -1;
  for (const char* t : kTrue) {
    // Comparing 6 characters covers the longest word, "FALSE", with its terminator, so whole words
    // are compared without regard to case: "true" matches, "TRUEST" and "TR" don't.
    if (strncasecmp(word, t, 6) == 0) value = 1;
  }
  for (const char* f : kFalse) {
    if (strncasecmp(word, f, 6) == 0) value = 0;
  }
  // Still -1 when neither list had the word.
  if (value < 0) return PARSE_INVALID_ARGUMENT;
  ++*index;
  p->possDupSet = 1;
  p->possDup = static_cast<std::uint32_t>(value);
  return 0;
}

// One word holds the whole list: "1,0,AA,BB" gives four types. An empty item, as in "1,,AA" or
// after a final comma, refuses the word as a whole.
int onExcludeMsgTypes(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->excludedMsgTypes.clear();
    return 0;
  }
  if (!p->excludedMsgTypes.empty()) return PARSE_ALREADY_SET;
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  std::vector<std::string> types;
  const std::string word = argv[*index];
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = word.find(',', start);
    // The last item has no comma after it and runs to the end of the word.
    std::string item = word.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A MsgType has at most 5 characters: a longer one cut to 5 would exclude another type.
    if (item.empty() || item.size() > MT_MSG_TYPE_LENGTH) return PARSE_INVALID_ARGUMENT;
    types.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  ++*index;
  p->excludedMsgTypes = std::move(types);
  return 0;
}

// May be given many times, once for each field name; a repeated name is refused, which lets the
// command line win over a filter file name by name.
int onStringFieldValues(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->stringFieldValues.clear();
    return 0;
  }
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  stringFieldElement element;
  element.name = argv[*index];
  for (const stringFieldElement& e : p->stringFieldValues) {
    if (e.name == element.name) return PARSE_ALREADY_SET;
  }
  // A local position is used so that *index stays on the field name if no value follows.
  int i = *index + 1;
  // A filter line holds a single option, so all its remaining words are values, even those
  // beginning with "--". On the command line such a word starts the next option.
  if (p->inFilterFile) {
    while (i < argc) element.values.emplace_back(argv[i++]);
  } else {
    element.values = wordsUpToNextOption(argc, argv, &i);
  }
  if (element.values.empty()) return PARSE_TOO_FEW_ARGUMENTS;
  *index = i;
  p->stringFieldValues.push_back(std::move(element));
  return 0;
}

// A 64-bit base-10 integer that takes the whole text.
bool parseInt64Text(const std::string& text, double* out) {
  std::int64_t v = 0;
  if (!parseInteger(text.c_str(), INT64_MIN, INT64_MAX, &v)) return false;
  *out = static_cast<double>(v);
  return true;
}

// Turns one comma-separated word into single values and ranges. For "100,200:300,-20:-10" values
// becomes 100, 200, 300, -20, -10, while mins is 200, -20 and maxs is 300, -10; mins and maxs are
// filled in step, so equal positions belong together.
int onNumericFieldRange(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->numericFieldRanges.clear();
    return 0;
  }
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  numericFieldElement element;
  element.name = argv[*index];
  for (const numericFieldElement& e : p->numericFieldRanges) {
    if (e.name == element.name) return PARSE_ALREADY_SET;
  }
  if (*index + 1 >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  // From here on *index stands on the ranges, so that each error below quotes that word and not
  // the field name.
  ++*index;
  const std::string word = argv[*index];
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = word.find(',', start);
    const std::string item = word.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) {
      double v = 0;
      // Integers only: "1.5" is refused. The word NaN, in any case, isn't stored as a value but
      // sets includeNull.
      if (parseInt64Text(item, &v)) {
        element.values.push_back(v);
      } else if (strcasecmp(item.c_str(), "NaN") == 0) {
        element.includeNull = 1;
      } else {
        return PARSE_INVALID_ARGUMENT;
      }
    } else {
      const std::string low = item.substr(0, colon);
      const std::string high = item.substr(colon + 1);
      // An omitted end keeps its extreme: ":200" runs from INT64_MIN to 200, "100:" from 100 to
      // INT64_MAX. A colon with nothing on either side is refused.
      double a = static_cast<double>(INT64_MIN);
      double b = static_cast<double>(INT64_MAX);
      // The split is at the first colon, so in "1:2:3" the upper end is "2:3", which isn't an
      // integer.
      if ((low.empty() && high.empty()) || (!low.empty() && !parseInt64Text(low, &a)) ||
          (!high.empty() && !parseInt64Text(high, &b))) {
        return PARSE_INVALID_ARGUMENT;
      }
      if (a > b) {
        writeMinMaxMessage();
        return PARSE_INVALID_ARGUMENT;
      }
      // A range of one number, such as "5:5", is stored as the single value 5.
      if (a == b) {
        element.values.push_back(a);
      } else {
        element.mins.push_back(a);
        element.maxs.push_back(b);
        // Both ends of a range are listed among the single values too, so values alone doesn't
        // tell which entries were given singly.
        element.values.push_back(a);
        element.values.push_back(b);
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  ++*index;
  p->numericFieldRanges.push_back(std::move(element));
  return 0;
}

// Only notes the path; the file is read after the whole command line has been parsed. The table
// entry lacks the FILTERING flag, so a filter file cannot name another one.
int onFilterFile(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    p->filterFile.clear();
    p->filterFileSet = 0;
    return 0;
  }
  if (p->filterFileSet) return PARSE_ALREADY_SET;
  if (*index >= argc) return PARSE_TOO_FEW_ARGUMENTS;
  p->filterFile = argv[(*index)++];
  p->filterFileSet = 1;
  return 0;
}

// Names run up to the next word that begins with '-': an option after the table names ("T -n
// 1") is refused as one after them, instead of being taken for two more tables. A table whose
// name begins with '-' is named with its folder ("./-T").
template <std::vector<std::string> params::*field>
int onNames(params* p, int argc, char** argv, int* index) {
  if (!argv) {
    (p->*field).clear();
    return 0;
  }
  std::vector<std::string> words;
  while (*index < argc && argv[*index][0] != '-') words.emplace_back(argv[(*index)++]);
  if (words.empty()) return PARSE_TOO_FEW_ARGUMENTS;
  // Appends instead of replacing, so several --table or --connection options add up, and names
  // keep the order in which they were given.
  for (std::string& w : words) (p->*field).push_back(std::move(w));
  return 0;
}

// Order matters for the help screen only.
const commandEntry kCommands[] = {
    {"print", COMMAND_PRINT,
     "prints contents of tables in human-readable format,\n this command is used by default"},
    {"schema", COMMAND_SCHEMA,
     "prints list of fields that can be used in search queries and\n their types"},
    {"compact", COMMAND_COMPACT, "removes messages that do not match a given filter from each table"},
    {"cleanup", COMMAND_CLEANUP,
     "removes temporary and backup files which have remained after\n compacting given tables or "
     "connections"},
    {"help", COMMAND_HELP, "prints help screen"},
};

// The help screen follows this order, and an entry with neither flag prints under the heading of
// those before it. A TAKES_BARE_WORDS entry placed among the filtering ones would make their
// heading appear twice. Filtering entries must keep command 0: lines of a filter file aren't
// checked against the command.
const optionEntry kOptions[] = {
    {"tf", 0, onTimestampFormat, COMMAND_PRINT, 0, "FORMAT",
     "specifies output format for timestamp fields.\n Supported format specifiers:\n   %Y - year\n"
     "   %m - month as a decimal number\n   %d - day of the month\n   %H - hour in 24h format\n"
     "   %M - minute\n   %S - second\n   %s - nanoseconds, nine digits\n"
     " Default value: %Y-%m-%d %H:%M:%S.%s\n"
     " Note: time is expressed as UTC"},
    {"fs", 0, onSeparator, COMMAND_PRINT, 0, "ARG",
     "specifies separator printed between fields.\n A tabulation character is used by default."},
    {"pCN", 0, onFlag<&params::printConnectionName>, COMMAND_PRINT, 0, "",
     "prints ConnectionName field (part of a table\n name before '_in', '_out', '_pend' suffixes)"},
    {"pIFCP", 0, onFlag<&params::printIsFromCounterParty>, COMMAND_PRINT, 0, "",
     "prints IsFromCounterparty field (it will\n contain Y if a table name has a suffix '_in')"},
    {"follow", 'f', onFlag<&params::follow>, COMMAND_PRINT, 0, "",
     "prints new records as the file grows"},
    {"lines", 'n', onLines, COMMAND_PRINT, 0, "COUNT", "prints the last COUNT lines"},
    {"indexes", 0, onFlag<&params::printIndexes>, COMMAND_PRINT, 0, "",
     "prints data from table's and frames' indexes"},
    {"keep-readable", 0, onFlag<&params::keepReadable>, COMMAND_COMPACT, 0, "",
     "compacts a damaged or cut table too, keeping\n every record that can be read; the damaged\n file is kept as the backup"},
    {"starting-time", 0, onTime<&params::startingTime>, 0, FILTERING, "TIMESTAMP",
     "allows messages with timestamp >= TIMESTAMP,\n where TIMESTAMP is a number of nanoseconds\n"
     " since January 1, 1970, 00:00:00 GMT,\n or UTC string formatted as %Y-%m-%d %H:%M:%S.mmm\n"
     " (three digits of milliseconds)\n"
     " For example:\n   --starting-time 1289574977089000000\n"
     "   --starting-time \"2010-11-12 15:16:17.089\""},
    {"ending-time", 0, onTime<&params::endingTime>, 0, FILTERING, "TIMESTAMP",
     "allows messages with timestamp <= TIMESTAMP"},
    {"seq-num-range", 0, onSeqNumRange, 0, FILTERING, "MIN MAX",
     "allows messages with MIN <= seqNum <= MAX"},
    {"starting-msg-ids", 0, onMsgIds<&params::startingMsgIds>, 0, FILTERING, "IDS...",
     "allows messages with connection ids which start\n from specified values (not more than 1 "
     "value\n for each message class)"},
    {"ending-msg-ids", 0, onMsgIds<&params::endingMsgIds>, 0, FILTERING, "IDS...",
     "specifies max connection ids for values from\n the --starting-msg-ids option"},
    {"is-poss-dup-flag", 0, onPossDupFlag, 0, FILTERING, "VALUE",
     "allows messages with specified IsPossDupFlag\n field value. The VALUE can be one of these:\n"
     " 1|0 Y|N YES|NO T|F TRUE|FALSE"},
    {"exclude-msg-types", 0, onExcludeMsgTypes, 0, FILTERING, "TYPES",
     "disallows messages with specified types\n(TYPES is a comma-separated list of strings).\n"
     " For example:\n   --exclude-msg-types 1,0,AA,BB"},
    {"string-field-values", 0, onStringFieldValues, 0, FILTERING, "NAME VALUES...",
     "allows messages whose string field with a name\n NAME matches one of the values in the "
     "VALUES\n list. If this option is followed by a table list\n option --table should be used "
     "to separate\n VALUES from the table list.\n For example:\n   tableadmin compact "
     "--string-field-values ClOrdID\n   Value1 Value2 --table CN_in CN_out CN_pend"},
    {"numeric-field-range", 0, onNumericFieldRange, 0, FILTERING, "NAME RANGES",
     "allows messages whose numeric field with a name\n NAME has a value from a specified\n "
     "comma-separated list of ranges.\n For example:\n   --numeric-field-range Fld1 "
     "100,200:300,-20:-10\n It is possible to specify half-ranges:\n   :200 means x <= 200\n   "
     "100: means x >= 100"},
    {"filter-file", 0, onFilterFile, 0, 0, "PATH",
     "reads filtering options from a specified file.\n If the same filtering option is defined "
     "both\n in a file and in a command line, the option from\n a command line will be used.\n\n "
     "Format of a file is the following: each line\n of the file represents a single filtering "
     "option.\n For example:\n \n   seq-num-range 10000 20000\n   exclude-msg-types 0,1,AA\n   "
     "string-field-values ClOrdID Value1 Value2\n   string-field-values ExecID Value3 Value4"},
    {"invert-filter", 0, onFlag<&params::invert>, 0, 0, "",
     "with this option filter specifies records\n which should be removed"},
    {"table", 0, onNames<&params::tables>, 0, TAKES_BARE_WORDS, "NAMES...",
     "specifies list of tables to process. This option\n is used by default and symbol '--table' "
     "can be\n omitted."},
    {"connection", 0, onNames<&params::connections>, 0, 0, "NAMES...",
     "treats NAMES... as connection names (adds '_in',\n '_out', '_pend' suffixes to obtain table "
     "names).\n When COMPACT command is executed session info\n table of the connection will be "
     "updated with\n latest sequence numbers.\n PRINT command prints messages from each\n "
     "connection together, ordering them by\n the UniformMessageId field."},
};

// Exact and case-sensitive, with name given without its dashes; abbreviations aren't recognised.
const optionEntry* findLongOption(const char* name) {
  for (const optionEntry& o : kOptions) {
    if (std::strcmp(o.name, name) == 0) return &o;
  }
  return nullptr;
}

const optionEntry* findShortOption(char letter) {
  for (const optionEntry& o : kOptions) {
    // Entries without a short name hold 0 and are passed over.
    if (o.shortName != 0 && o.shortName == letter) return &o;
  }
  return nullptr;
}

// Found by flag, so the parser doesn't depend on the option's name or place in the table.
const optionEntry* bareWordOption() {
  for (const optionEntry& o : kOptions) {
    if (o.flags & TAKES_BARE_WORDS) return &o;
  }
  return nullptr;
}

// A failed search (null) counts as not allowed, so the parser reports an option of another command
// just like one that doesn't exist.
bool allowed(const optionEntry* o, std::uint32_t command) {
  return o && (o->command == 0 || o->command == command);
}

void writeParseError(int code, const char* word, const optionEntry* option) {
  const char* name = option ? option->name : "";
  // Null means that there is no word to quote, as when the arguments ran out; printf must not get
  // a null string.
  if (!word) word = "";
  switch (code) {
    case PARSE_UNKNOWN_OPTION:
      std::fprintf(stderr, "Unknown option: '%s'.\n", word);
      break;
    case PARSE_TOO_FEW_ARGUMENTS:
      std::fprintf(stderr, "Option --%s needs more arguments.\n", name);
      break;
    case PARSE_INVALID_ARGUMENT:
      std::fprintf(stderr, "Invalid argument '%s' of option --%s.\n", word, name);
      break;
    case PARSE_ALREADY_SET:
      std::fprintf(stderr, "Option --%s is already set.\n", name);
      break;
    default:
      std::fprintf(stderr, "Command line parsing error %d.\n", code);
  }
}

// Turns running out of memory inside a handler into a parse code, which reaches the user through
// the default branch of writeParseError.
int callHandler(const optionEntry* o, params* p, int argc, char** argv, int* index) {
  try {
    return o->handler(p, argc, argv, index);
  } catch (const std::bad_alloc&) {
    return PARSE_OUT_OF_MEMORY;
  }
}

int parseFilterLine(params* p, const std::string& line) {
  std::vector<std::string> words = splitFilterLine(line);
  if (words.empty()) return 0;
  // The handlers expect the shape of main's argv, so the pointers lead into words, which must stay
  // alive and unchanged until the handler returns.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  const optionEntry* o = findLongOption(argv[0]);
  // Options are written without dashes in the file. One that exists but isn't a filtering option
  // is reported as unknown.
  if (!o || !(o->flags & FILTERING)) {
    writeParseError(PARSE_UNKNOWN_OPTION, argv[0], o);
    return PARSE_UNKNOWN_OPTION;
  }
  int index = 1;
  // Tells onStringFieldValues to take the rest of the line. It is reset right after the call,
  // before any return.
  p->inFilterFile = true;
  const int code = callHandler(o, p, argc, argv.data(), &index);
  p->inFilterFile = false;
  if (code == 0 || code == PARSE_ALREADY_SET) return 0;  // the command line wins
  writeParseError(code, index < argc ? argv[index] : nullptr, o);
  return code;
}

// Matches a Windows-style mask: '*' any run, '?' one character, everything else itself.
// Only the last '*' passed is ever retried (with one more character in its run): what an
// earlier one would take, the later one can take as well. So a mask of many '*' costs at most
// its length times the name's, never a retry of every split of the name among them.
bool maskMatches(const char* mask, const char* name) {
  const char* star = nullptr;     // the last '*' passed
  const char* starRun = nullptr;  // where the name stood when it was passed
  while (*name) {
    // Tested before the literal comparison, so a '*' in the mask is a wildcard even where the name
    // itself has a '*'.
    if (*mask == '*') {
      star = mask++;
      starRun = name;
    } else if (*mask != '\0' && (*mask == '?' || *mask == *name)) {
      ++mask;
      ++name;
    } else if (star) {
      // Mismatch after a '*': its run grows by one character and the rest of the mask starts over.
      // With "*_in" and "A_in_in" the first "_in" matches but leaves name over, so the run grows
      // from "A" until it is "A_in" and the second "_in" ends both.
      mask = star + 1;
      name = ++starRun;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  // The name is used up, so the mask must be too, apart from final '*', which match nothing.
  return *mask == '\0';
}

// The regular files matching the mask's last part, in its folder, sorted; *searchError is the
// system's error when the folder cannot be read.
std::vector<std::string> filesMatching(const std::string& mask, int* searchError) {
  const std::size_t slash = mask.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  std::vector<std::string> found;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    *searchError = errno;
    return found;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!maskMatches(pattern.c_str(), entry->d_name)) continue;
    const std::string path = folder + entry->d_name;
    struct stat info {};
    // Leaves out only what is known to be a folder. A name that stat cannot examine stays in the
    // list.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    found.push_back(path);
  }
  closedir(dir);
  // readdir promises no order; sorting makes runs over the same folder process the tables alike.
  std::sort(found.begin(), found.end());
  return found;
}

// Help screen pieces.
void printOptionLine(const optionEntry& o) {
  char label[128];
  if (o.shortName) {
    std::snprintf(label, sizeof label, "%c%c, --%s %s", '-', o.shortName, o.name, o.argument);
  } else {
    std::snprintf(label, sizeof label, "--%s %s", o.name, o.argument);
  }
  printLabelledLine(label, o.help, 30);
}

}  // namespace

// Splits at any run of bytes 1 to 32, which covers tabs and the carriage return of a line ending
// in CR LF. A quoted word may hold spaces, and a doubled quote in it stands for one: the line
// ExecID "a ""b"" c" gives ExecID and a "b" c.
std::vector<std::string> splitFilterLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Taking the byte as unsigned keeps the bytes of UTF-8 characters, 128 and up, from counting as
  // negative numbers.
  auto isSeparator = [](unsigned char c) { return c >= 1 && c <= 32; };
  while (i < line.size()) {
    if (isSeparator(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    std::string word;
    // A quote opens a quoted word only at the start of a word; further in, it is an ordinary
    // character. If the closing quote is missing, the word runs to the end of the line.
    if (line[i] == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += line[i++];
      }
    } else {
      while (i < line.size() && !isSeparator(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    // Reached for an empty quoted word as well, so "" passes an empty argument on.
    words.push_back(std::move(word));
  }
  return words;
}

// Aligns the text after a label. With width 14 and the label "print", pad is 6, and 2 + 5 + 6 + 2
// puts the text at column 15, counted from 0. A label too long for that gets a line of its own,
// and the second line comes to 12 + 3 = 15 as well.
void printLabelledLine(const char* label, const char* text, int width) {
  const int pad = width - 3 - static_cast<int>(std::strlen(label));
  if (pad >= 1) {
    std::printf("  %s%*s: ", label, pad, "");
  } else {
    std::printf("  %s\n%*s : ", label, width - 2, "");
  }
  for (const char* c = text; *c; ++c) {
    std::putchar(*c);
    // Indents by width only, one column short of the text, so a continuation line begins with a
    // space of its own where it is to align.
    if (*c == '\n') std::printf("%*s", width, "");
  }
  std::putchar('\n');
}

// Prints the commands, then the options that belong to one command, then those common to all.
// Since everything comes from the two tables, a new entry there shows up here by itself.
void printHelp() {
  std::printf("\nUsage:\n\ntableadmin [command] [options] <list of tables>\n\n");
  std::printf("Available commands:\n");
  for (const commandEntry& c : kCommands) printLabelledLine(c.name, c.help, 14);
  for (const commandEntry& c : kCommands) {
    bool heading = false;
    for (const optionEntry& o : kOptions) {
      if (o.command != c.id) continue;
      // Printed with the first option found, so a command without options of its own gets no
      // heading.
      if (!heading) std::printf("\nOptions for '%s' command:\n", c.name);
      heading = true;
      printOptionLine(o);
    }
  }
  bool inFilteringGroup = false;
  for (const optionEntry& o : kOptions) {
    if (o.command != 0) continue;
    if ((o.flags & FILTERING) && !inFilteringGroup) std::printf("\nCommon filtering options:\n");
    if (o.flags & TAKES_BARE_WORDS) std::printf("\nOptions to specify list of tables:\n");
    // Entries with neither flag leave the group as it is: --filter-file follows the filtering
    // options without ending their group.
    if (o.flags & (FILTERING | TAKES_BARE_WORDS)) inFilteringGroup = (o.flags & FILTERING) != 0;
    printOptionLine(o);
  }
  // This text is a printf format, hence its doubled percent signs. The texts in the tables go out
  // character by character and have single ones.
  std::printf(
      "\n\nNotes:\n"
      "  Command line and filter file can contain multiple --string-field-values\n"
      "  and --numeric-field-range options (for different field names).\n\n"
      "  Since spaces are used as argument separators in a filter file, arguments\n"
      "  containing spaces should be quoted with \" (quotes within a quoted string\n"
      "  should be doubled).\n\n"
      "  Options -n and -f are ignored when connection is printed.\n\n"
      "  Command 'compact' creates backups of processed tables with names like\n"
      "  table_name_%%Y%%m%%d_%%H%%M_ddd\n"
      "  (table_name_%%Y%%m%%d_%%H%%M_ddd_damaged where 'compact --keep-readable' could not\n"
      "  copy every record: command 'cleanup' never removes such a backup).\n");
}

// Fills p from the command line. The defaults are set first, then the command is settled, because
// it decides which options are allowed. Parsing ends at the first error, which is reported here,
// so the caller only passes the code on.
int parseCommandLine(params* p, int argc, char** argv) {
  // The null argv asks each handler for its default. This must come before any parsing, as the
  // handlers detect a second setting by comparing with these values.
  for (const optionEntry& o : kOptions) o.handler(p, 0, nullptr, nullptr);
  const optionEntry* bare = bareWordOption();
  int i = 1;
  // Without a command name the first argument is already an option or a table. A table that has
  // the name of a command can be given with its folder, as in "./print".
  p->command = COMMAND_PRINT;
  if (argc > 1) {
    for (const commandEntry& c : kCommands) {
      if (std::strcmp(argv[1], c.name) == 0) {
        p->command = c.id;
        i = 2;
      }
    }
  }
  int code = 0;
  int wordAt = -1;  // the word the message names
  const optionEntry* last = nullptr;
  while (i < argc && code == 0) {
    const char* word = argv[i];
    // "--help" and "-h" where an option may stand ask for the help screen, as the command does.
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
      p->command = COMMAND_HELP;
      return 0;
    }
    if (startsWithDoubleDash(word)) {
      const optionEntry* o = findLongOption(word + 2);
      // Needs the command to be known already, which is why a command name is looked for in
      // argv[1] only.
      if (!allowed(o, p->command)) {
        code = PARSE_UNKNOWN_OPTION;
        wordAt = i;
        break;
      }
      last = o;
      ++i;
      code = callHandler(o, p, argc, argv, &i);
      // The handler leaves i on the word it refused, or at argc when words ran out; in that case
      // no word is quoted.
      wordAt = i;
    } else if (word[0] != '-') {
      last = bare;
      code = callHandler(bare, p, argc, argv, &i);
      wordAt = i;
      if (code == 0 && i < argc) code = PARSE_UNKNOWN_OPTION;  // bare words must come last
      break;
    } else {
      // A single dash may be followed by several short options, as in "-fn 5". A dash alone names
      // none and is refused.
      const std::size_t letters = std::strlen(word + 1);
      if (letters == 0) {
        code = PARSE_UNKNOWN_OPTION;
        wordAt = i;
        break;
      }
      for (std::size_t k = 1; k <= letters && code == 0; ++k) {
        const optionEntry* o = findShortOption(word[k]);
        if (!allowed(o, p->command)) {
          code = PARSE_UNKNOWN_OPTION;
          wordAt = i;
          break;
        }
        last = o;
        // Only the last letter of a group can take arguments: "-fn 5" sets follow and then 5
        // lines, while "-nf 5" fails, because n finds no word for its count.
        if (k < letters) {
          int end = i + 1;  // the handler sees no argument word
          code = callHandler(o, p, end, argv, &end);
          // Past the end, so that the message quotes no word.
          wordAt = argc;
        } else {
          ++i;
          code = callHandler(o, p, argc, argv, &i);
          wordAt = i;
        }
      }
    }
  }
  if (code != 0) {
    writeParseError(code, wordAt >= 0 && wordAt < argc ? argv[wordAt] : nullptr, last);
    std::fprintf(stderr, "Type '%s help' for usage.\n", argv[0]);
  }
  return code;
}

// Reads the whole file, then applies it line by line. It must run after parseCommandLine, since a
// setting already made is kept and the line from the file is skipped.
int readFilterFile(params* p) {
  std::string content;
  // O_NONBLOCK keeps open from waiting for a writer if the path is a named pipe; the file type is
  // checked just below.
  const int fd = open(p->filterFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else {
    struct stat info {};
    // open also succeeds on a folder or a device, so anything but a regular file is turned down,
    // as EINVAL.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      error = fstat(fd, &info) != 0 ? errno : EINVAL;
    } else {
      char buffer[65536];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
      }
      // An empty file is an error, not an empty filter, which would let every message through.
      if (error == 0 && content.empty()) error = ENODATA;
    }
    close(fd);
  }
  if (error != 0) {
    // Gives the system's reason; runCommandLine adds the path.
    std::fprintf(stderr, "Reading configuration from file: %s\n", std::strerror(error));
    return PARSE_FILTER_FILE_UNREADABLE;
  }
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    // The last line needs no newline at its end.
    if (end == std::string::npos) end = content.size();
    const int code = parseFilterLine(p, content.substr(start, end - start));
    // Stops at the first bad line; settings from the lines before it stay in p, so the caller must
    // not go on with it.
    if (code != 0) return code;
    start = end + 1;
  }
  return 0;
}

// Replaces each mask in the table list by the files it matches, in place, so the order of the
// arguments is kept. Connection names aren't expanded, and a file matched by two masks is listed
// twice.
void expandTableMasks(params* p) {
  std::vector<std::string> expanded;
  for (const std::string& name : p->tables) {
    // A plain name is passed on without checking that the file exists.
    if (name.find_first_of("*?") == std::string::npos) {
      expanded.push_back(name);
      continue;
    }
    int searchError = 0;
    std::vector<std::string> found = filesMatching(name, &searchError);
    if (searchError != 0) std::fprintf(stderr, "Finding tables by pattern: %s\n", std::strerror(searchError));
    // Only a warning: the run goes on with the other tables, even if the list ends up empty.
    if (found.empty()) {
      std::fprintf(stderr, "Warning: cannot find files that match the mask '%s'\n", name.c_str());
    }
    for (std::string& f : found) expanded.push_back(std::move(f));
  }
  p->tables = std::move(expanded);
}

// Runs one command from start to end and returns its code, or the parse code if it never got that
// far.
int runCommandLine(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Type '%s help' for usage.\n", argv[0]);
    return 0;
  }
  params p;
  int code = parseCommandLine(&p, argc, argv);
  if (code != 0) return code;
  if (p.command == COMMAND_HELP) {
    printHelp();
    return 0;
  }
  // Read only now, so that the command line's own filters win wherever --filter-file stood among
  // them.
  if (p.filterFileSet) {
    code = readFilterFile(&p);
    if (code == PARSE_FILTER_FILE_UNREADABLE) {
      std::fprintf(stderr, "Unable to open filter file '%s'.\n", p.filterFile.c_str());
    } else if (code != 0) {
      std::fprintf(stderr, "Unable to parse filter file '%s'.\n", p.filterFile.c_str());
    }
    if (code != 0) return code;
  }
  // Done once for all commands, so they get file names and needn't know about masks.
  expandTableMasks(&p);
  switch (p.command) {
    case COMMAND_PRINT:
      code = command_print(&p);
      break;
    case COMMAND_SCHEMA:
      code = command_schema(&p);
      break;
    case COMMAND_COMPACT:
      code = command_compact(&p);
      break;
    case COMMAND_CLEANUP:
      code = command_cleanup(&p);
      break;
    default:
      printHelp();
      code = 0;
  }
  // Reached only by errors of the command itself; parse errors have returned above with their own
  // messages.
  if (code != 0) std::fputs("\nExecution failed.\n", stderr);
  return code;
}
