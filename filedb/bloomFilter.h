// Bit set and the Bloom filter that each frame keeps per indexed string field.
#pragma once

#include <cstdint>

#include "filedb/byteStream.h"
#include "filedb/fdbError.h"

// A bit set, stored inside a frame footer (layout: fileFormat.h, "Bloom filter"): u32 bitCount,
// then (bitCount - 1) / 32 + 1 u32 words. Bit i is bit (i mod 32), from the least
// significant, of word i / 32.
struct bitSet {
  std::uint32_t bitCount;
  std::uint32_t* words;
  std::uint32_t wordCapacity;  // words allocated; never fewer than at creation
};

// A set of n bits, all clear; NULL for n = 0 or when out of memory.
bitSet* bitSet_create(std::uint32_t n);
void bitSet_destroy(bitSet* set);
void bitSet_clear(bitSet* set);
void bitSet_set(bitSet* set, std::uint32_t i);
int bitSet_test(const bitSet* set, std::uint32_t i);
std::uint32_t bitSet_wordCount(std::uint32_t n);
std::uint32_t bitSet_byteSize(std::uint32_t n);
fdbErrorCode bitSet_write(const bitSet* set, KOSByteStream* stream);
// Takes the stored bit count (words grown when it needs more; FDB_OUT_OF_MEMORY (1) when that
// fails); FDB_HEADER_CORRUPTED (24) for a stored count of 0, FDB_STREAM_NOT_ENOUGH_DATA (26) when
// the words run past the stream's data.
fdbErrorCode bitSet_read(bitSet* set, KOSByteStream* stream);

// 10000 bits (313 words, 1256 bytes on disk) and seven fixed hashes per value.
struct bloomFilter {
  bitSet* bits;
};

// A filter with every bit clear; NULL when out of memory.
bloomFilter* bloomFilter_create(void);
void bloomFilter_destroy(bloomFilter* filter);
// Every bit clear, and 10000 bits again after a footer with another count was read into it:
// a filter that is filled always has the layout's size, whatever footer it last tested.
void bloomFilter_clear(bloomFilter* filter);
// A NUL-terminated value.
void bloomFilter_add(bloomFilter* filter, const char* value);
int bloomFilter_contains(const bloomFilter* filter, const char* value);
// A string field's value: its bytes up to the first NUL or to `length`, whichever comes
// first, so a value stored with or without its terminating NUL sets the same bits.
void bloomFilter_addField(bloomFilter* filter, const char* bytes, std::uint32_t length);
int bloomFilter_containsField(const bloomFilter* filter, const char* bytes, std::uint32_t length);
fdbErrorCode bloomFilter_write(const bloomFilter* filter, KOSByteStream* stream);
fdbErrorCode bloomFilter_read(bloomFilter* filter, KOSByteStream* stream);

// The seven hashes of a value (its first `length` bytes), in the fixed order, and the bit
// a hash selects in a set of n bits: (hash >> 10) mod n.
void bloomFilter_hashes(const char* bytes, std::uint32_t length, std::uint32_t hashes[7]);
std::uint32_t bloomFilter_bitIndex(std::uint32_t hash, std::uint32_t n);
