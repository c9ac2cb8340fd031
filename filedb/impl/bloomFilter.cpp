#include "filedb/bloomFilter.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "filedb/fileFormat.h"

std::uint32_t bitSet_wordCount(std::uint32_t n) { return n == 0 ? 0 : (n - 1) / 32 + 1; }

std::uint32_t bitSet_byteSize(std::uint32_t n) { return 4 * bitSet_wordCount(n); }

bitSet* bitSet_create(std::uint32_t n) {
  if (n == 0) return nullptr;
  auto* set = static_cast<bitSet*>(std::malloc(sizeof(bitSet)));
  if (set == nullptr) return nullptr;
  // Zeroed: the words go to disk in every footer, never uninitialised heap bytes.
  set->words = static_cast<std::uint32_t*>(std::calloc(bitSet_wordCount(n), sizeof(std::uint32_t)));
  if (set->words == nullptr) {
    std::free(set);
    return nullptr;
  }
  set->bitCount = n;
  set->wordCapacity = bitSet_wordCount(n);
  return set;
}

void bitSet_destroy(bitSet* set) {
  if (set == nullptr) return;
  std::free(set->words);
  std::free(set);
}

void bitSet_clear(bitSet* set) { std::memset(set->words, 0, bitSet_byteSize(set->bitCount)); }

void bitSet_set(bitSet* set, std::uint32_t i) { set->words[i / 32] |= std::uint32_t{1} << (i % 32); }

int bitSet_test(const bitSet* set, std::uint32_t i) { return (set->words[i / 32] >> (i % 32)) & 1; }

fdbErrorCode bitSet_write(const bitSet* set, KOSByteStream* stream) {
  byteStream_writeU32(stream, set->bitCount);
  std::uint32_t words = bitSet_wordCount(set->bitCount);
  if (byteStream_isReversed(stream)) {
    for (std::uint32_t i = 0; i < words; ++i) byteStream_writeU32(stream, set->words[i]);
  } else {
    byteStream_write(stream, set->words, 4 * words);  // the words as they lie: this machine's order
  }
  return byteStream_getError(stream);
}

fdbErrorCode bitSet_read(bitSet* set, KOSByteStream* stream) {
  std::uint32_t bitCount = 0;
  if (byteStream_readU32(stream, &bitCount) < 0) return byteStream_getError(stream);
  std::uint32_t byteSize = bitSet_byteSize(bitCount);
  if (byteSize == 0) return FDB_HEADER_CORRUPTED;
  // Checked before any allocation: a corrupt count cannot make us allocate more than the
  // stream holds.
  if (byteStream_getDataLength(stream) - byteStream_getReadOffset(stream) < byteSize) {
    return FDB_STREAM_NOT_ENOUGH_DATA;
  }
  // Never shrunk: a filter goes back to its own size without an allocation that could fail.
  if (bitSet_wordCount(bitCount) > set->wordCapacity) {
    auto* words = static_cast<std::uint32_t*>(std::malloc(byteSize));
    if (words == nullptr) return FDB_OUT_OF_MEMORY;
    std::free(set->words);
    set->words = words;
    set->wordCapacity = bitSet_wordCount(bitCount);
  }
  set->bitCount = bitCount;
  std::uint32_t count = bitSet_wordCount(bitCount);
  if (byteStream_isReversed(stream) || stream->direction != BYTE_STREAM_FORWARD) {
    // Word by word: a backward stream yields the last word first.
    for (std::uint32_t i = 0; i < count; ++i) byteStream_readU32(stream, &set->words[i]);
  } else {
    byteStream_read(stream, set->words, 4 * count);
  }
  return byteStream_getError(stream);
}

namespace {

// Bytes of a field value: up to the first NUL or `length`, whichever comes first.
std::uint32_t valueLength(const char* bytes, std::uint32_t length) {
  if (length == 0) return 0;  // the null field: its data pointer may be NULL
  const void* nul = std::memchr(bytes, 0, length);
  return nul == nullptr ? length : static_cast<std::uint32_t>(static_cast<const char*>(nul) - bytes);
}

// The bit a hash selects. The filters this library makes have 10000 bits: a remainder by that
// constant is a multiplication, a remainder by a stored count a division.
inline std::uint32_t bitIndex(std::uint32_t hash, std::uint32_t n) {
  return n == kBloomFilterBits ? (hash >> 10) % kBloomFilterBits : (hash >> 10) % n;
}

// Some hashes take each byte as a signed char sign-extended to 32 bits, others as 0..255.
std::uint32_t signedByte(char c) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c))); }
std::uint32_t unsignedByte(char c) { return static_cast<unsigned char>(c); }

}  // namespace

