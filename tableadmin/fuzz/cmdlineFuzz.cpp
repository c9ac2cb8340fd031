// tableadmin's command line from outside: the input's lines are the words after the program
// name (a last line feed ends the last word). Parsing must give the same result again, also over a result it gave before (every
// handler restores its defaults first). The table names without a folder part are then
// expanded as masks in a scratch folder holding a few files with long names, so that a mask
// of many '*' is matched against them.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tableadmin/fuzz/adminFuzzSupport.h"

namespace {

constexpr std::size_t kMaxWords = 256;

std::vector<std::string> wordsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size() && words.size() < kMaxWords) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = adminfuzz::scratchFolder();
  const std::string longName(200, 'a');
  for (const std::string& name : {longName + "_in", longName, std::string("CONN_in"), std::string("CONN_out"),
                                  std::string("CONN_pend")}) {
    const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) adminfuzz::fail("cannot make the scratch files");
    ::close(fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = wordsOf(data, size);
  params first;
  const int code = adminfuzz::parse(&first, words);
  params again;
  if (adminfuzz::parse(&again, words) != code || !adminfuzz::sameParams(first, again)) {
    adminfuzz::fail("parsing the same words twice gives two results");
  }
  params over = first;
  if (adminfuzz::parse(&over, words) != code || !adminfuzz::sameParams(first, over)) {
    adminfuzz::fail("parsing over an earlier result keeps some of it");
  }
  if (code != 0) return 0;

  // Masks only within the scratch folder: names with a folder part stay out.
  params masks;
  for (const std::string& name : first.tables) {
    if (name.find_first_of("/\\") == std::string::npos) masks.tables.push_back(adminfuzz::scratchFolder() + "/" + name);
  }
  expandTableMasks(&masks);
  return 0;
}
