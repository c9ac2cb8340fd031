/*
 * Pins down the Bloom filter and the bit set beneath it: the hash numbers of known values, the
 * bits those hashes select, and the stored form of a filter. Values go in through bloomFilter_add
 * or bloomFilter_addField, and the result is checked by asking the filter or by listing its set
 * bits. The exact numbers matter because stored filters were built with them: a changed hash would
 * make an old filter deny values it holds. The filters free themselves through their pointer type,
 * while the stream and the bit set are destroyed by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filedb/bloomFilter.h"
#include "testSupport.h"

namespace {

using FilterPtr = std::unique_ptr<bloomFilter, decltype(&bloomFilter_destroy)>;
FilterPtr makeFilter() { return FilterPtr(bloomFilter_create(), bloomFilter_destroy); }

// Passes an explicit length, so the hashes need no terminating NUL, and returns the seven results
// in hash order for comparison in one expectation.
std::vector<std::uint32_t> hashesOf(const std::string& value) {
  std::uint32_t h[7];
  bloomFilter_hashes(value.data(), static_cast<std::uint32_t>(value.size()), h);
  return std::vector<std::uint32_t>(h, h + 7);
}

// Walks the set by ascending index, so the result does not depend on the order of the hashes, and
// two hashes that meet on one bit show up once.
std::vector<std::uint32_t> setBits(const bloomFilter* filter) {
  std::vector<std::uint32_t> bits;
  for (std::uint32_t i = 0; i < filter->bits->bitCount; ++i) {
    if (bitSet_test(filter->bits, i)) bits.push_back(i);
  }
  return bits;
}

TEST(BloomFilterTest, KnownHashesAndBitsOfAbcAndTheEmptyString) {
  EXPECT_EQ(hashesOf("abc"), (std::vector<std::uint32_t>{0x17862, 0xB885C8B, 0x3025F862, 0x6783, 0x823, 0xF355C740,
                                                         0xED131F5B}));
  FilterPtr filter = makeFilter();
  EXPECT_EQ(setBits(filter.get()), std::vector<std::uint32_t>{}) << "a new filter is clear";
  bloomFilter_add(filter.get(), "abc");
  // The bits fit (hash / 1024) modulo 10000. Hash 1 is 0x17862 = 96354, which gives 94; hash 2 is
  // 0xB885C8B = 193485963, which gives 188951 and then 8951.
  EXPECT_EQ(setBits(filter.get()), (std::vector<std::uint32_t>{2, 25, 94, 4231, 6801, 8862, 8951}));

  bloomFilter_clear(filter.get());
  bloomFilter_add(filter.get(), "");
  // With no bytes to mix in, hash 2 stays at its start value 5381, and 5381 / 1024 selects bit 5.
  // The other hashes fall on bit 0.
  EXPECT_EQ(setBits(filter.get()), (std::vector<std::uint32_t>{0, 5}));
}

TEST(BloomFilterTest, HighBytesAreSignExtendedExceptInDjb2AndSdbm) {
  // One byte 0xE9: signed -23 (0xFFFFFFE9) in hashes 1, 4, 5, 6, 7; 233 in hashes 2 and 3.
  const std::uint32_t s = 0xFFFFFFE9u;
  std::uint32_t elf = s;  // (0 << 4) + c, then the top nibble folded in and cleared
  std::uint32_t g = elf & 0xF0000000u;
  // Here g >> 24 is 0xF0, so 0xFFFFFFE9 becomes 0xFFFFFF19, and clearing the top nibble leaves
  // 0x0FFFFF19.
  elf ^= g >> 24;
  elf &= ~g;
  std::uint32_t oaat = s;
  // The first two steps are the round for one byte; the three after them are the closing mix, done
  // once per value.
  oaat += oaat << 10;
  oaat ^= oaat >> 6;
  oaat += oaat << 3;
  oaat ^= oaat >> 11;
  oaat += oaat << 15;
  // Hash 5 starts from the length, here 1, which is why its term is 1 << 5 before the byte is
  // mixed in.
  EXPECT_EQ(hashesOf("\xE9"), (std::vector<std::uint32_t>{s, 5381u * 33 + 233, 233, elf, ((1u << 5) ^ 0u) ^ s, s, oaat}));
}

TEST(BloomFilterTest, LongValuesWithHighBytesKeepTheirStoredHashes) {
  // Long enough for the ELF hash to fold its high nibble back in; values of filters already
  // stored in footers, so the hashes must never change.
  EXPECT_EQ(hashesOf("ORD-1000001-\xC3\xA9-EXECUTION-REPORT-ABCDEFGHIJ"),
            (std::vector<std::uint32_t>{0x55301E89u, 0x5E35B630u, 0x88A19D29u, 0x07E8987Au, 0xDC8718CBu,
                                        0xD2D52775u, 0x27EE5F94u}));
  EXPECT_EQ(hashesOf("\xFF\x80\x7F long tail 0123456789"),
            (std::vector<std::uint32_t>{0x9744B7D3u, 0xA465FBEAu, 0xD1653073u, 0x0F5B3E79u, 0xA474CA56u,
                                        0x23C5014Fu, 0xBB5CF685u}));
}

TEST(BloomFilterTest, EveryAddedValueIsFoundAndAFieldHashesUpToItsNul) {
  FilterPtr filter = makeFilter();
  std::vector<std::string> values;
  for (int i = 0; i < 500; ++i) values.push_back("ORD-" + std::to_string(i * 7919) + "\xC3\xA9");
  for (const std::string& v : values) bloomFilter_add(filter.get(), v.c_str());
  // A Bloom filter may answer 1 for a value that was never added, so the test asserts just the
  // guaranteed direction: no added value is denied.
  for (const std::string& v : values) EXPECT_EQ(bloomFilter_contains(filter.get(), v.c_str()), 1) << v;

  // A stored field counts its NUL; bytes after a NUL are not part of the value.
  FilterPtr field = makeFilter();
  bloomFilter_addField(field.get(), "abc\0", 4);
  EXPECT_EQ(bloomFilter_contains(field.get(), "abc"), 1);
  EXPECT_EQ(bloomFilter_containsField(field.get(), "abc\0junk", 8), 1);
  EXPECT_EQ(bloomFilter_containsField(field.get(), "abc", 3), 1);
  FilterPtr plain = makeFilter();
  bloomFilter_add(plain.get(), "abc");
  // Equal bits prove that the NUL counted in the length 4 was not hashed; a lookup alone could
  // also succeed by a chance match.
  EXPECT_EQ(setBits(field.get()), setBits(plain.get()));

  // The null field (no data, length 0) hashes as the empty value without touching its pointer.
  FilterPtr empty = makeFilter();
  bloomFilter_addField(empty.get(), nullptr, 0);
  EXPECT_EQ(bloomFilter_containsField(empty.get(), nullptr, 0), 1);
  EXPECT_EQ(bloomFilter_contains(empty.get(), ""), 1);
}

TEST(BloomFilterTest, StoredFilterRoundTripsAndAnOtherBitCountIsTakenOver) {
  FilterPtr filter = makeFilter();
  bloomFilter_add(filter.get(), "abc");
  KOSByteStream* stream = byteStream_create(16);
  ASSERT_EQ(bloomFilter_write(filter.get(), stream), 0);
  // The bit count takes 4 bytes and the 313 words of 10000 bits take 1252, so the stream has to
  // grow from its 16 bytes.
  EXPECT_EQ(byteStream_getDataLength(stream), 1256u);
  FilterPtr copy = makeFilter();
  ASSERT_EQ(bloomFilter_read(copy.get(), stream), 0);
  EXPECT_EQ(setBits(copy.get()), setBits(filter.get()));

  // A stored set of 64 bits: words resized, indices taken modulo 64.
  byteStream_reset(stream, BYTE_STREAM_FORWARD);
  byteStream_writeU32(stream, 64);
  byteStream_writeU32(stream, 0xFFFFFFFF);
  byteStream_writeU32(stream, 0xFFFFFFFF);
  ASSERT_EQ(bloomFilter_read(copy.get(), stream), 0);
  EXPECT_EQ(copy->bits->bitCount, 64u);
  // With both words full, whatever index a hash gives finds a set bit, so any value counts as
  // contained.
  EXPECT_EQ(bloomFilter_contains(copy.get(), "anything"), 1);

  struct Case {
    std::uint32_t bitCount;
    std::uint32_t words;
    fdbErrorCode result;
  };
  // No bits at all is a corrupt header, while 64 bits need two words and find one. For 0xFFFFFFFF,
  // rounding up as bitCount + 31 in 32 bits would wrap to 30 and ask for 0 words, so the huge
  // count must still end as missing data.
  for (Case c : {Case{0, 0, FDB_HEADER_CORRUPTED}, Case{64, 1, FDB_STREAM_NOT_ENOUGH_DATA},
                 Case{0xFFFFFFFF, 1, FDB_STREAM_NOT_ENOUGH_DATA}}) {
    byteStream_reset(stream, BYTE_STREAM_FORWARD);
    byteStream_writeU32(stream, c.bitCount);
    for (std::uint32_t i = 0; i < c.words; ++i) byteStream_writeU32(stream, 0);
    EXPECT_EQ(bloomFilter_read(copy.get(), stream), c.result) << c.bitCount;
  }
  byteStream_destroy(stream);
}

TEST(BitSetTest, SizesAndBits) {
  EXPECT_EQ(bitSet_wordCount(10000), 313u);
  EXPECT_EQ(bitSet_byteSize(10000), 1252u);
  EXPECT_EQ(bitSet_wordCount(32), 1u);
  EXPECT_EQ(bitSet_wordCount(33), 2u);
  EXPECT_EQ(bitSet_create(0), nullptr);
  bitSet* set = bitSet_create(40);
  bitSet_set(set, 33);
  // Bit 33 is bit 1 of word 1 (33 = 32 + 1), hence the value 2.
  EXPECT_EQ(set->words[1], 2u);
  EXPECT_EQ(bitSet_test(set, 33), 1);
  EXPECT_EQ(bitSet_test(set, 32), 0);
  bitSet_destroy(set);
}

}  // namespace
