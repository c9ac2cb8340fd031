// launchlog's parser, usage text and command-line text.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LaunchOptions.h"

namespace {

// argv as main receives it: the program name first, a null pointer last.
class Argv {
public:
  // Builds an argv that owns its words. The program name takes index 0, so the caller's words
  // start at 1, as the parser expects.
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    // The insertion comes before the pointers are taken because it moves the strings, and a short
    // string moved elsewhere leaves its old data() pointer dangling.
    words_.insert(words_.begin(), "launchlog");
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  // Leaves out the closing null pointer: the words "-c" and "prog" give 3, while pointers_ holds 4
  // entries.
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

private:
  // Owns the characters that pointers_ refers to, so it must not change after construction. A
  // member-wise copy of an Argv would still point into the words of its source.
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// One row of the table. The expected path stands in its own field and is compared by content; the
// path inside expected stays null and is not looked at.
struct ParseCase {
  std::vector<std::string> words;
  // Counted in argv with the program name at 0: for "-c prog" the command word is at 2. Rows that
  // yield no command have 0.
  int first;
  std::string output;  // what parsing printed
  LaunchOptions expected;
  const char* path;
};

const std::string kNotEnough = "Command line parsing error: not enough parameters\n";

TEST(ParseCommandLineTest, Table) {
  const ParseCase cases[] = {
      {{}, 0, "", {}, nullptr},
      {{"-c", "prog"}, 2, "", {}, nullptr},
      {{"-c", "prog", "-v", "-a", "x"}, 2, "", {}, nullptr},  // words after -c are the command's
      {{"-c", "-v"}, 2, "", {}, nullptr},
      {{"-v", "-v", "-nw", "-a", "out.log", "-c", "prog", "arg"}, 7, "", {false, 2, true, APPEND, nullptr}, "out.log"},
      {{"-o", "out.log", "-v", "-c", "prog"}, 5, "", {false, 1, false, OVERWRITE, nullptr}, "out.log"},
      {{"-v"}, 0, kNotEnough, {false, 1, false, NONE, nullptr}, nullptr},  // -nw finds no word
      {{"-h"}, 0, kNotEnough, {true, 0, false, NONE, nullptr}, nullptr},  // the pass goes on to -v
      {{"-c"}, 0, kNotEnough, {}, nullptr},                                // raised testing -a
      {{"-a", "x"}, 0, kNotEnough, {false, 0, false, APPEND, nullptr}, "x"},
      {{"-a", "x", "-a", "y", "-c", "cmd"}, 0,
       "Command line parsing error: option \"-a\" should not specified more than once\n",
       {false, 0, false, APPEND, nullptr}, "x"},
      {{"-o", "x", "-o", "y", "-c", "cmd"}, 0,
       "Command line parsing error: option \"-o\" should not specified more than once\n",
       {false, 0, false, OVERWRITE, nullptr}, "x"},
      {{"-a", "x", "-o", "y", "-c", "cmd"}, 0,
       "Command line parsing error: options \"-a\" and \"-o\" are mutually exclusive\n",
       {false, 0, false, APPEND, nullptr}, "x"},
      {{"-x", "-c", "cmd"}, 0, "Command line parsing error: option: \"-x\" is invalid\n", {}, nullptr},
      {{"-V", "-c", "cmd"}, 0, "Command line parsing error: option: \"-V\" is invalid\n", {}, nullptr},
  };
  for (const ParseCase& c : cases) {
    // Lives until the end of the round because options.path is a bare pointer to a word and owns
    // nothing.
    Argv args(c.words);
    SCOPED_TRACE(testing::PrintToString(c.words));
    LaunchOptions options;
    options.verbosity = 99;  // parsing starts from cleared options
    // The capture spans the parse alone. It ends before the remaining checks, so their failure
    // messages reach the real standard output.
    testing::internal::CaptureStdout();
    const int first = parseCommandLine(args.argc(), args.argv(), &options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(options.help, c.expected.help);
    EXPECT_EQ(options.verbosity, c.expected.verbosity);
    EXPECT_EQ(options.noWait, c.expected.noWait);
    EXPECT_EQ(options.mode, c.expected.mode);
    // A null path is replaced by a marker first, since a std::string cannot be built from a null
    // pointer. Comparing strings checks the text and not the address.
    EXPECT_EQ(options.path == nullptr ? std::string("<none>") : std::string(options.path),
              c.path == nullptr ? std::string("<none>") : std::string(c.path));
  }
}

TEST(CommandLineTextTest, WordsOtherThanLettersDigitsAndUnderscoresAreQuoted) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  const Case cases[] = {
      {{"prog", "a b", "x_1"}, "prog \"a b\" x_1"},
      {{"prog", "say \"hi\"", "C:\\dir"}, "prog \"say \"hi\"\" \"C:\\dir\""},  // nothing escaped
      {{"-c", "a.b", "\xc3\xa9"}, "\"-c\" \"a.b\" \"\xc3\xa9\""},
      {{"Prog9", ""}, "Prog9 "},
  };
  for (const Case& c : cases) {
    Argv args(c.words);
    // Starting at 1 skips the name that Argv puts in front. In the last case the empty word has no
    // character that calls for quotes, so only its separating blank remains and the text is "Prog9
    // ".
    EXPECT_EQ(commandLineText(args.argc(), args.argv(), 1), c.text);
  }
}

// Returns what printUsage writes, collected through a memory stream instead of a temporary file.
std::string usageOf(const char* argv0) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  printUsage(stream, argv0);
  // Closing flushes the stream and settles buffer and size, so neither may be read before this.
  // The buffer then belongs to the caller, who has to free it.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(PrintUsageTest, NamesTheProgramWithoutItsFolder) {
  const std::string expected =
      "\nUsage: launchlog [-v] [-h] [{-a|-o} <outputFilePath>] -c <command>\n"
      "\nOptions:\n"
      "\t-h\t: this help\n"
      "\t-a\t: append output to <outputFilePath> instead of overwriting\n"
      "\t-o\t: overwrite <outputFilePath> by output\n"
      "\t-v\t: enable verbosity\n"
      "\t-nw\t: not wait for pressing any key on error\n"
      "\t-c\t: specify command to execute and its arguments\n"
      "\nExample: launchlog -a run.log -c SomeProgram foo \"bar baz\"\n"
      "\twill launch program \"SomeProgram\" with two parameters: \"foo\" and \"bar baz\"\n\n";
  // The bare name, a path with slashes and a path with backslashes must all give the same text, in
  // the usage line as well as in the example line.
  EXPECT_EQ(usageOf("launchlog"), expected);
  EXPECT_EQ(usageOf("/opt/kosmarin/bin/launchlog"), expected);
  EXPECT_EQ(usageOf("C:\\kosmarin\\bin\\launchlog"), expected);
}

}  // namespace
