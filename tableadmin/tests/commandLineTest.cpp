// The command line: arguments -> messages and exit code (the program run as a process), the
// fields the option handlers fill, filter files and table masks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "adminTestSupport.h"
#include "tableadmin/tableadmin.h"
#include "testSupport.h"

namespace {

using admintest::run;

// Uses the full path because run() passes it as argv[0], and the messages name the program that
// way.
std::string usageHint() { return "Type '" + admintest::programPath() + " help' for usage.\n"; }

// One command line with its expected exit code and messages. Standard output has no field, as it
// must be empty in each case.
struct ParseCase {
  std::vector<std::string> args;
  int code;
  std::string err;  // the whole standard error
};

// Runs each command line as its own process and compares the complete standard error, so an extra
// or missing message fails too.
TEST(CommandLine, ArgumentsGiveTheirMessagesAndExitCodes) {
  // Exit code 8 with this text marks arguments that were accepted: parsing got to the end and the
  // command then found no tables to work on. Several cases below use it as the sign of a valid
  // value.
  const std::string noTables = "No input tables were specified for 'print' command.\n\nExecution failed.\n";
  // Comes before the "Invalid argument" line when a range is reversed, as in 3:1, but not when an
  // end is no number, as in 1:x.
  const std::string minMax = "MIN value should be less than or equal to MAX value in a range.\n";
  // The codes are 2 for an unknown option, 3 for missing arguments, 4 for a bad value, 5 for an
  // option given twice, 6 for an unreadable filter file and 8 for no tables. In joined short
  // options the one that takes a value must come last: "-fn 5" is accepted, while in "-nf 5" the n
  // finds no value and gives 3. The bounds of --lines are those of a 32-bit signed integer:
  // -2147483648 passes and 2147483648 does not.
  const std::vector<ParseCase> cases = {
      {{}, 0, usageHint()},
      {{"T1", "--lines", "5"}, 2, "Unknown option: '--lines'.\n" + usageHint()},
      // A short option after the table names is no table name either.
      {{"T1", "-n", "5"}, 2, "Unknown option: '-n'.\n" + usageHint()},
      {{"print", "T1", "T2", "-f"}, 2, "Unknown option: '-f'.\n" + usageHint()},
      {{"compact", "--lines", "5", "T1"}, 2, "Unknown option: '--lines'.\n" + usageHint()},
      {{"schema", "--tf", "%H", "T1"}, 2, "Unknown option: '--tf'.\n" + usageHint()},
      {{"-nf", "5"}, 3, "Option --lines needs more arguments.\n" + usageHint()},
      {{"-fn", "5"}, 8, noTables},
      {{"-"}, 2, "Unknown option: '-'.\n" + usageHint()},
      {{"-fx"}, 2, "Unknown option: '-fx'.\n" + usageHint()},
      {{"--bogus"}, 2, "Unknown option: '--bogus'.\n" + usageHint()},
      {{"--"}, 2, "Unknown option: '--'.\n" + usageHint()},
      {{"--lines"}, 3, "Option --lines needs more arguments.\n" + usageHint()},
      {{"--lines", "abc"}, 4, "Invalid argument 'abc' of option --lines.\n" + usageHint()},
      {{"--lines", "12x"}, 4, "Invalid argument '12x' of option --lines.\n" + usageHint()},
      {{"--lines", "2147483648"}, 4, "Invalid argument '2147483648' of option --lines.\n" + usageHint()},
      {{"--lines", "-2147483648"}, 8, noTables},
      {{"--lines", "1", "--lines", "2"}, 5, "Option --lines is already set.\n" + usageHint()},
      {{"--is-poss-dup-flag", "yes"}, 8, noTables},
      {{"--is-poss-dup-flag", "maybe"}, 4, "Invalid argument 'maybe' of option --is-poss-dup-flag.\n" + usageHint()},
      {{"--numeric-field-range", "F", "3:1"}, 4,
       minMax + "Invalid argument '3:1' of option --numeric-field-range.\n" + usageHint()},
      {{"--numeric-field-range", "F", "1:x"}, 4,
       "Invalid argument '1:x' of option --numeric-field-range.\n" + usageHint()},
      {{"--numeric-field-range", "F", "1,2", "--numeric-field-range", "F", "3"}, 5,
       "Option --numeric-field-range is already set.\n" + usageHint()},
      {{"--seq-num-range", "5", "3"}, 4, minMax + "Invalid argument '3' of option --seq-num-range.\n" + usageHint()},
      {{"--seq-num-range", "5"}, 3, "Option --seq-num-range needs more arguments.\n" + usageHint()},
      {{"--starting-time", "2010-11-12 15:16:17.089"}, 8, noTables},
      {{"--starting-time", "2010-11-12"}, 4, "Invalid argument '2010-11-12' of option --starting-time.\n" + usageHint()},
      {{"--starting-time", "2010-11-12 15:16:17.08"}, 4,
       "Invalid argument '2010-11-12 15:16:17.08' of option --starting-time.\n" + usageHint()},
      {{"--ending-time", "2010-11-12 15:16:17."}, 4,
       "Invalid argument '2010-11-12 15:16:17.' of option --ending-time.\n" + usageHint()},
      {{"--starting-time", "-2147483648-1-1 0:0:0.000"}, 4,
       "Invalid argument '-2147483648-1-1 0:0:0.000' of option --starting-time.\n" + usageHint()},
      {{"--ending-time", "2000--2147483648-1 0:0:0.000"}, 4,
       "Invalid argument '2000--2147483648-1 0:0:0.000' of option --ending-time.\n" + usageHint()},
      {{"--starting-time", "99999999999999999999"}, 4,
       "Invalid argument '99999999999999999999' of option --starting-time.\n" + usageHint()},
      {{"--starting-msg-ids", "--table", "T"}, 3, "Option --starting-msg-ids needs more arguments.\n" + usageHint()},
      {{"--starting-msg-ids", "1", "x"}, 4, "Invalid argument 'x' of option --starting-msg-ids.\n" + usageHint()},
      {{"--exclude-msg-types", "0,,A"}, 4, "Invalid argument '0,,A' of option --exclude-msg-types.\n" + usageHint()},
      {{"--exclude-msg-types", "ABCDEF"}, 4,
       "Invalid argument 'ABCDEF' of option --exclude-msg-types.\n" + usageHint()},
      {{"--string-field-values", "ClOrdID", "--table", "T"}, 3,
       "Option --string-field-values needs more arguments.\n" + usageHint()},
      {{"--table"}, 3, "Option --table needs more arguments.\n" + usageHint()},
      {{"--filter-file", "/nonexistent/filter"}, 6,
       "Reading configuration from file: No such file or directory\n"
       "Unable to open filter file '/nonexistent/filter'.\n"},
      {{"compact"}, 8, "No input tables were specified for 'compact' command.\n\nExecution failed.\n"},
      {{"cleanup"}, 8, "No input tables were specified for 'cleanup' command.\n\nExecution failed.\n"},
      {{"schema"}, 8, "No input tables were specified for 'schema' command.\n\nExecution failed.\n"},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    // Brackets keep the words apart in a failure message, so an argument with a space in it can be
    // told from two arguments.
    for (const std::string& a : c.args) shown += " [" + a + "]";
    const admintest::Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

// Checks the help screen from three sides: the ways to ask for it, its wording in chosen places,
// and the order of its sections.
TEST(CommandLine, HelpScreen) {
  const admintest::Result r = run({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // "--help" and "-h" give the same screen wherever an option may stand, before anything else
  // on the line is looked at.
  const std::vector<std::vector<std::string>> asHelp = {
      {"--help"}, {"-h"}, {"print", "--help"}, {"compact", "-h", "T1"}, {"--lines", "5", "-h"},
      {"--filter-file", "/nonexistent/filter", "--help"}};
  // The last entry names a filter file that does not exist. Reading it would end with code 6, so
  // code 0 shows that help is answered first.
  for (const std::vector<std::string>& args : asHelp) {
    const admintest::Result other = run(args);
    EXPECT_EQ(other.code, 0) << args[0];
    EXPECT_EQ(other.err, "") << args[0];
    EXPECT_EQ(other.out, r.out) << args[0];
  }
  // As a value it stays a value.
  const admintest::Result value = run({"--string-field-values", "ClOrdID", "-h"});
  // The "-h" was taken as a value of ClOrdID, so the line parses and ends for want of tables.
  EXPECT_EQ(value.code, 8);
  EXPECT_EQ(value.out, "");
  // A result of 0 means that the screen begins with this text; a match further down would not
  // count.
  EXPECT_EQ(r.out.rfind("\nUsage:\n\ntableadmin [command] [options] <list of tables>\n\nAvailable commands:\n"
                        "  print      : prints contents of tables in human-readable format,\n"
                        "               this command is used by default\n",
                        0),
            0u)
      << r.out;
  for (const char* piece : {"\nOptions for 'print' command:\n  --tf FORMAT                : specifies output",
                            "  -f, --follow               : prints new records as the file grows\n",
                            "\nCommon filtering options:\n  --starting-time TIMESTAMP  : allows",
                            "  --string-field-values NAME VALUES...\n                             : allows",
                            "\nOptions to specify list of tables:\n  --table NAMES...           : specifies",
                            "\nOptions for 'compact' command:\n  --keep-readable            : compacts a damaged",
                            "  table_name_%Y%m%d_%H%M_ddd\n",
                            "  (table_name_%Y%m%d_%H%M_ddd_damaged where 'compact --keep-readable' could not\n",
                            // the time format's %s is what formatTimestamp gives: nine digits
                            "   %s - nanoseconds, nine digits\n",
                            "%Y-%m-%d %H:%M:%S.mmm\n                               (three digits of milliseconds)\n"}) {
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  }
  // The heading's position divides the two sections: the filter option must stand before it and
  // the table option after it.
  EXPECT_LT(r.out.find("--invert-filter"), r.out.find("Options to specify list of tables"));
  EXPECT_GT(r.out.find("--connection"), r.out.find("Options to specify list of tables"));
  // --keep-readable belongs to compact.
  params p;
  std::vector<char*> argv;
  std::string words[] = {"tableadmin", "compact", "--keep-readable", "T1"};
  for (std::string& w : words) argv.push_back(w.data());
  // Parsed in this process to see the stored flag; an exit code alone would not show that the
  // option had been recorded.
  EXPECT_EQ(parseCommandLine(&p, 4, argv.data()), 0);
  EXPECT_EQ(p.keepReadable, 1u);
  // Options are looked up for the chosen command, so the same word that compact accepts is unknown
  // to print.
  EXPECT_EQ(run({"print", "--keep-readable", "T1"}).code, PARSE_UNKNOWN_OPTION);
}

// In-process: what the handlers store.
int parse(params* p, std::vector<std::string> args) {
  // Parsing starts after the program name, so one is put in front. The arguments are taken by
  // value, which gives the parser writable strings that live until it returns.
  args.insert(args.begin(), "tableadmin");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The count leaves out the closing null pointer, as it does for main().
  return parseCommandLine(p, static_cast<int>(args.size()), argv.data());
}

// Checks the stored values directly, which exit codes and messages cannot show, along with the
// defaults of options that were not given.
TEST(CommandLine, HandlersFillTheirFields) {
  params p;
  // The range list is split at commas into five items: the single value 5, the range 1 to 3, NaN,
  // a range open below that ends at -2, and one open above that starts at 7. "-fn 20" sets two
  // options from one word.
  ASSERT_EQ(parse(&p, {"--numeric-field-range", "F", "5,1:3,NaN,:-2,7:", "--starting-time", "0", "-fn", "20",
                       "--is-poss-dup-flag", "yes", "--ending-time", "2010-11-12 15:16:17.089", "T1", "T2"}),
            0);
  ASSERT_EQ(p.numericFieldRanges.size(), 1u);
  const numericFieldElement& e = p.numericFieldRanges[0];
  // An open end is stored as the limit of a 64-bit integer converted to double; the upper one
  // rounds to 2 to the power 63.
  const double lowest = static_cast<double>(INT64_MIN);
  const double highest = static_cast<double>(INT64_MAX);
  // Holds single values and both ends of each range in the order given: 5, then 1 and 3, then the
  // lowest and -2, then 7 and the highest. NaN adds nothing here and sets includeNull instead.
  EXPECT_EQ(e.values, (std::vector<double>{5, 1, 3, lowest, -2, 7, highest}));
  // Only the three ranges appear here, and mins and maxs pair up by position: 1 with 3, the lowest
  // with -2, 7 with the highest.
  EXPECT_EQ(e.mins, (std::vector<double>{1, lowest, 7}));
  EXPECT_EQ(e.maxs, (std::vector<double>{3, -2, highest}));
  EXPECT_EQ(e.includeNull, 1);
  EXPECT_EQ(p.startingTime, 0) << "0 sets no bound";
  // Nanoseconds since 1970 in UTC: 1289574977 seconds for 2010-11-12 15:16:17, followed by 089
  // milliseconds.
  EXPECT_EQ(p.endingTime, 1289574977089000000);
  EXPECT_EQ(p.follow, 1u);
  EXPECT_EQ(p.lines, 20u);
  EXPECT_EQ(p.possDup, 1u);
  EXPECT_EQ(p.tables, (std::vector<std::string>{"T1", "T2"}));
  // Neither the separator nor the format was on the command line, so these are the defaults.
  EXPECT_EQ(p.separator, "\t");
  EXPECT_EQ(p.timestampFormat, "%Y-%m-%d %H:%M:%S.%s");

  params q;
  // Gives 2 and not 3: compact does not know --lines, and that is found before the missing value
  // matters.
  ASSERT_EQ(parse(&q, {"compact", "--lines"}), 2);
  params r;
  // A list of values runs on until a long option such as --connection; "-b" begins with a single
  // dash and stays a value.
  ASSERT_EQ(parse(&r, {"--string-field-values", "ClOrdID", "a", "-b", "--connection", "C1", "C2", "--table", "T"}), 0);
  ASSERT_EQ(r.stringFieldValues.size(), 1u);
  EXPECT_EQ(r.stringFieldValues[0].values, (std::vector<std::string>{"a", "-b"}));
  EXPECT_EQ(r.connections, (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(r.lines, 10u);
  // Tells the default of 10 lines apart from a 10 that the user asked for.
  EXPECT_EQ(r.linesSet, 0u);
}

TEST(FilterFile, LinesAddToTheCommandLineWhichWins) {
  fdbtest::TempDir dir;
  const std::string file = dir.file("filter");
  // Covers the forms a line may take: an empty one, one that ends in \r\n, quoted values with
  // spaces and doubled quotes, and a value that begins with dashes. Three of the options are also
  // on the command line, with other values.
  admintest::writeFile(file,
                       "seq-num-range 10000 20000\n"
                       "\n"
                       "exclude-msg-types 0,1,AA\r\n"
                       "string-field-values ClOrdID \"a b\" \"say \"\"hi\"\"\" --x\n"
                       "string-field-values ExecID ignored\n"
                       "is-poss-dup-flag N\n");
  params p;
  ASSERT_EQ(parse(&p, {"--seq-num-range", "1", "2", "--string-field-values", "ExecID", "E1",
                       "--is-poss-dup-flag", "Y", "--filter-file", file, "T"}),
            0);
  // Must follow parse() on the same params: the file's name comes from there, and so do the values
  // that the file may not replace.
  ASSERT_EQ(readFilterFile(&p), 0);
  EXPECT_EQ(p.seqMin, 1);
  EXPECT_EQ(p.seqMax, 2);
  EXPECT_EQ(p.possDup, 1u) << "the command line's value";
  // The line ended in \r\n, so a carriage return left in place would show up in "AA".
  EXPECT_EQ(p.excludedMsgTypes, (std::vector<std::string>{"0", "1", "AA"}));
  // For this option the command line wins by field name: the file's ExecID line is dropped, while
  // its ClOrdID line, a field not yet set, is added after E1's.
  ASSERT_EQ(p.stringFieldValues.size(), 2u);
  EXPECT_EQ(p.stringFieldValues[0].values, (std::vector<std::string>{"E1"}));
  EXPECT_EQ(p.stringFieldValues[1].name, "ClOrdID");
  // Quotes are removed and a doubled quote inside them stands for one, so "say ""hi""" gives say
  // "hi". Here --x is a value, whereas on the command line such a word would be read as an option.
  EXPECT_EQ(p.stringFieldValues[1].values, (std::vector<std::string>{"a b", "say \"hi\"", "--x"}));
}

// A file passes over the words after an option's arguments, "-h" among them, and reads its
// next line; the same words on the command line ask for the help screen, which ends parsing
// before the options after it.
TEST(FilterFile, WordsAfterTheArgumentsArePassedOverWhereTheCommandLineAsksForHelp) {
  fdbtest::TempDir dir;
  const std::string file = dir.file("filter");
  // The last line has no newline and must still be read.
  admintest::writeFile(file, "starting-time 1 -h\nending-time 1");
  params fromFile;
  ASSERT_EQ(parse(&fromFile, {"--filter-file", file, "T"}), 0);
  ASSERT_EQ(readFilterFile(&fromFile), 0);
  EXPECT_EQ(fromFile.startingTime, 1);
  EXPECT_EQ(fromFile.endingTime, 1);
  // Shows that the "-h" in the file did not turn the command into help.
  EXPECT_EQ(fromFile.command, static_cast<std::uint32_t>(COMMAND_PRINT));

  params fromCommandLine;
  ASSERT_EQ(parse(&fromCommandLine, {"--starting-time", "1", "-h", "--ending-time", "1"}), 0);
  EXPECT_EQ(fromCommandLine.command, static_cast<std::uint32_t>(COMMAND_HELP));
  // Still the initial 0: parsing stopped at "-h", before --ending-time was reached.
  EXPECT_EQ(fromCommandLine.endingTime, 0);
}

TEST(FilterFile, FailuresEndTheProgramWithTheirCode) {
  fdbtest::TempDir dir;
  struct Case {
    std::string content;
    int code;
    std::string err;
  };
  // Option names in a file carry no dashes, though messages about a known option's arguments show
  // them. Options that choose tables or limit output, like table and lines, are unknown here. An
  // empty file counts as one that could not be read, hence code 6.
  const std::vector<Case> cases = {
      {"seq-num-range 1 2\ntable T\n", 2, "Unknown option: 'table'.\n"},
      {"lines 5\n", 2, "Unknown option: 'lines'.\n"},
      {"seq-num-range 1 x\n", 4, "Invalid argument 'x' of option --seq-num-range.\n"},
      {"starting-msg-ids\n", 3, "Option --starting-msg-ids needs more arguments.\n"},
      {"", 6, "Reading configuration from file: No data available\n"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.file("f");
    admintest::writeFile(file, c.content);
    const admintest::Result r = run({"--filter-file", file, "T"});
    EXPECT_EQ(r.code, c.code) << c.content;
    // The closing line tells the two kinds of failure apart: code 6 is about getting at the file,
    // the others about its content. Unlike errors on the command line, neither adds the usage
    // hint.
    const std::string tail = c.code == 6 ? "Unable to open filter file '" : "Unable to parse filter file '";
    EXPECT_EQ(r.err, c.err + tail + file + "'.\n") << c.content;
  }
}

TEST(TableMasks, MatchesKeepTheirFolderAndComeSorted) {
  fdbtest::TempDir dir;
  // Empty files are enough, since masks are matched against names and no table is opened.
  for (const char* name : {"B_in", "A_in", "A_out", "Ax_in"}) admintest::writeFile(dir.file(name), "");
  // A folder whose name fits "?_in" as well; it must be missing from the result.
  ASSERT_EQ(mkdir(dir.file("D_in").c_str(), 0755), 0);
  params p;
  // A mask with two matches, a plain name for which no file exists, a mask without a match, and a
  // mask that overlaps the first.
  p.tables = {dir.file("?_in"), "plain", dir.file("*_nothing"), dir.file("A*")};
  testing::internal::CaptureStderr();
  expandTableMasks(&p);
  const std::string err = testing::internal::GetCapturedStderr();
  // Sorting is done within each mask, and the entries keep their order in the list. A_in appears
  // twice because it fits two masks, "plain" passes unchecked because it holds no mask character,
  // and the mask without a match leaves only its warning.
  EXPECT_EQ(p.tables, (std::vector<std::string>{dir.file("A_in"), dir.file("B_in"), "plain", dir.file("A_in"),
                                                dir.file("A_out"), dir.file("Ax_in")}));
  EXPECT_EQ(err, "Warning: cannot find files that match the mask '" + dir.file("*_nothing") + "'\n");

  // Masks against one name each: '*' takes any run, also an empty one or one holding the
  // rest of the mask's letters; '?' takes exactly one character.
  const std::string longName(200, 'a');
  for (const std::string& name : {std::string("abcabc_in"), longName}) admintest::writeFile(dir.file(name), "");
  // As an example, "a*c_?n" fits abcabc_in when '*' takes "bcab" and '?' takes "i". The files made
  // earlier are still in the folder, but their names have no small a and so fit none of these
  // masks.
  const std::vector<std::pair<std::string, std::vector<std::string>>> masks = {
      {"abc*", {"abcabc_in"}},
      {"*abc*_in", {"abcabc_in"}},
      {"a*c_?n", {"abcabc_in"}},
      {"a*c*c*_in", {"abcabc_in"}},
      {"abcabc_in*", {"abcabc_in"}},
      {"abcabc_in?", {}},
      {"a*d*", {}},
      {"**a", {longName}},
      // Many '*' with a letter the name lacks at the end: every split of the name among them
      // fails, and the match must not try them all (this once ran for hours).
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", {}},
      {"*a*a*a*a*a*a*a*a*a*a*a*a", {longName}},
  };
  for (const auto& [mask, expected] : masks) {
    p.tables = {dir.file(mask)};
    // Captured only to keep the warnings of masks that match nothing out of the test's output.
    testing::internal::CaptureStderr();
    expandTableMasks(&p);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> want;
    for (const std::string& name : expected) want.push_back(dir.file(name));
    // Compares the whole list, so an unexpected extra match fails as well as a missing one.
    EXPECT_EQ(p.tables, want) << mask;
  }

  p.tables = {"/nonexistent-folder/*"};
  testing::internal::CaptureStderr();
  expandTableMasks(&p);
  // A folder that cannot be read gives the system's error first and then the same warning as a
  // mask without matches; the call still returns, with the entry removed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Finding tables by pattern: No such file or directory\n"
            "Warning: cannot find files that match the mask '/nonexistent-folder/*'\n");
  EXPECT_TRUE(p.tables.empty());
}

}  // namespace
