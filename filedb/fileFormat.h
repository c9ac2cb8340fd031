// Sizes, magic and versions of the FileDB table file format, shared by readers and writers.
// Each structure's byte layout is written at the top of its codec.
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
