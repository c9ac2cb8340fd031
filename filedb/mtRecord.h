// One message record of a message table, in memory.
#pragma once

#include <cstdint>

// The fixed part of a record. Sequence numbers and connection message ids are signed:
// pending messages carry negative sequence numbers.
struct mtRecordHeader {
  std::uint32_t uniformId;
  std::int32_t msgSeqNum;
  std::uint32_t prevSeqNum;
  std::int32_t connectionMsgId;  // classified by msgIdClass_of
  std::int64_t timestamp;        // nanoseconds since 1970 UTC
  char msgType[6];               // FIX MsgType: 5 characters and a NUL
  std::uint8_t isPossDupFlag;
  std::uint8_t isOutOfSequence;
};

// A string field: `length` bytes at `data`, stored and read back exactly as given; length 0
// (data NULL) is the null field. Whether `length` counts a terminating NUL is the writer's
// choice: filters and Bloom filters read a field up to its first NUL or its length, so both
// forms match the same values. The Java binding counts the NUL ("D" is stored as 2 bytes);
// a reader gets the stored bytes back and must not assume a NUL at data[length].
//
// The string fields of a record, stringFields of them (tableConfig.h), in this order:
//   0                   ClOrdID
//   1                   ExecID
//   2 .. stringFields-3 the configured string fields, in the order their names were added
//   stringFields-2      the wire message (the FIX text)
//   stringFields-1      the non-metadata fields
// The first stringFields-2 of them (ClOrdID, ExecID, configured) get a Bloom filter per frame.
// Numeric fields are the configured numeric fields, in the order their names were added.
struct mtStringField {
  const char* data;
  std::uint32_t length;
};

enum { MT_NUMERIC_NULL = 0, MT_NUMERIC_DOUBLE = 1, MT_NUMERIC_LONG = 2 };

struct mtNumericField {
  std::uint8_t type;  // MT_NUMERIC_NULL, MT_NUMERIC_DOUBLE or MT_NUMERIC_LONG
  union {
    double d;
    std::int64_t l;
  } value;
};

inline void mtStringField_clear(mtStringField* field) { *field = mtStringField{nullptr, 0}; }
