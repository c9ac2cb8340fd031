// mtIterator: walks the records of one message table that pass an mtFilter, forward from the
// first record, backward from the last, or forward while following a table that another
// process keeps writing; and the filter tests that the frame walks call (frame test from the
// footer, record test on the decoded record).
//
// Each iterator reads through its own frame reader, so several iterators and the table's
// writer do not disturb each other. One thread per iterator; the iterator must be destroyed
// before its table. The current record's string fields point into the frame reader's buffer:
// they stay valid until the next step, seek or destroy. Before the first record and after the
// end there is no current record: the getters give NULL, or FDB_NO_DATA (22).
#pragma once

#include <cstdint>

#include "filedb/fdbError.h"
#include "filedb/messageTable.h"
#include "filedb/mfr.h"
#include "filedb/mtFilter.h"

#if defined(KOS_FDB_BYTE_ORDER_AWARE)
// tableadmin: called with every frame the plain filter's walk reaches, before the frame test.
typedef void (*mtFrameCallback)(mfr* reader, void* context);
#endif

typedef fdbErrorCode (*mtStep)(mfr* reader, int* eof, std::int64_t* pos,
                               std::uint32_t* recordIndex, mfrTest test, void* context);

struct mtIterator {
  mfr* frameReader;              // private
  mtStep step;                   // mfr_stepForward or mfr_stepBackward
  std::int64_t framePosition;    // file position of the frame being read (0: the first frame)
  std::uint32_t recordIndex;     // records of that frame already consumed (0: at its start)
  mfrTest test;                  // mtX_filterTest or mtX_invertedFilterTest
  mtFilter* filter;              // owned; NULL: every record
  mtRecordHeader header;         // the current record
  mtStringField strings[kMaxStringFields];
  std::uint32_t stringCount;
  mtNumericField numerics[kMaxNumericFields];
  std::uint32_t numericCount;
  int hasCurrent;  // 1 while header, strings and numerics hold a record the reader still has
  messageTable* table;  // the table it was made for; not owned
  // Following a table that a compaction replaced: the reader of the file now at its path
  // (owned; NULL until then), read from its start with the records up to passOverThrough (the
  // uniform id the old file ended with) passed over, until the first record after it.
  messageTable* replacement;
  int passingOver;
  std::int32_t passOverThrough;
  // 1 once a waiting step saw the path name another file: the step looks in the old file once
  // more before it goes on in the new one (a record may have reached the old file before the
  // swap, after the look that found nothing).
  int replacementSeen;
#if defined(KOS_FDB_BYTE_ORDER_AWARE)
  mtFrameCallback frameCallback;
  void* frameCallbackContext;
#endif
};

// ---- filter tests (the mfrTest form; the context is the iterator) ----

// Frame call: newCommand 2 when the footer proves that no record of the frame can pass the
// filter, else 0. Skipping is sound: a frame is skipped only when no record in it can pass.
fdbErrorCode mtFilter_testFrame(int* newCommand, mtIterator* iterator, mfr* reader);
// Record call: newCommand 1 when the record passes every criterion, else 0.
fdbErrorCode mtFilter_testRecord(int* newCommand, mtIterator* iterator, mtRecordHeader* header,
                                 mtStringField* strings, int stringCount,
                                 mtNumericField* numerics, int numericCount);
// The plain test: frame test (after the frame callback in the tableadmin build) and record
// test; a passing record becomes the iterator's current record.
fdbErrorCode mtX_filterTest(int* newCommand, void* context, mfr* reader, mtRecordHeader* header,
                            mtStringField* strings, int stringCount, mtNumericField* numerics,
                            int numericCount);
// The inverted test: every frame is read; records the filter rejects pass.
fdbErrorCode mtX_invertedFilterTest(int* newCommand, void* context, mfr* reader,
                                    mtRecordHeader* header, mtStringField* strings,
                                    int stringCount, mtNumericField* numerics, int numericCount);

