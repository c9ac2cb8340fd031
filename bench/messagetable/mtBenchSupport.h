// What the message-table benchmarks share: a scratch folder, the record they append (a
// 300-byte wire message with ClOrdID and ExecID), a table in the default layout and the
// 1M-record table that the open and scan benchmarks read.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchScratch.h"
#include "filedb/messageTable.h"

namespace mtbench {

// Removed with its contents when it goes, or when the program ends in any other way.
struct Scratch : benchscratch::Folder {
  Scratch() : Folder("mt-bench") {}
};

inline const std::string& wireMessage() {
  static const std::string wire = [] {
    std::string m = "8=FIX.4.4\x01" "9=276\x01" "35=8\x01" "49=SENDER\x01" "56=TARGET\x01" "34=12345\x01";
    while (m.size() < 293) m += "58=padding text\x01";
    m.resize(293);
    return m + "10=123\x01";
  }();
  return wire;
}

struct RecordOf {
  RecordOf(const RecordOf&) = delete;
  RecordOf& operator=(const RecordOf&) = delete;
  mtRecordHeader header{};
  std::string clOrdId, execId;
  mtStringField strings[4];
  explicit RecordOf(std::uint32_t i) {
    header.uniformId = i;
    header.msgSeqNum = static_cast<std::int32_t>(i);
    header.connectionMsgId = static_cast<std::int32_t>(i);
    header.timestamp = 1700000000000000000LL + i;
    std::memcpy(header.msgType, "8\0\0\0\0", 6);
    clOrdId = "ORD-" + std::to_string(1000000 + i);
    execId = "EXE-" + std::to_string(9000000 + i);
    strings[0] = {clOrdId.c_str(), static_cast<std::uint32_t>(clOrdId.size() + 1)};
    strings[1] = {execId.c_str(), static_cast<std::uint32_t>(execId.size() + 1)};
    strings[2] = {wireMessage().c_str(), static_cast<std::uint32_t>(wireMessage().size() + 1)};
    strings[3] = {nullptr, 0};
  }
};

inline messageTable* createTable(const std::string& dir, const std::string& name, int mode) {
  KOSFdbTableConfig* config = tableConfig_create(name.c_str(), 1);
  tableConfig_setRoot(config, 0, dir.c_str());
  messageTable* table = mt_create(config);
  if (mt_open(table, mode) != FDB_OK) {
    mt_destroy(table);
    return nullptr;
  }
  return table;
}

// One table of 1M records shared by the open and scan benchmarks.
struct BigTable {
  Scratch scratch;
  std::string path;
  BigTable() {
    messageTable* t = createTable(scratch.dir, "big", TABLE_FILE_CREATE);
    for (std::uint32_t i = 1; i <= 1000000; ++i) {
      RecordOf r(i);
      mt_writeMessage(t, &r.header, r.strings, 4, nullptr, 0);
    }
    mt_flush(t);
    mt_destroy(t);
    path = scratch.file("big");
  }
};

// A scan callback that counts the records handed over.
inline fdbErrorCode countRecords(int* cmd, void* context, mtRecordHeader* h, mtStringField*, int, mtNumericField*,
                                 int) {
  *cmd = 0;
  if (h) ++*static_cast<std::uint64_t*>(context);
  return FDB_OK;
}

inline BigTable& bigTable() {
  static BigTable table;
  return table;
}

}  // namespace mtbench
