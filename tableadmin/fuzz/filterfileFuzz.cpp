// tableadmin's filter files from outside: the input is the file, read after a command line
// that names it. Reading must give the same result again; and when the file's lines, taken
// as options of a command line, parse there, the file must parse too and give the same filter
// (a filter file is the command line's filtering options, one a line).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tableadmin/fuzz/adminFuzzSupport.h"

namespace {

std::string gPath;

bool isFilteringOption(const std::string& name) {
  static const char* const kNames[] = {"starting-time", "ending-time", "seq-num-range",
                                       "starting-msg-ids", "ending-msg-ids", "is-poss-dup-flag",
                                       "exclude-msg-types", "string-field-values", "numeric-field-range"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

int readFile(params* p) {
  if (adminfuzz::parse(p, {"--filter-file", gPath, "T"}) != 0) adminfuzz::fail("the command line naming the file fails");
  return readFilterFile(p);
}

// The command line holding the file's lines as options, when there is one: some line holds an
// option (a file without one is refused as empty), every line names a filtering option with at
// least one argument word, and no argument word begins with "--" (in a file, such a word is a
// value). On the command line an option's NAME or MAX is the next word whatever it is, so an
// option given alone would take the next option's name there, which in a file ends the line.
bool commandLineOf(const std::string& content, std::vector<std::string>* words) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::vector<std::string> line = splitFilterLine(content.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // The command line sees each word up to its first NUL, as the file's parser does.
    for (std::string& w : line) w.resize(std::strlen(w.c_str()));
    if (!isFilteringOption(line[0]) || line.size() < 2) return false;
    words->push_back("--" + line[0]);
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i].compare(0, 2, "--") == 0) return false;
      words->push_back(line[i]);
    }
  }
  return !words->empty();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPath = adminfuzz::scratchFolder() + "/filter";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) adminfuzz::fail("cannot write the filter file");
  ::close(fd);
  params fromFile;
  const int code = readFile(&fromFile);
  params again;
  if (readFile(&again) != code || !adminfuzz::sameParams(fromFile, again)) {
    adminfuzz::fail("reading the same filter file twice gives two results");
  }

  std::vector<std::string> words;
  if (!commandLineOf(std::string(reinterpret_cast<const char*>(data), size), &words)) return 0;
  params fromCommandLine;
  if (adminfuzz::parse(&fromCommandLine, words) != 0) return 0;
  // "-h" where an option may stand asks for the help screen and ends parsing there, so the
  // options after it are never read; in a file it is a word after an option's arguments,
  // which the file passes over.
  if (fromCommandLine.command == COMMAND_HELP) return 0;
  if (code != 0) adminfuzz::fail("options that parse on the command line fail in a filter file");
  if (!adminfuzz::sameFilter(fromFile, fromCommandLine)) {
    adminfuzz::fail("a filter file gives another filter than the same options on the command line");
  }
  return 0;
}
