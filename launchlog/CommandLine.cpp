/*
 * Turns argv into a LaunchOptions plus the index where the command begins, and formats the usage
 * and command texts. parseCommandLine walks argv with one index, which matchOption moves past each
 * recognised option, while setOutputFile records the output file. Errors in these helpers are
 * thrown, then caught and printed by parseCommandLine.
 */
#include <cstring>
#include <stdexcept>

#include "LaunchOptions.h"

namespace {

// usage carries its own leading tab and closing newline, because printUsage adds neither.
struct OptionInfo {
  const char* name;
  const char* usage;
};

constexpr OptionInfo kHelp{"-h", "\t: this help\n"};
constexpr OptionInfo kVerbose{"-v", "\t: enable verbosity\n"};
constexpr OptionInfo kNoWait{"-nw", "\t: not wait for pressing any key on error\n"};
constexpr OptionInfo kAppend{"-a", "\t: append output to <outputFilePath> instead of overwriting\n"};
constexpr OptionInfo kOverwrite{"-o", "\t: overwrite <outputFilePath> by output\n"};
constexpr OptionInfo kCommand{"-c", "\t: specify command to execute and its arguments\n"};

bool plainWord(const char* word) {
  for (const char* p = word; *p != '\0'; ++p) {
    const char c = *p;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

const char* outputModeName(OutputMode mode) {
  switch (mode) {
    case APPEND:
      return "APPEND";
    case OVERWRITE:
      return "OVERWRITE";
    case NONE:
      break;
  }
  return "NONE";
}

// needed is the number of words that must follow the option. With "-a" at index 1 and argc 2, 1 +
// 1 >= 2 throws, so the caller's argv[i++] stays inside the array. On a match *i is left on the
// word after the option.
bool matchOption(int argc, char** argv, int* i, const char* option, int needed) {
  if (*i + needed >= argc) throw std::invalid_argument("not enough parameters");
  if (std::strcmp(argv[*i], option) != 0) return false;
  ++*i;
  return true;
}

// The first call wins: a set path marks the output as chosen, and any later call throws without
// changing it. The pointer is stored as given, so the argv text must outlive its use.
void setOutputFile(LaunchOptions* options, const char* path, OutputMode mode) {
  if (options->path == nullptr) {
    options->path = path;
    options->mode = mode;
    return;
  }
  if (options->mode == mode) {
    const char* option = mode == APPEND ? kAppend.name : kOverwrite.name;
    throw std::logic_error(std::string("option \"") + option + "\" should not specified more than once");
  }
  throw std::logic_error("options \"-a\" and \"-o\" are mutually exclusive");
}

// Returns the index of the command's first word, or 0 when there is none; 0 is free for this
// because argv[0] is the program. For "prog -a run.log -c Foo bar", -a takes indexes 1 and 2, -c
// is matched at 3, and 4 is returned. After an error, options keeps what was set before it.
int parseCommandLine(int argc, char** argv, LaunchOptions* options) {
  *options = LaunchOptions{};
  try {
    int i = 1;
    while (i < argc && !options->help) {
      const int start = i;
      // One pass tests every option in turn at the current word, so it may take several.
      if (matchOption(argc, argv, &i, kHelp.name, 0)) options->help = true;
      if (matchOption(argc, argv, &i, kVerbose.name, 0)) ++options->verbosity;
      if (matchOption(argc, argv, &i, kNoWait.name, 0)) options->noWait = true;
      if (matchOption(argc, argv, &i, kAppend.name, 1)) setOutputFile(options, argv[i++], APPEND);
      if (matchOption(argc, argv, &i, kOverwrite.name, 1)) setOutputFile(options, argv[i++], OVERWRITE);
      // Everything after -c belongs to the command, so parsing stops here and its words are never
      // taken for options.
      if (matchOption(argc, argv, &i, kCommand.name, 1)) return i;
      // A pass that matched nothing would repeat forever on the same word, so it is rejected.
      if (i == start) throw std::invalid_argument(std::string("option: \"") + argv[i] + "\" is invalid");
    }
  } catch (const std::exception& e) {
    std::printf("Command line parsing error: %s\n", e.what());
  }
  return 0;
}

void printUsage(std::FILE* stream, const char* argv0) {
  const char* name = argv0;
  // Keeps what follows the last separator of either kind: "C:\tools/launch.exe" gives
  // "launch.exe".
  for (const char* p = argv0; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  std::fprintf(stream, "\nUsage: %s [%s] [%s] [{%s|%s} <outputFilePath>] %s <command>\n", name, kVerbose.name,
               kHelp.name, kAppend.name, kOverwrite.name, kCommand.name);
  std::fputs("\nOptions:\n", stream);
  for (const OptionInfo& option : {kHelp, kAppend, kOverwrite, kVerbose, kNoWait, kCommand}) {
    std::fprintf(stream, "\t%s%s", option.name, option.usage);
  }
  std::fprintf(stream,
               "\nExample: %s %s run.log %s SomeProgram foo \"bar baz\"\n"
               "\twill launch program \"SomeProgram\" with two parameters: \"foo\" and \"bar baz\"\n\n",
               name, kAppend.name, kCommand.name);
}

// Joins the words from first onwards with single spaces, quoting those that plainWord rejects:
// SomeProgram, foo and bar baz become SomeProgram foo "bar baz". A dot or dash is enough to cause
// quoting, so run.log is quoted too.
std::string commandLineText(int argc, char** argv, int first) {
  std::string text;
  for (int i = first; i < argc; ++i) {
    if (i > first) text += ' ';
    if (plainWord(argv[i])) {
      text += argv[i];
    } else {
      text += '"';
      text += argv[i];
      text += '"';
    }
  }
  return text;
}
