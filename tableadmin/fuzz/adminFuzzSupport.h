// What tableadmin's fuzz targets share: a scratch folder of their own, command lines from
// words, and the comparison of parsed command lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tableadmin/tableadmin.h"

namespace adminfuzz {

// A folder made below the current one (the fuzz runner's folder for the target) on first use,
// gone when the process ends.
inline const std::string& scratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "kos-fuzz-admin-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::abort();
    }
    folder = std::filesystem::absolute(pattern).string();
    std::atexit([] { std::filesystem::remove_all(folder); });
  }
  return folder;
}

// argv of "tableadmin" and the words, as parseCommandLine takes it (the words stay owned by
// the caller).
inline std::vector<char*> argvOf(std::vector<std::string>& words) {
  static char program[] = "tableadmin";
  std::vector<char*> argv{program};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

inline int parse(params* p, std::vector<std::string> words) {
  std::vector<char*> argv = argvOf(words);
  return parseCommandLine(p, static_cast<int>(argv.size() - 1), argv.data());
}

// NaN bounds never come from the parser; compared as values.
inline bool sameNumericElements(const std::vector<numericFieldElement>& a,
                                const std::vector<numericFieldElement>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].mins != b[i].mins || a[i].maxs != b[i].maxs ||
        a[i].values != b[i].values || a[i].includeNull != b[i].includeNull) {
      return false;
    }
  }
  return true;
}

inline bool sameStringElements(const std::vector<stringFieldElement>& a,
                               const std::vector<stringFieldElement>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].values != b[i].values) return false;
  }
  return true;
}

// The fields the filtering options fill: what a filter is built from.
inline bool sameFilter(const params& a, const params& b) {
  return a.startingTime == b.startingTime && a.endingTime == b.endingTime && a.seqMin == b.seqMin &&
         a.seqMax == b.seqMax && a.startingMsgIds == b.startingMsgIds && a.endingMsgIds == b.endingMsgIds &&
         a.possDupSet == b.possDupSet && a.possDup == b.possDup && a.excludedMsgTypes == b.excludedMsgTypes &&
         sameStringElements(a.stringFieldValues, b.stringFieldValues) &&
         sameNumericElements(a.numericFieldRanges, b.numericFieldRanges);
}

inline bool sameParams(const params& a, const params& b) {
  return sameFilter(a, b) && a.command == b.command && a.timestampFormat == b.timestampFormat &&
         a.separator == b.separator && a.printConnectionName == b.printConnectionName &&
         a.printIsFromCounterParty == b.printIsFromCounterParty && a.printIndexes == b.printIndexes &&
         a.follow == b.follow && a.linesSet == b.linesSet && a.lines == b.lines &&
         a.filterFile == b.filterFile && a.filterFileSet == b.filterFileSet && a.invert == b.invert &&
         a.tables == b.tables && a.connections == b.connections && a.inFilterFile == b.inFilterFile;
}

[[noreturn]] inline void fail(const char* what) {
  // Standard error is closed while fuzzing; the abort is what the fuzzer reports.
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace adminfuzz
