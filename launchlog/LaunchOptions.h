#pragma once
// launchlog's command line: launchlog [-v] [-h] [{-a|-o} outputFilePath] -c command [arguments]
// The parser, the usage text and the command-line text shown in messages; main lives in
// launchlog.cpp.

#include <cstdio>
#include <string>

enum OutputMode { NONE = 0, APPEND = 1, OVERWRITE = 2 };

// "NONE", "APPEND" or "OVERWRITE".
const char* outputModeName(OutputMode mode);

struct LaunchOptions {
  bool help = false;
  int verbosity = 0;  // the number of -v options
  bool noWait = false;
  OutputMode mode = NONE;
  const char* path = nullptr;  // the word after -a or -o, none until one is given
};

// The index of the first command word (the word after -c), or 0 when there is none or the
// words cannot be parsed; a parsing error is reported on standard output.
int parseCommandLine(int argc, char** argv, LaunchOptions* options);

// Whether argv[*i] is option (case-sensitive); a match moves *i past it. Throws
// std::invalid_argument("not enough parameters") when fewer than needed words follow *i,
// whatever the word at *i is.
bool matchOption(int argc, char** argv, int* i, const char* option, int needed);

// Records the output file; a second -a or -o throws std::logic_error.
void setOutputFile(LaunchOptions* options, const char* path, OutputMode mode);

void printUsage(std::FILE* stream, const char* argv0);

// The words from first to the last, separated by blanks; a word holding anything other than
// ASCII letters, digits and "_" is put between double quotes (nothing inside is escaped).
// For messages only: the command itself is started from its words.
std::string commandLineText(int argc, char** argv, int first);
