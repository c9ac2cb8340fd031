// The FileDB table file format: the map of a whole file, and the sizes, magic and versions
// that readers and writers share. Every codec refers here for its bytes; none repeats them.
//
// A file is one table: a message table or a session-info table. It begins with a header whose
// length H the general header records; the table's data starts at H.
//
//   message table                                  session-info table (n tags)
//   offset   region                size            offset   region            size
//   0        general header        19              0        general header    19
//   19       type header           17              19       type header       21
//   36       mtHeader              M = 16 + names  40       tag list          4 + 4n
//   H - 88   index block           88              44 + 4n  value block       8n
//   H        frames, to the end of the file        (H = 44 + 4n, file = 44 + 12n)
//
// H = 36 + M + 88 for a message table: 140 for the default layout (no configured names).
// Numbers are in the file's byte order (see "Byte order" below); "i" is signed, "u" unsigned.
//
// General header (genHeader_read / genHeader_write, impl/genHeader.cpp)
//
//   offset  size  field
//        0    10  magic "KosmarinDb", no NUL
//       10     1  byte-order mark: 1 little-endian, 2 big-endian
//       11     2  u16 major version, 5
//       13     2  u16 minor version, 800 (any 800..899 is read; another version gives 23)
//       15     4  u32 header size H, 36..8096 (else 24): where the frames or the values start
//
// Type header (typeHeader_read / typeHeader_write, impl/genHeader.cpp; siHeader_*)
//
//       19     4  u32 signature length including the NUL: 13 or 17
//       23 13/17  "MessageTable" or "SessionInfoTable", each with its NUL
//
// mtHeader (mtHeader_read / mtHeader_write, impl/mtHeader.cpp)
//
//       36     4  u32 messagesPerFrame, > 0
//       40     4  u32 stringFields S, 4..16: ClOrdID, ExecID, the configured ones, the wire
//                 message, the non-metadata fields
//       44     4  u32 indexedStringFields, S - 2 (every string field before the wire message)
//       48     4  u32 numericFields N, 0..16
//       52     .  per configured string field (S - 4 of them), then per numeric field (N of
//                 them): u32 length L including the NUL (0 = no name), then L bytes
//
// Index block (frameData_*, messageData_* in impl/genHeader.cpp; mthStaticIndexes_* in
// impl/mtHeader.cpp), the last 88 bytes of the header; offsets from its start at H - 88:
//
//        0     8  i64 reserved, written 0
//        8     8  i64 open-frame position: where the last (open) frame starts; 0 reads as H
//       16     8  i64 table size: the file size when the block was saved
//       24     4  u32 message count (read as signed: negative gives 24)
//       28    60  static indexes:
//       28    20    i32 lastConnMsgId[5] by msgIdClass: APP_FROM, APP_TO, ADMIN_FROM,
//                   ADMIN_TO, RESENT; -1 = no message of that class
//       48     4    u32 lastUniform: the uniform id of the last record
//       52    12    FIRST_PEND: i32 seqNum, i64 timestamp (ns since 1970 UTC)
//       64    12    LAST_PEND: the same
//       76    12    LAST_GOOD: the same
//
// Frame (impl/mtRecord.cpp writes, impl/mfrNavigate.cpp reads), at position p >= H:
//
//        0     8  i64 length prefix: 0 while the frame is open; once closed, the frame
//                 length F = 8 + its records + Z
//        8     .  the records, one after the other
//    F - Z     Z  footer, closed frames only
//
// The next frame starts at p + F; the previous one at p - (the i64 at p - 8). Only the last
// frame may be open; a closed frame holds exactly messagesPerFrame records, except one that a
// recovering writer closed behind damage in its last frame: fewer, and damaged bytes among them
// (its data is at least one smallest record long, zeros filling up to that).
//
// Record (mfr_writeRecord / mfr_readRecord):
//
//        0     4  u32 msgLen: the record's length, both length fields included
//        4     4  u32 uniformId
//        8     4  i32 msgSeqNum (negative for pending messages)
//       12     4  u32 prevSeqNum
//       16     4  i32 connectionMsgId
//       20     8  i64 timestamp, ns since 1970 UTC
//       28     5  msgType, no NUL
//       33     1  u8 isPossDupFlag
//       34     1  u8 isOutOfSequence
//       35     .  per numeric field: u8 type (0 null, 1 double, 2 i64), then 8 value bytes for
//                 types 1 and 2 only
//        .     .  per string field, in field order: u32 length L (0 = the null field), L bytes
// msgLen-4     4  u32 msgLen again, so that records read backwards too
//
// The smallest record is 35 + N + 4 S + 4 bytes.
//
// Footer (mfr_writeFooter, frameIndex_write / frameIndex_read), Z = 140 + 18 N + 1256 K bytes
// with K = indexedStringFields (2652 for the default layout):
//
//        0  36 + 9N  min block
//   36 + 9N 36 + 9N  max block
//   72 + 18N 1256 K  one Bloom filter per indexed string field, in field order
//   Z - 68    60     static indexes as of the frame's last record (as at index block +28)
//   Z - 8      8     i64 frame length F again
//
// Min or max block (frameIndexBlock_write / frameIndexBlock_read), 36 + 9 N bytes:
//
//        0     4  i32 seqNum (MsgSeqNum)
//        4     4  u32 uniformId (compared as signed)
//        8     8  i64 timestamp
//       16    20  i32 connMsgId[5] by msgIdClass
//       36  9 x N per numeric field: u8 type, then 8 value bytes whatever the type
//
// A pair with min > max is empty: a frame without a record of some class keeps min 0 and
// max -1 there.
//
// Bloom filter (bitSet_write / bitSet_read, impl/bloomFilter.cpp), 1256 bytes:
//
//        0     4  u32 bitCount, 10000
//        4  1252  313 u32 words; bit i is bit (i mod 32), from the least significant, of
//                 word i / 32
//
// Session-info table (siHeader_*, impl/siHeader.cpp; values in impl/sessionInfoTable.cpp):
//
//       19     4  u32 signature length, 17
//       23    17  "SessionInfoTable" with its NUL
//       40     4  u32 tagCount n, 1..32
//       44    4n  u32 tags
//        H    8n  i64 values, one per tag, in the order of the tags
//
// A new file ends at H until its first write; value bytes that are missing read as 0.
//
// Rewritten in place
//
// - The header up to the index block (general header, type header, mtHeader, tag list) is
//   written once, in one write, when the file is made: H is filled in before the bytes go out.
//   It never changes; a drop makes the file anew.
// - The index block: after every frame close, on mt_flush and by recovery. A reader reloads it
//   before every query.
// - A frame's length prefix: written 0 with the frame's first record, set to F once, when the
//   frame closes. Recovery may write a missing (or damaged) footer of a frame whose records
//   are all there and set its prefix, set the prefix of a damaged last frame it closes, or
//   write 0 over a damaged prefix of the open frame.
// - The session-info value block: whole, in one write, at every si_write, with no lock. A
//   reader reads it until two reads in a row agree (tableFile.h, tableFileReadBlock), since
//   a read beside the write can return part of it. The writer shares the block and the byte
//   after it as an OFD record lock once, at open, for readers of 1.0.0: locks only, no bytes.
// Everything else is only appended; recovery cuts the file behind the last complete record.
//
// Byte order
//
// Every multi-byte number is in the byte order of the machine that made the file, named by
// the mark at offset 10. Single bytes, the magic, signatures, names, msgType and string field
// bytes have no order. The normal build reads only files of its own order (another mark gives
// 15). The byte-order-aware build (KOS_FDB_BYTE_ORDER_AWARE, in tableadmin) reads the mark,
// marks its streams reversed and reverses every multi-byte value as a whole: a double as the 8
// bytes of its bit pattern, the frame lengths it reads and writes at file positions too. A new
// file takes the order of the table the process verified last, so a compacted copy keeps its
// source's order.
//
// Write order: why a cut at any byte is recoverable
//
// Appending a record (mfr_writeMessage, then the table):
//   1. One append at the end of the file: the 8 zero bytes of a new frame's prefix when the
//      record opens a frame, the record, and the footer when the record fills the frame; flush.
//   2. When the frame is full: F over the frame's prefix; flush.
//   3. When the frame is full: the index block (open-frame position = the end of that frame);
//      flush.
// A cut inside 1 leaves the open frame (prefix 0) with an incomplete tail: part of a prefix, a
// record or the footer. Readers stop at an incomplete record (22, "not yet") and after
// messagesPerFrame records; the index block, still as before, no longer agrees with the file
// size (6), so the next writer recovers. A cut between 1 and 2 leaves a full frame whose
// prefix is still 0, its footer behind it: readers and recovery replay at most
// messagesPerFrame records, so footer bytes are never decoded as records, and recovery writes
// that footer again and sets the prefix (as it does for a full frame whose footer was cut). A
// cut between 2 and 3 leaves an index block behind the file. A prefix is set only after its
// footer is flushed, so a frame whose prefix is not 0 is complete, and its trailing length
// must equal its prefix (else 24).
//
// Recovery (mtX_recover) walks the frames from H as the readers do (a frame before the open
// frame the index block names is closed whatever it reads; a damaged one is passed over),
// replays the last frame, and only then writes: the footer and then the prefix of each full
// frame that lacks them, the open frame's prefix 0, the index block, and last it cuts the file
// to the table size: the same order, so a cut during recovery recovers again. A last frame with
// whole records behind damage (or damaged bytes the index block names) is closed instead: the
// torn bytes behind its last kept byte are cut first, then its footer is appended and its prefix
// set; a recovery stopped after the cut finds no torn bytes, one stopped inside the footer finds
// the start of the footer it writes again. A read error or a refusal stops it before anything
// is written.
//
// A file that ends inside its header was cut while it was being made: no reader reads it (6, or
// 5 when it does not even begin with the magic), and a writer repairs it only where no byte of
// it is lost: it makes an empty file anew, and writes again a message table's index block the
// cut fell in. Header bytes that no writer wrote give 24 (tableHeader_check, tableStorage.h).
#pragma once

