// filedb_mt_writer: writes a message table from a script read on standard input, one command
// per line, so that tests get tables written by a real, separate process.
//
//   table PATH mpf N [string NAME]... [numeric NAME]...   the table and its layout
//   open MODE                  mt_open (0 read, 1 read-write, 2 create)
//   gen FIRST LAST             the synthetic records FIRST..LAST (mtTestSupport's makeRecord)
//   record U SEQ PREV CONN TS TYPE POSSDUP OOS|S0|S1|...|N0|...
//                              one record; fields separated by '|', "-" is a null field,
//                              numerics "d:1.5" or "l:42"
//   die append K BYTES         at the K-th append, write the first BYTES bytes of the data
//                              (BYTES < 0: all but -BYTES) to the file, then SIGKILL itself
//   die prefix K               SIGKILL at the K-th frame close, footer flushed, prefix still 0
//   die index K                SIGKILL at the K-th frame close, prefix patched, index block
//                              not yet saved
//   stop append K BYTES        as "die append", but SIGSTOP; after SIGCONT the append goes on
//   stop lock                  SIGSTOP at the next writer open, between opening the file and
//                              taking its lock
//   syncdisk ENABLED SECONDS COUNT   fdb_setDoSyncToDisk
//   flush / close
// The exit code is the first failing command's FileDB code (0 when all succeed).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "filedb/fdbLog.h"
#include "filedb/impl/fdbSysOps.h"
#include "mtTestSupport.h"

namespace {

struct armedHook {
  mfrHookPoint point = MFR_HOOK_BEFORE_APPEND;
  long countdown = 0;  // 0: not armed
  long bytes = 0;
  int signal = SIGKILL;
  std::string path;
};

armedHook g_hook;

// Writes the first bytes of an append at the end of the file through a descriptor of our own,
// as a writer that dies inside its write would leave them.
void writePart(const void* data, std::size_t length) {
  long n = g_hook.bytes < 0 ? static_cast<long>(length) + g_hook.bytes : g_hook.bytes;
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) > length) n = static_cast<long>(length);
  int fd = open(g_hook.path.c_str(), O_WRONLY);
  if (fd < 0) return;
  struct stat st {};
  fstat(fd, &st);
  if (pwrite(fd, data, static_cast<std::size_t>(n), st.st_size) != n) std::abort();
  fsync(fd);
  close(fd);
}

void onHook(mfrHookPoint point, tableFile*, const void* data, std::size_t length) {
  if (g_hook.countdown == 0 || point != g_hook.point) return;
  if (--g_hook.countdown != 0) return;
  if (point == MFR_HOOK_BEFORE_APPEND) writePart(data, length);
  raise(g_hook.signal);
}

void stopOnceBeforeLock(const char*) {
  fdbTest_setBeforeWriterLock(nullptr);
  raise(SIGSTOP);
}

bool parseRecord(const std::string& text, const fdbtest::Layout& layout, fdbtest::OwnedRecord* r) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  if (parts.size() != 1 + layout.stringFields() + layout.numericFields()) return false;
  std::istringstream head(parts[0]);
  long long u, seq, prev, conn, ts;
  int possDup, ooo;
  std::string type;
  if (!(head >> u >> seq >> prev >> conn >> ts >> type >> possDup >> ooo)) return false;
  *r = fdbtest::OwnedRecord{};
  r->header.uniformId = static_cast<std::uint32_t>(u);
  r->header.msgSeqNum = static_cast<std::int32_t>(seq);
  r->header.prevSeqNum = static_cast<std::uint32_t>(prev);
  r->header.connectionMsgId = static_cast<std::int32_t>(conn);
  r->header.timestamp = ts;
  std::snprintf(r->header.msgType, sizeof r->header.msgType, "%s", type.c_str());
  r->header.isPossDupFlag = static_cast<std::uint8_t>(possDup);
  r->header.isOutOfSequence = static_cast<std::uint8_t>(ooo);
  for (std::uint32_t k = 0; k < layout.stringFields(); ++k) {
    const std::string& s = parts[1 + k];
    r->strings.push_back(s == "-" ? "" : s);
    r->nulls.push_back(s == "-");
  }
  for (std::uint32_t k = 0; k < layout.numericFields(); ++k) {
    const std::string& s = parts[1 + layout.stringFields() + k];
    mtNumericField f{};
    if (s.rfind("d:", 0) == 0) {
      f.type = MT_NUMERIC_DOUBLE;
      f.value.d = std::strtod(s.c_str() + 2, nullptr);
    } else if (s.rfind("l:", 0) == 0) {
      f.type = MT_NUMERIC_LONG;
      f.value.l = std::strtoll(s.c_str() + 2, nullptr, 10);
    }
    r->numerics.push_back(f);
  }
  return true;
}

}  // namespace

int main() {
  mfr_setTestHook(onHook);
  fdbtest::Layout layout;
  std::string path;
  messageTable* table = nullptr;
  fdbErrorCode rc = FDB_OK;
  for (std::string line; rc == FDB_OK && std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "table") {
      in >> path;
      layout = fdbtest::Layout{};
      for (std::string key, value; in >> key >> value;) {
        if (key == "mpf") layout.messagesPerFrame = static_cast<std::uint32_t>(std::stoul(value));
        if (key == "string") layout.stringNames.push_back(value);
        if (key == "numeric") layout.numericNames.push_back(value);
      }
      mt_destroy(table);
      table = fdbtest::createTable(path, layout);
      rc = table ? FDB_OK : FDB_OUT_OF_MEMORY;
    } else if (command == "open") {
      int mode = 1;
      in >> mode;
      rc = mt_open(table, mode);
    } else if (command == "gen") {
      std::uint32_t first = 0, last = 0;
      in >> first >> last;
      rc = fdbtest::writeRange(table, layout, first, last);
    } else if (command == "record") {
      fdbtest::OwnedRecord r;
      std::string rest;
      std::getline(in, rest);
      rc = parseRecord(rest, layout, &r) ? fdbtest::writeRecord(table, r) : FDB_WRONG_PARAMETER;
    } else if (command == "stop" && line.find(" lock") != std::string::npos) {
      fdbTest_setBeforeWriterLock(stopOnceBeforeLock);
    } else if (command == "die" || command == "stop") {
      std::string point;
      in >> point >> g_hook.countdown;
      g_hook.signal = command == "die" ? SIGKILL : SIGSTOP;
      g_hook.path = path;
      g_hook.point = point == "append"   ? MFR_HOOK_BEFORE_APPEND
                     : point == "prefix" ? MFR_HOOK_BEFORE_PREFIX_PATCH
                                         : MFR_HOOK_AFTER_PREFIX_PATCH;
      in >> g_hook.bytes;
    } else if (command == "syncdisk") {
      int enabled = 0, seconds = 0, count = 0;
      in >> enabled >> seconds >> count;
      fdb_setDoSyncToDisk(enabled != 0, seconds, count);
    } else if (command == "flush") {
      rc = mt_flush(table);
    } else if (command == "close") {
      rc = mt_close(table);
    } else if (!command.empty() && command[0] != '#') {
      std::fprintf(stderr, "unknown command: %s\n", command.c_str());
      rc = FDB_WRONG_PARAMETER;
    }
    if (rc) std::fprintf(stderr, "%s: error %d: %s\n", line.c_str(), rc, fdb_getErrorMessage(rc));
  }
  mt_destroy(table);
  return rc;
}
