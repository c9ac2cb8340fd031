// filedb_si_tool: a session-info table in a separate process, driven by one command per line on
// standard input, with one answer line per command on standard output:
//
//   open PATH MODE TAG...          si_create with these tags, si_open(MODE)   -> "<code>"
//   write TAG VALUE [TAG VALUE]... si_write                                   -> "<code>"
//   read TAG...                    si_read                                    -> "<code> <value>..."
//   drop                           si_drop                                    -> "<code>"
//   close                          si_close                                   -> "<code>"
//   read-stopping TAG...           prints its process id, then reads as "read" does, stopping
//                                  itself (SIGSTOP) once in the middle of reading the value
//                                  block                                      -> "<pid>", then
//                                                                                as "read"
//   spin-write TAG...              writes 1, 2, ... 127, 1, ... (times 0x0101010101010101) to every
//                                  tag at once until a line arrives on its input, which it
//                                  takes                                      -> "<code> <writes>"
//   spin-read N TAG...             once a value is not 0, reads up to N times; stops at the
//                                  first read whose values are not all alike (a mix of two
//                                  spin-writes)                               -> "<code> <reads> <torn>"
//
// It ends at the end of its input; the exit code is 0, or 100 for a command it does not know.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "filedb/impl/fdbSysOps.h"
#include "siTestSupport.h"

namespace {

void answer(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test waits for it
}

// Reads the tags' values and answers "<code> <value>...".
void answerRead(siTable* table, std::istringstream& in) {
  std::vector<std::uint32_t> tags;
  for (std::uint32_t tag = 0; in >> tag;) tags.push_back(tag);
  std::vector<std::int64_t> values(tags.size(), 0);
  fdbErrorCode rc = si_read(table, static_cast<std::uint32_t>(tags.size()), tags.data(), values.data());
  std::string out = std::to_string(rc);
  for (std::int64_t value : values) {
    out += ' ';
    out += std::to_string(value);
  }
  answer(out);
}

// Stops this process once, then reads on as usual.
void stopOnce() {
  fdbTest_setInsideBlockRead(nullptr);
  raise(SIGSTOP);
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
      answerRead(table.get(), in);
    } else if (command == "read-stopping") {
      answer(std::to_string(getpid()));
      fdbTest_setInsideBlockRead(stopOnce);
      answerRead(table.get(), in);
    } else if (command == "spin-write") {
      std::vector<std::uint32_t> tags;
      for (std::uint32_t tag = 0; in >> tag;) tags.push_back(tag);
      std::vector<std::int64_t> values(tags.size());
      fdbErrorCode rc = 0;
      std::int64_t writes = 0;
      for (pollfd input{0, POLLIN, 0}; rc == 0; ++writes) {
        values.assign(tags.size(), (writes % 127 + 1) * 0x0101010101010101LL);
        rc = si_write(table.get(), static_cast<std::uint32_t>(tags.size()), tags.data(), values.data());
        if (writes % 64 == 0 && poll(&input, 1, 0) > 0) break;
      }
      std::string stop;
      std::getline(std::cin, stop);
      answer(std::to_string(rc) + " " + std::to_string(writes));
    } else if (command == "spin-read") {
      long limit = 0;
      in >> limit;
      std::vector<std::uint32_t> tags;
      for (std::uint32_t tag = 0; in >> tag;) tags.push_back(tag);
      std::vector<std::int64_t> values(tags.size(), 0);
      fdbErrorCode rc = 0;
      long reads = 0;
      bool torn = false;
      while (rc == 0 && !torn && reads < limit) {
        rc = si_read(table.get(), static_cast<std::uint32_t>(tags.size()), tags.data(), values.data());
        if (values.empty() || values[0] == 0) continue;  // not yet written
        ++reads;
        for (std::int64_t v : values) torn = torn || v != values[0];
      }
      answer(std::to_string(rc) + " " + std::to_string(reads) + " " + (torn ? "1" : "0"));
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