#include <cstdint>

// General header (genHeader): magic, byte-order mark, version, header size.
inline constexpr char kFdbMagic[] = "KosmarinDb";  // stored without its NUL
inline constexpr std::uint32_t kFdbMagicLength = 10;
inline constexpr std::uint16_t kFdbMajorVersion = 5;
inline constexpr std::uint16_t kFdbMinorVersion = 800;
inline constexpr std::uint32_t kGenHeaderSize = 19;
inline constexpr std::uint8_t kByteOrderLittleEndian = 1;
inline constexpr std::uint8_t kByteOrderBigEndian = 2;

// Type header: u32 signature length (with NUL), then the signature with its NUL.
inline constexpr char kMessageTableSignature[] = "MessageTable";
inline constexpr std::uint32_t kMessageTableSignatureLength = 13;
inline constexpr char kSessionInfoSignature[] = "SessionInfoTable";
inline constexpr std::uint32_t kSessionInfoSignatureLength = 17;

// The whole table header (general, type and table header, index block) lies within these.
inline constexpr std::uint32_t kMinHeaderSize = kGenHeaderSize + 4 + kMessageTableSignatureLength;
inline constexpr std::uint32_t kMaxHeaderSize = 8096;

// Index block of a message table: frameData (16), messageData (12), static indexes (60).
inline constexpr std::uint32_t kFrameDataSize = 16;
inline constexpr std::uint32_t kMessageDataSize = 12;
inline constexpr std::uint32_t kStaticIndexesSize = 60;
inline constexpr std::uint32_t kIndexBlockSize = kFrameDataSize + kMessageDataSize + kStaticIndexesSize;

// Bloom filter of one indexed string field per frame.
inline constexpr std::uint32_t kBloomFilterBits = 10000;

static_assert(kMinHeaderSize == 36);
static_assert(kIndexBlockSize == 88);
