/*
 * Turns error codes into text: a fixed message for each code, advice for a few codes about a table
 * file's state, and the message joined with the system's own reason. That reason comes from a
 * per-thread record filled through fdbX_setSystemError, and it is used only when the code asked
 * about is the one recorded.
 */
#include "filedb/fdbError.h"

#include <cstdio>
#include <cstring>

namespace {

// The error code is the index, so entries must stay in code order: index 8 is "Wrong parameter". A
// new code needs its message at the same position; a missing entry at the end would be a null
// pointer. Adjacent literals without a comma form one entry.
const char* const kMessages[FDB_LAST_ERROR_CODE + 1] = {
    "Unknown error",
    "Out of memory",
    "Null pointer",
    "Attempting to perform read/write operations on a closed (not opened) table",
    "System file routine failed",
    "Invalid table signature. A table might be corrupted or created with previous FileDB version "
    "(or this is not a FileDB table)",
    "Size of a table file is less than expected",
    "Table file is unrecoverable",
    "Wrong parameter",
    "Table type mismatch: trying to open a session info table as a message table or vice versa "
    "(or table might be corrupted)",
    "Unable to open a table file. The file might not exist or process might not have permission",
    "I/O error: unable to perform file seek",
    "I/O error: unable to read from a file",
    "I/O error: unable to write to a file",
    "I/O error: unable to truncate a file",
    "Unable to open a table file created on a system with a different byte order",
    "I/O error: unable to flush a file",
    "Internal error: virtual seek position is out of range",
    "Read message failed consistency check. A table is possibly corrupted",
    "Unable to write to a table opened in read-only mode",
    "Index out of bounds",
    "JNI error",
    "Internal error: no data",
    "Unable to open a table created by different version of FileDB",
    "Table's header is corrupted",
    "Not implemented",
    "Internal byte stream error: not enough data",
    "Internal byte stream error: extension failed",
    "Internal byte stream error: invalid read reset",
    "Internal byte stream error: invalid write reset",
    "Attempting to perform operations on a closed iterator",
    "Master file is inactive",
    "Number of configured string fields exceeds limit",
    "Number of configured numeric fields exceeds limit",
    "Number of string fields does not match number of fields stored in table's configuration",
    "Number of numeric fields does not match number of fields stored in table's configuration",
    "Names of string fields do not match names of fields stored in table's configuration",
    "Names of numeric fields do not match names of fields stored in table's configuration",
    "Unable to open a table created with different configuration",
};

}  // namespace

// Negative codes and codes past the table share the text of entry 0, so the result can be printed
// without a null check.
const char* fdb_getErrorMessage(int code) {
  if (code < 0 || code > FDB_LAST_ERROR_CODE) return kMessages[0];
  return kMessages[code];
}

// Codes without advice give null, which the caller must test before printing.
const char* fdb_getFileAdvice(fdbErrorCode code) {
  switch (code) {
    case FDB_INVALID_SIGNATURE:
      return "the file does not begin as a FileDB table does: check that the name is that of a table";
    case FDB_FILE_TOO_SHORT:
      return "the file ends inside its header: it was cut while it was being made, before any record was "
             "written; remove it, and a writer makes the table anew";
    case FDB_BYTE_ORDER_MISMATCH:
      return "the file names a byte order this program cannot read: tableadmin reads tables of either order; "
             "where it cannot either, the header is damaged: put a copy or backup of the file in its place";
    case FDB_VERSION_MISMATCH:
      return "the table was made by another version of FileDB: read it with that version's tools, or put a "
             "copy or backup of the file in its place if its header is damaged";
    case FDB_HEADER_CORRUPTED:
      return "the table's header is damaged, and FileDB never repairs a header: put a copy or backup of the "
             "file in its place (its records lie after the header, as they were)";
    default:
      return nullptr;
  }
}

namespace {

// The last failure of the file layer in this thread: its code and the system's errno.
struct systemFailure {
  fdbErrorCode code;
  int error;
};
// Each thread has its own record, so one thread's errno is not shown with another's failure. The
// initial code 0 matches no query, because fdb_getSystemError rejects 0.
thread_local systemFailure lastFailure{0, 0};

}  // namespace

void fdbX_setSystemError(fdbErrorCode code, int error) { lastFailure = {code, error}; }

// After a record of code 12 with errno 5, asking for 12 gives 5 and asking for 13 gives 0. The
// record stays until the next one replaces it.
int fdb_getSystemError(fdbErrorCode code) {
  return code != 0 && lastFailure.code == code ? lastFailure.error : 0;
}

// The caller must use the returned pointer, not its buffer: without a recorded errno or a usable
// buffer the fixed message is returned and the buffer is left untouched. A text too long for the
// buffer is cut and still terminated.
const char* fdb_getErrorText(fdbErrorCode code, char* buffer, std::size_t size) {
  const char* text = fdb_getErrorMessage(code);
  const int error = fdb_getSystemError(code);
  if (buffer == nullptr || size == 0 || error == 0) return text;
  char reason[256];
  // This strerror_r returns the text's address, which need not be the local array, so its result
  // is what gets printed.
  std::snprintf(buffer, size, "%s (%s)", text, strerror_r(error, reason, sizeof reason));
  return buffer;
}
