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

// A string field: `length` bytes at `data` (the Java binding counts the terminating NUL);
// length 0 (data NULL) is the null field.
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
