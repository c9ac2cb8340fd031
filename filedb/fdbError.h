// FileDB result codes: every operation that can fail returns one of them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::int32_t fdbErrorCode;

// The codes 1..38; 0 is success. Their texts come from fdb_getErrorMessage and never change:
// the Java binding and the console tools show them to users.
enum : fdbErrorCode {
  FDB_OK = 0,
  FDB_OUT_OF_MEMORY = 1,
  FDB_NULL_POINTER = 2,
  FDB_TABLE_CLOSED = 3,
  FDB_SYSTEM_ERROR = 4,
  FDB_INVALID_SIGNATURE = 5,
  FDB_FILE_TOO_SHORT = 6,
  FDB_UNRECOVERABLE = 7,
  FDB_WRONG_PARAMETER = 8,
  FDB_TYPE_MISMATCH = 9,
  FDB_OPEN_FAILED = 10,
  FDB_SEEK_ERROR = 11,
  FDB_READ_ERROR = 12,
  FDB_WRITE_ERROR = 13,
  FDB_TRUNCATE_ERROR = 14,
  FDB_BYTE_ORDER_MISMATCH = 15,
  FDB_FLUSH_ERROR = 16,
  FDB_VSEEK_ERROR = 17,
  FDB_CONSISTENCY_ERROR = 18,
  FDB_READ_ONLY = 19,
  FDB_INDEX_OUT_OF_BOUNDS = 20,
  FDB_JNI_ERROR = 21,
  FDB_NO_DATA = 22,
  FDB_VERSION_MISMATCH = 23,
  FDB_HEADER_CORRUPTED = 24,
  FDB_NOT_IMPLEMENTED = 25,
  FDB_STREAM_NOT_ENOUGH_DATA = 26,
  FDB_STREAM_EXTENSION_FAILED = 27,
  FDB_STREAM_INVALID_READ_RESET = 28,
  FDB_STREAM_INVALID_WRITE_RESET = 29,
  FDB_ITERATOR_CLOSED = 30,
  FDB_MASTER_INACTIVE = 31,
  FDB_TOO_MANY_STRING_FIELDS = 32,
  FDB_TOO_MANY_NUMERIC_FIELDS = 33,
  FDB_STRING_FIELD_COUNT_MISMATCH = 34,
  FDB_NUMERIC_FIELD_COUNT_MISMATCH = 35,
  FDB_STRING_FIELD_NAMES_MISMATCH = 36,
  FDB_NUMERIC_FIELD_NAMES_MISMATCH = 37,
  FDB_CONFIGURATION_MISMATCH = 38,
  FDB_LAST_ERROR_CODE = 38
};

// The fixed text of a code; any code outside 0..38 gets the text of 0, "Unknown error".
// The texts are static.
const char* fdb_getErrorMessage(int code);

// What an operator does about a table file that gave `code` when it was opened, for the
// console tools to print after the code's text: for a file that is no FileDB table (5), one that
// ends inside its header (6), a byte order or version it cannot read (15, 23) and a damaged
// header (24); NULL for any other code. Static.
const char* fdb_getFileAdvice(fdbErrorCode code);

// The system's reason (an errno value, e.g. ENOSPC) for the last failed write to a file or
// commit of one in this thread, when that failure gave `code` (FDB_WRITE_ERROR or
// FDB_FLUSH_ERROR); 0 when there is none (a successful write forgets an earlier failure).
int fdb_getSystemError(fdbErrorCode code);
// The text of a code with the system's reason after it where one exists (fdb_getSystemError):
// "I/O error: unable to write to a file (No space left on device)". Written into buffer, which
// is returned; the plain text (static) when buffer is NULL or there is no reason.
const char* fdb_getErrorText(fdbErrorCode code, char* buffer, std::size_t size);
// Records the reason of a failure of the file layer for fdb_getSystemError; 0 forgets it.
void fdbX_setSystemError(fdbErrorCode code, int error);
