// Message-table header (mtHeader), static indexes (mthStaticIndexes) and the classes of
// connection message ids (msgIdClass).
#pragma once

#include <cstdint>

#include "filedb/byteStream.h"
#include "filedb/fdbError.h"
#include "filedb/mtRecord.h"
#include "filedb/tableConfig.h"

// mtHeader, directly after the type header (layout: fileFormat.h, "mtHeader").
struct mtHeaderName {
  const char* name;      // into the configuration or a stream; the header owns nothing
  std::uint32_t length;  // including the NUL; 0 = no name
};

struct mtHeader {
  mtParams params;  // the four counts first: frame code takes &header.params
  mtHeaderName stringNames[kMaxConfiguredStringFields];
  mtHeaderName numericNames[kMaxNumericFields];
};

// Counts from the configuration (all 0 for NULL) and its names, pointing into it.
void mtHeader_fromConfig(mtHeader* header, KOSFdbTableConfig* config);
// The disk form; the stream's error.
fdbErrorCode mtHeader_write(const mtHeader* header, KOSByteStream* stream);
// Decodes the counts and, with withNames, points each name into the stream's buffer (valid
// while the stream's data is unchanged). At most 12 and 16 names are read, and none where the
// counts fail mtParams_check; mtHeader_validate judges the counts. The stream's error.
fdbErrorCode mtHeader_read(mtHeader* header, KOSByteStream* stream, int withNames);
// 24 unless: messagesPerFrame > 0, stringFields 4..16, indexedStringFields = stringFields - 2,
// numericFields 0..16, and every name present ends with its NUL.
fdbErrorCode mtHeader_validate(const mtHeader* header);
// Bytes of the disk form.
std::uint32_t mtHeader_encodedSize(const mtHeader* header);

// Classes of a connection message id (ranges inclusive):
//   APP_FROM   0x1FFFFFFF..0x3FFFFFFE   APP_TO   0..0x1FFFFFFE
//   ADMIN_FROM 0x4FFFFFFF..0x5FFFFFFE   ADMIN_TO 0x3FFFFFFF..0x4FFFFFFE
//   RESENT     0x5FFFFFFF..0x7FFFFFFF   negative ids: no class (-1)
// The first id of a class is its base.
enum msgIdClass {
  MSG_ID_CLASS_NONE = -1,
  APP_FROM = 0,
  APP_TO = 1,
  ADMIN_FROM = 2,
  ADMIN_TO = 3,
  RESENT = 4,
  MSG_ID_CLASS_COUNT = 5
};

int msgIdClass_of(std::int32_t id);
const char* msgIdClass_name(int idClass);
// Last id of the id's class; -1 for a negative id.
std::int32_t msgIdClass_maxId(std::int32_t id);

// mthStaticIndexes, 60 bytes in the index block and in every footer (layout: fileFormat.h,
// "Index block", offset 28).
struct mthSeqEntry {
  std::int32_t seqNum;
  std::int64_t timestamp;
};

struct mthStaticIndexes {
  std::int32_t lastConnMsgId[MSG_ID_CLASS_COUNT];
  std::uint32_t lastUniform;
  mthSeqEntry firstPending;  // FIRST_PEND
  mthSeqEntry lastPending;   // LAST_PEND
  mthSeqEntry lastGood;      // LAST_GOOD
};

void mthStaticIndexes_init(mthStaticIndexes* indexes);
fdbErrorCode mthStaticIndexes_write(const mthStaticIndexes* indexes, KOSByteStream* stream);
fdbErrorCode mthStaticIndexes_read(mthStaticIndexes* indexes, KOSByteStream* stream);
// Brings the indexes up to date with one written (or replayed) record.
void mthStaticIndexes_update(mthStaticIndexes* indexes, const mtRecordHeader* record);
// A stored block is accepted as it is: 0.
fdbErrorCode mthStaticIndexes_check(const mthStaticIndexes* indexes);