// ---- the iterator ----

// Takes the filter over in every case (NULL: every record): on failure it is destroyed before
// returning. FDB_NULL_POINTER (2) for a NULL table or out; FDB_OUT_OF_MEMORY (1); a backward
// filter's static-index refresh may fail with its own code. *out is NULL on failure.
fdbErrorCode mt_getMessages(messageTable* table, mtFilter* filter, mtIterator** out);

// An iterator with a reset private frame reader, the forward step, the plain test and no
// filter (every record); NULL when out of memory.
mtIterator* mtIterator_create(messageTable* table);
// Destroys the filter and the frame reader too; NULL accepted.
void mtIterator_destroy(mtIterator* iterator);
// Copies a record into the iterator as its current record (the strings stay where they are).
void mtIterator_setCurrent(mtIterator* iterator, const mtRecordHeader* header,
                           const mtStringField* strings, std::uint32_t stringCount,
                           const mtNumericField* numerics, std::uint32_t numericCount);

// *eof 1 when there is no further record. A forward iterator stays at the end of the table: a
// later call returns the records a writer appended since (also nextFollow without follow).
fdbErrorCode mtIterator_next(mtIterator* iterator, int* eof);
// Always forward. With follow it waits for records that are not yet complete in the file
// (1 ms, doubling up to 256 ms) and returns only with a record or an error. When it finds
// nothing new and the table's path names another file (a compaction put its copy there), it
// goes on in that file after the last record of the old one: records are neither given twice
// nor left out, as long as uniform ids grow through the table.
fdbErrorCode mtIterator_nextFollow(mtIterator* iterator, int* eof, std::uint8_t follow);
// origin 0: from the first record; 2: back from the last record; other: from the current
// position. Passes count matching records (the last one passed becomes current). After
// origin 2 the next forward read returns the last matching record found again, then the later
// ones: seek(N, 2) then forward reads yield the last N matching records in file order; with
// count 0 they start after the end of the table, with fewer than N matches at the first record.
fdbErrorCode mtIterator_seek(mtIterator* iterator, messageTable* table, std::uint32_t count,
                             std::uint32_t origin);

// What the iterator's walks passed over so far: damaged frames (each counted once) and the
// records they held that could not be read. Every step passes over what it cannot read and
// goes on with the next frame it can find, with a WARNING for each damaged frame.
const mfrDamage* mtIterator_getDamage(const mtIterator* iterator);

mtRecordHeader* mtIterator_getHeader(mtIterator* iterator);
mtStringField* mtIterator_getStringFields(mtIterator* iterator);
mtNumericField* mtIterator_getNumericFields(mtIterator* iterator);
mtStringField* mtIterator_getWireMessage(mtIterator* iterator);
mtStringField* mtIterator_getNonMetadataFields(mtIterator* iterator);
// index < stringCount: the slot's bytes (NULL for a null field; stored as written, so read
// its length from mtIterator_getStringFields when the writer may have left out the NUL);
// index = stringCount: the MsgType text. FDB_INDEX_OUT_OF_BOUNDS (20) for another index.
fdbErrorCode mtIterator_getStringField(mtIterator* iterator, std::uint32_t index, char** out);
// index < numericCount: the field (null: NaN, or 0 as int64; a double outside the int64 range
// saturates, NaN gives 0); numericCount + MT_FIXED_*: the fixed fields. FDB_INDEX_OUT_OF_BOUNDS
// (20) for another index.
fdbErrorCode mtIterator_getNumericFieldAsDouble(mtIterator* iterator, std::uint32_t index,
                                                double* out);
fdbErrorCode mtIterator_getNumericFieldAsLong(mtIterator* iterator, std::uint32_t index,
                                              std::int64_t* out);

#if defined(KOS_FDB_BYTE_ORDER_AWARE)
void mtIterator_setFrameCallback(mtIterator* iterator, mtFrameCallback callback, void* context);
#endif
