// Writes a small message table and reads it back: the FileDB calls an application makes.
//
//   file_db_writer <folder>      writes <folder>/ORDERS, then prints every record
//
// The table has one configured string field ("Account") and one numeric field ("Price"), so
// a record carries 5 string fields, in this order: ClOrdID, ExecID, Account, the wire message,
// the non-metadata fields. Every FileDB call returns an fdbErrorCode (0 success); its text
// comes from fdb_getErrorMessage. `tabledump <folder>/ORDERS` prints the same table.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "filedb/fdbError.h"
#include "filedb/messageTable.h"
#include "filedb/mtIterator.h"
#include "filedb/tableConfig.h"

namespace {

int fail(const char* what, fdbErrorCode rc) {
  std::fprintf(stderr, "%s: FileDB error %d: %s\n", what, rc, fdb_getErrorMessage(rc));
  return 1;
}

// A string field with its terminating NUL counted, as the Java engine stores them.
mtStringField text(const char* value) {
  return mtStringField{value, static_cast<std::uint32_t>(std::strlen(value) + 1)};
}

// Makes the configuration of the table <folder>/ORDERS; the table takes it over.
KOSFdbTableConfig* ordersConfig(const char* folder) {
  KOSFdbTableConfig* config = tableConfig_create("ORDERS", 1);
  if (config == nullptr) return nullptr;
  // Counts first, names after: each added name counts itself.
  mtParams params;
  mtParams_default(&params);
  params.messagesPerFrame = 100;
  if (tableConfig_setParams(config, &params, nullptr) != 0 ||
      tableConfig_setRoot(config, 0, folder) != 0 ||
      tableConfig_addStringFieldName(config, "Account") != 0 ||
      tableConfig_addNumericFieldName(config, "Price") != 0) {
    tableConfig_destroy(config);
    return nullptr;
  }
  return config;
}

fdbErrorCode writeOrders(const char* folder) {
  messageTable* table = mt_create(ordersConfig(folder));
  if (table == nullptr) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = mt_open(table, 1);  // read-write, the file is made when missing
  const char* orders[][3] = {
      {"ORD-1", "ACC-7", "8=FIX.4.2\x01" "35=D\x01" "11=ORD-1\x01" "1=ACC-7\x01" "44=101.5\x01"},
      {"ORD-2", "ACC-9", "8=FIX.4.2\x01" "35=D\x01" "11=ORD-2\x01" "1=ACC-9\x01" "44=99.25\x01"},
  };
  const double prices[] = {101.5, 99.25};
  for (std::uint32_t i = 0; rc == 0 && i < 2; ++i) {
    mtRecordHeader header{};
    header.uniformId = i + 1;
    header.msgSeqNum = static_cast<std::int32_t>(i + 1);
    header.connectionMsgId = static_cast<std::int32_t>(i);  // APP_TO: sent to the counterparty
    header.timestamp = static_cast<std::int64_t>(std::time(nullptr)) * 1000000000;
    std::strcpy(header.msgType, "D");
    mtStringField strings[5] = {text(orders[i][0]), {nullptr, 0}, text(orders[i][1]),
                                text(orders[i][2]), {nullptr, 0}};
    mtNumericField numerics[1];
    numerics[0].type = MT_NUMERIC_DOUBLE;
    numerics[0].value.d = prices[i];
    rc = mt_writeMessage(table, &header, strings, 5, numerics, 1);
  }
  if (rc == 0) rc = mt_flush(table);
  fdbErrorCode closed = mt_close(table);
  mt_destroy(table);
  return rc != 0 ? rc : closed;
}

fdbErrorCode printOrders(const char* folder) {
  messageTable* table = mt_create(ordersConfig(folder));
  if (table == nullptr) return FDB_OUT_OF_MEMORY;
  fdbErrorCode rc = mt_open(table, 0);  // read-only; a writer may still be appending
  mtIterator* iterator = nullptr;
  if (rc == 0) rc = mt_getMessages(table, nullptr, &iterator);  // no filter: every record
  int eof = 0;
  while (rc == 0 && (rc = mtIterator_next(iterator, &eof)) == 0 && !eof) {
    const mtRecordHeader* header = mtIterator_getHeader(iterator);
    const mtStringField* strings = mtIterator_getStringFields(iterator);
    double price = 0;
    mtIterator_getNumericFieldAsDouble(iterator, 0, &price);
    std::printf("%" PRIu32 " %s ClOrdID=%s Account=%s Price=%.2f\n", header->uniformId,
                header->msgType, strings[0].data, strings[2].data, price);
  }
  mtIterator_destroy(iterator);
  mt_close(table);
  mt_destroy(table);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (fdbErrorCode rc = writeOrders(argv[1])) return fail("write", rc);
  if (fdbErrorCode rc = printOrders(argv[1])) return fail("read", rc);
  return 0;
}
