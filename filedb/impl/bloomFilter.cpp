#include "filedb/bloomFilter.h"

#include <cstdlib>
#include <cstring>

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
  for (std::uint32_t i = 0; i < words; ++i) byteStream_writeU32(stream, set->words[i]);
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
  if (byteSize != bitSet_byteSize(set->bitCount)) {
    auto* words = static_cast<std::uint32_t*>(std::malloc(byteSize));
    if (words == nullptr) return FDB_OUT_OF_MEMORY;
    std::free(set->words);
    set->words = words;
  }
  set->bitCount = bitCount;
  std::uint32_t count = bitSet_wordCount(bitCount);
  for (std::uint32_t i = 0; i < count; ++i) byteStream_readU32(stream, &set->words[i]);
  return byteStream_getError(stream);
}

namespace {

// Bytes of a field value: up to the first NUL or `length`, whichever comes first.
std::uint32_t valueLength(const char* bytes, std::uint32_t length) {
  const void* nul = std::memchr(bytes, 0, length);
  return nul == nullptr ? length : static_cast<std::uint32_t>(static_cast<const char*>(nul) - bytes);
}

// Some hashes take each byte as a signed char sign-extended to 32 bits, others as 0..255.
std::uint32_t signedByte(char c) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c))); }
std::uint32_t unsignedByte(char c) { return static_cast<unsigned char>(c); }

}  // namespace

void bloomFilter_hashes(const char* s, std::uint32_t n, std::uint32_t hashes[7]) {
  std::uint32_t h = 0;
  for (std::uint32_t i = 0; i < n; ++i) h = h * 31 + signedByte(s[i]);
  hashes[0] = h;

  h = 5381;  // djb2
  for (std::uint32_t i = 0; i < n; ++i) h = h * 33 + unsignedByte(s[i]);
  hashes[1] = h;

  h = 0;  // sdbm
  for (std::uint32_t i = 0; i < n; ++i) h = unsignedByte(s[i]) + (h << 6) + (h << 16) - h;
  hashes[2] = h;

  h = 0;  // ELF
  for (std::uint32_t i = 0; i < n; ++i) {
    h = (h << 4) + signedByte(s[i]);
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  hashes[3] = h;

  h = n;
  for (std::uint32_t i = 0; i < n; ++i) h = ((h << 5) ^ (h >> 27)) ^ signedByte(s[i]);
  hashes[4] = h;

  h = 0;  // multiplier 2166136261 from a start of 0: not the published FNV-1
  for (std::uint32_t i = 0; i < n; ++i) h = (h * 0x811C9DC5u) ^ signedByte(s[i]);
  hashes[5] = h;

  h = 0;  // one-at-a-time
  for (std::uint32_t i = 0; i < n; ++i) {
    h += signedByte(s[i]);
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  hashes[6] = h;
}

std::uint32_t bloomFilter_bitIndex(std::uint32_t hash, std::uint32_t n) { return (hash >> 10) % n; }

bloomFilter* bloomFilter_create(void) {
  auto* filter = static_cast<bloomFilter*>(std::malloc(sizeof(bloomFilter)));
  if (filter == nullptr) return nullptr;
  filter->bits = bitSet_create(10000);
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

void bloomFilter_clear(bloomFilter* filter) { bitSet_clear(filter->bits); }

void bloomFilter_addField(bloomFilter* filter, const char* bytes, std::uint32_t length) {
  std::uint32_t hashes[7];
  bloomFilter_hashes(bytes, valueLength(bytes, length), hashes);
  for (std::uint32_t h : hashes) bitSet_set(filter->bits, bloomFilter_bitIndex(h, filter->bits->bitCount));
}

int bloomFilter_containsField(const bloomFilter* filter, const char* bytes, std::uint32_t length) {
  std::uint32_t hashes[7];
  bloomFilter_hashes(bytes, valueLength(bytes, length), hashes);
  for (std::uint32_t h : hashes) {
    if (!bitSet_test(filter->bits, bloomFilter_bitIndex(h, filter->bits->bitCount))) return 0;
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