// The seven hashes run side by side in one pass over the bytes: their chains are independent,
// so the processor overlaps them (seven passes cost several times more per value).
void bloomFilter_hashes(const char* s, std::uint32_t n, std::uint32_t hashes[7]) {
  std::uint32_t h1 = 0;
  std::uint32_t h2 = 5381;  // djb2
  std::uint32_t h3 = 0;     // sdbm
  std::uint32_t h4 = 0;     // ELF
  std::uint32_t h5 = n;
  std::uint32_t h6 = 0;     // multiplier 2166136261 from a start of 0: not the published FNV-1
  std::uint32_t h7 = 0;     // one-at-a-time
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t c = signedByte(s[i]);
    const std::uint32_t u = unsignedByte(s[i]);
    h1 = h1 * 31 + c;
    h2 = h2 * 33 + u;
    h3 = u + (h3 << 6) + (h3 << 16) - h3;
    h4 = (h4 << 4) + c;
    const std::uint32_t g = h4 & 0xF0000000u;
    h4 ^= g >> 24;  // nothing when g is 0
    h4 &= ~g;
    h5 = ((h5 << 5) ^ (h5 >> 27)) ^ c;
    h6 = (h6 * 0x811C9DC5u) ^ c;
    h7 += c;
    h7 += h7 << 10;
    h7 ^= h7 >> 6;
  }
  h7 += h7 << 3;
  h7 ^= h7 >> 11;
  h7 += h7 << 15;
  hashes[0] = h1;
  hashes[1] = h2;
  hashes[2] = h3;
  hashes[3] = h4;
  hashes[4] = h5;
  hashes[5] = h6;
  hashes[6] = h7;
}

std::uint32_t bloomFilter_bitIndex(std::uint32_t hash, std::uint32_t n) { return bitIndex(hash, n); }

bloomFilter* bloomFilter_create(void) {
  auto* filter = static_cast<bloomFilter*>(std::malloc(sizeof(bloomFilter)));
  if (filter == nullptr) return nullptr;
  filter->bits = bitSet_create(kBloomFilterBits);
  if (filter->bits == nullptr) {
    std::free(filter);
    return nullptr;
  }
  return filter;
}

void bloomFilter_destroy(bloomFilter* filter) {
  if (filter == nullptr) return;
  bitSet_destroy(filter->bits);
  std::free(filter);
}

void bloomFilter_clear(bloomFilter* filter) {
  // Created with kBloomFilterBits and never shrunk (bitSet_read), so the words are there.
  assert(filter->bits->wordCapacity >= bitSet_wordCount(kBloomFilterBits));
  filter->bits->bitCount = kBloomFilterBits;
  bitSet_clear(filter->bits);
}

void bloomFilter_addField(bloomFilter* filter, const char* bytes, std::uint32_t length) {
  std::uint32_t hashes[7];
  bloomFilter_hashes(bytes, valueLength(bytes, length), hashes);
  bitSet* set = filter->bits;
  for (std::uint32_t h : hashes) {
    std::uint32_t i = bitIndex(h, set->bitCount);
    set->words[i / 32] |= std::uint32_t{1} << (i % 32);
  }
}

int bloomFilter_containsField(const bloomFilter* filter, const char* bytes, std::uint32_t length) {
  std::uint32_t hashes[7];
  bloomFilter_hashes(bytes, valueLength(bytes, length), hashes);
  const bitSet* set = filter->bits;
  for (std::uint32_t h : hashes) {
    std::uint32_t i = bitIndex(h, set->bitCount);
    if (((set->words[i / 32] >> (i % 32)) & 1) == 0) return 0;
  }
  return 1;
}

void bloomFilter_add(bloomFilter* filter, const char* value) {
  bloomFilter_addField(filter, value, static_cast<std::uint32_t>(std::strlen(value)));
}

int bloomFilter_contains(const bloomFilter* filter, const char* value) {
  return bloomFilter_containsField(filter, value, static_cast<std::uint32_t>(std::strlen(value)));
}

fdbErrorCode bloomFilter_write(const bloomFilter* filter, KOSByteStream* stream) {
  return bitSet_write(filter->bits, stream);
}

fdbErrorCode bloomFilter_read(bloomFilter* filter, KOSByteStream* stream) {
  return bitSet_read(filter->bits, stream);
}
