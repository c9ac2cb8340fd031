/*
 * Checks the growable byte stream that table headers and blocks are encoded in: how it grows,
 * where its read and write marks may stand, how errors stick, and how values are coded in either
 * byte order. Streams come in two kinds here, those from byteStream_create, which may grow, and
 * those from byteStream_init over a caller's buffer, which may not. Written data moves the write
 * mark, and reads consume it from the front or from the back. The last test fills streams from a
 * table file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "filedb/byteStream.h"
#include "filedb/tableFile.h"
#include "testSupport.h"

namespace {

using StreamPtr = std::unique_ptr<KOSByteStream, decltype(&byteStream_destroy)>;
StreamPtr makeStream(std::uint32_t capacity) { return StreamPtr(byteStream_create(capacity), byteStream_destroy); }

TEST(ByteStreamTest, GrowsByHalfPlusWhatTheWriteNeedsAndKeepsTheData) {
  StreamPtr s = makeStream(8);
  const char data[] = "0123456789";
  ASSERT_EQ(byteStream_write(s.get(), data, 4), 4);
  ASSERT_EQ(byteStream_write(s.get(), data, 10), 10);
  // The second write needs 14 bytes, 6 more than the capacity of 8, so the new capacity is 12 + 6
  // = 18. Below, 10 bytes exceed 8 by 2, which gives 12 + 2 = 14.
  EXPECT_EQ(byteStream_getCapacity(s.get()), 8u * 3 / 2 + 6);
  EXPECT_EQ(byteStream_getDataLength(s.get()), 14u);
  EXPECT_EQ(std::memcmp(byteStream_getBuffer(s.get()), "01230123456789", 14), 0);

  StreamPtr t = makeStream(8);
  byteStream_write(t.get(), data, 10);
  EXPECT_EQ(byteStream_getCapacity(t.get()), 14u);
}

TEST(ByteStreamTest, GrowthBeyondTheThirtyTwoBitLimitIsRefused) {
  KOSByteStream s;
  unsigned char small[4];
  byteStream_init(&s, small, sizeof small);
  // Only 4 real bytes stand behind this claimed capacity, so nothing may be written through the
  // stream. Half as much again is already 0x90000000.
  s.capacity = 0x60000000;  // a stream that claims 1.5 GiB: growth would pass 2^31
  s.dataLength = s.capacity;
  EXPECT_FALSE(byteStream_grow(&s, 0x10));
  EXPECT_EQ(s.capacity, 0x60000000u);
}

TEST(ByteStreamTest, FixedBufferRefusesGrowthAndTheErrorIsSticky) {
  unsigned char buffer[8];
  KOSByteStream s;
  byteStream_init(&s, buffer, sizeof buffer);
  EXPECT_EQ(byteStream_writeU32(&s, 1), 4);
  // Four bytes are used and four are free, so five do not fit. The refused write stores nothing,
  // not even the part that would have fitted.
  EXPECT_EQ(byteStream_write(&s, "12345", 5), -1);
  EXPECT_EQ(byteStream_getError(&s), FDB_STREAM_EXTENSION_FAILED);
  // One byte would fit here; the result 0 instead of -1 tells a skipped write from one that failed
  // itself.
  EXPECT_EQ(byteStream_writeU8(&s, 1), 0) << "later writes do nothing while the error is set";
  EXPECT_EQ(byteStream_getDataLength(&s), 4u);
  EXPECT_EQ(byteStream_resetWrite(&s, 0), 0);
  EXPECT_EQ(byteStream_getError(&s), 0);
  EXPECT_EQ(byteStream_writeU8(&s, 1), 1);
}

TEST(ByteStreamTest, ShortReadFailsWithoutMovingTheMarkOrTouchingTheTarget) {
  StreamPtr s = makeStream(16);
  byteStream_write(s.get(), "abcdefg", 7);
  std::uint32_t value = 0;
  ASSERT_EQ(byteStream_readU32(s.get(), &value), 4);
  std::uint32_t target = 0xDEADBEEF;
  // Three of the seven bytes are left, too few for a 32-bit value. The read is all or nothing, so
  // a caller keeps its old value and the mark stays at 4.
  EXPECT_EQ(byteStream_readU32(s.get(), &target), -1);
  EXPECT_EQ(byteStream_getError(s.get()), FDB_STREAM_NOT_ENOUGH_DATA);
  EXPECT_EQ(byteStream_getReadOffset(s.get()), 4u);
  EXPECT_EQ(target, 0xDEADBEEFu);
}

TEST(ByteStreamTest, BackwardReadingYieldsTheLastValuesFirst) {
  StreamPtr s = makeStream(16);
  byteStream_writeU32(s.get(), 0xA);
  byteStream_writeU32(s.get(), 0xB);
  // Backward reading starts at the end of the data and moves toward the front. Each value still
  // comes out in its normal byte order; just the sequence of values is turned round.
  byteStream_rewindRead(s.get(), BYTE_STREAM_BACKWARD);
  std::uint32_t first = 0, second = 0;
  byteStream_readU32(s.get(), &first);
  byteStream_readU32(s.get(), &second);
  EXPECT_EQ(first, 0xBu);
  EXPECT_EQ(second, 0xAu);
  EXPECT_EQ(byteStream_readU8(s.get(), nullptr), -1);
}

TEST(ByteStreamTest, ResetsOutsideTheMarksFail) {
  StreamPtr s = makeStream(8);
  byteStream_write(s.get(), "abc", 3);
  EXPECT_EQ(byteStream_resetRead(s.get(), BYTE_STREAM_FORWARD, 4), -1);
  EXPECT_EQ(byteStream_getError(s.get()), FDB_STREAM_INVALID_READ_RESET);
  // Offset 3 equals the data length and is allowed: it means that nothing is left to read. The
  // write mark is refused at 9, past the capacity of 8.
  EXPECT_EQ(byteStream_resetRead(s.get(), BYTE_STREAM_FORWARD, 3), 0);
  EXPECT_EQ(byteStream_resetWrite(s.get(), 9), -1);
  EXPECT_EQ(byteStream_getError(s.get()), FDB_STREAM_INVALID_WRITE_RESET);
}

TEST(ByteStreamTest, SetBufferRefusesToShrinkBelowTheMarks) {
  StreamPtr s = makeStream(8);
  byteStream_write(s.get(), "abcdef", 6);
  unsigned char other[4];
  testing::internal::CaptureStdout();
  // Six bytes are already written, so a buffer of 4 would cut them off. The stream reports this on
  // standard output, keeps its old buffer and returns 1.
  EXPECT_EQ(byteStream_setBuffer(s.get(), other, sizeof other), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "internal error: attempt to shrink KOSByteStream's buffer beyond read/write marks range. "
            "Details: (capacity = 8, new capacity = 4, read mark = 0, write mark = 6)\n");
  EXPECT_EQ(byteStream_getError(s.get()), FDB_WRONG_PARAMETER);
  EXPECT_NE(byteStream_getBuffer(s.get()), other);
}

TEST(ByteStreamTest, ReversedCodecsWriteAndReadEveryWidthBackwards) {
  unsigned char buffer[32];
  KOSByteStream s;
  byteStream_init(&s, buffer, sizeof buffer);
  const unsigned char bytes[] = {1, 2, 3, 4};
  // The explicitly reversed calls swap in both builds, unlike the typed calls below, which depend
  // on the stream's mark and on the build.
  byteStream_writeReversed(&s, bytes, 4);
  EXPECT_EQ(std::memcmp(buffer, "\x04\x03\x02\x01", 4), 0);
  unsigned char back[4];
  byteStream_readReversed(&s, back, 4);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  EXPECT_EQ(byteStream_readReversed(&s, back, 1), -1);
  EXPECT_EQ(fdb_swap64(0x0102030405060708ull), 0x0807060504030201ull);

  // A reversed stream encodes typed values in the other byte order (byte-order build only).
  byteStream_reset(&s, BYTE_STREAM_FORWARD);
  byteStream_setReversed(&s, 1);
  byteStream_writeU16(&s, 0x0102);
  byteStream_writeU32(&s, 0x01020304);
  byteStream_writeI64(&s, 0x0102030405060708);
  byteStream_writeDouble(&s, 1.5);
  byteStream_writeU8(&s, 0x7F);
  // Copies the encoded bytes, 2 + 4 + 8 + 8 + 1 = 23, so the layout itself is compared. The reads
  // further down would succeed with any order used both ways.
  fdbtest::Bytes written(buffer, buffer + byteStream_getDataLength(&s));
  double half = 1.5;
  std::uint64_t halfBits = 0;
  std::memcpy(&halfBits, &half, 8);
  fdbtest::Bytes expected = kFdbByteOrderAware
      ? fdbtest::concat({fdbtest::u16be(0x0102), fdbtest::u32be(0x01020304), fdbtest::u64be(0x0102030405060708),
                         fdbtest::u64be(halfBits), {0x7F}})
      : fdbtest::concat({fdbtest::u16le(0x0102), fdbtest::u32le(0x01020304), fdbtest::u64le(0x0102030405060708),
                         fdbtest::u64le(halfBits), {0x7F}});
  EXPECT_EQ(written, expected);
  std::uint16_t a = 0;
  std::uint32_t b = 0;
  std::int64_t c = 0;
  double d = 0;
  byteStream_readU16(&s, &a);
  byteStream_readU32(&s, &b);
  byteStream_readI64(&s, &c);
  byteStream_readDouble(&s, &d);
  EXPECT_EQ(a, 0x0102);
  EXPECT_EQ(b, 0x01020304u);
  EXPECT_EQ(c, 0x0102030405060708);
  EXPECT_EQ(d, 1.5);
}

TEST(ByteStreamTest, ReadFromFileOfZeroBytesEmptiesTheStream) {
  fdbtest::TempDir dir;
  std::string path = dir.file("t");
  fdbtest::writeBytes(path, {1, 2, 3});
  tableFile* file = nullptr;
  ASSERT_EQ(tableFileOpen(&file, path.c_str(), TABLE_FILE_READ, nullptr), 0);
  StreamPtr s = makeStream(2);
  byteStream_write(s.get(), "xy", 2);
  // A length of 0 is no error, but it drops the two bytes the stream held, so stale data cannot
  // pass for file content.
  EXPECT_EQ(byteStream_readFromFile(s.get(), file, 0), 0);
  EXPECT_EQ(byteStream_getDataLength(s.get()), 0u);
  // A block larger than the stream grows it; a fixed stream cannot hold it (1).
  EXPECT_EQ(byteStream_readFromFile(s.get(), file, 3), 0);
  EXPECT_EQ(byteStream_getDataLength(s.get()), 3u);
  unsigned char small[2];
  KOSByteStream fixed;
  byteStream_init(&fixed, small, sizeof small);
  // The read of 3 bytes left the file at its end; without going back, the fixed stream could fail
  // for lack of data instead of lack of room.
  tableFileSeekSet(file, 0);
  EXPECT_EQ(byteStream_readFromFile(&fixed, file, 3), FDB_OUT_OF_MEMORY);
  // Fewer bytes than asked: 12, and nothing counts as data.
  tableFileSeekSet(file, 1);
  // From offset 1 just two bytes remain. A partial block is not kept: the data length falls to 0
  // instead of 2.
  EXPECT_EQ(byteStream_readFromFile(s.get(), file, 3), FDB_READ_ERROR);
  EXPECT_EQ(byteStream_getDataLength(s.get()), 0u);
  tableFileClose(file);
}

}  // namespace
