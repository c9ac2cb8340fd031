// filedb_si_tool: a session-info table in a separate process, driven by one command per line on
// standard input, with one answer line per command on standard output:
//
//   open PATH MODE TAG...          si_create with these tags, si_open(MODE)   -> "<code>"
//   write TAG VALUE [TAG VALUE]... si_write                                   -> "<code>"
//   read TAG...                    si_read                                    -> "<code> <value>..."
//   drop                           si_drop                                    -> "<code>"
//   close                          si_close                                   -> "<code>"
//
// It ends at the end of its input; the exit code is 0, or 100 for a command it does not know.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "siTestSupport.h"

namespace {

void answer(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test waits for it
}

}  // namespace

int main() {
  fdbtest::SiTable table;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") {
      std::string path;
      int mode = 0;
      in >> path >> mode;
      std::vector<std::uint32_t> tags;
      for (std::uint32_t tag = 0; in >> tag;) tags.push_back(tag);
      table.reset(fdbtest::createSessionInfoTable(path, tags));
      answer(std::to_string(si_open(table.get(), mode)));
    } else if (command == "write") {
      std::vector<std::uint32_t> tags;
      std::vector<std::int64_t> values;
      std::uint32_t tag = 0;
      std::int64_t value = 0;
      while (in >> tag >> value) {
        tags.push_back(tag);
        values.push_back(value);
      }
      answer(std::to_string(
          si_write(table.get(), static_cast<std::uint32_t>(tags.size()), tags.data(), values.data())));
    } else if (command == "read") {
      std::vector<std::uint32_t> tags;
      for (std::uint32_t tag = 0; in >> tag;) tags.push_back(tag);
      std::vector<std::int64_t> values(tags.size(), 0);
      fdbErrorCode rc = si_read(table.get(), static_cast<std::uint32_t>(tags.size()), tags.data(), values.data());
      std::string out = std::to_string(rc);
      for (std::int64_t value : values) {
        out += ' ';
        out += std::to_string(value);
      }
      answer(out);
    } else if (command == "drop") {
      answer(std::to_string(si_drop(table.get())));
    } else if (command == "close") {
      answer(std::to_string(si_close(table.get())));
    } else {
      std::cerr << "filedb_si_tool: unknown command: " << line << "\n";
      return 100;
    }
  }
  return 0;
}
