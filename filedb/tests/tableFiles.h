// Table files written byte by byte from the format tables, in either byte order: the golden
// arrays the codecs are compared with, and files "from another machine".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testSupport.h"

namespace fdbtest {

struct MessageTableLayout {
  std::uint32_t messagesPerFrame = 1000;
  std::vector<std::string> stringNames;   // "" = stored length 0
  std::vector<std::string> numericNames;
};

inline Bytes u16(std::uint16_t v, bool big) { return big ? u16be(v) : u16le(v); }
inline Bytes u32(std::uint32_t v, bool big) { return big ? u32be(v) : u32le(v); }
inline Bytes u64(std::uint64_t v, bool big) { return big ? u64be(v) : u64le(v); }

inline Bytes storedName(const std::string& name, bool big) {
  if (name.empty()) return u32(0, big);
  return concat({u32(static_cast<std::uint32_t>(name.size() + 1), big), text(name, true)});
}

inline Bytes generalHeader(std::uint32_t headerSize, bool big) {
  return concat({text("KosmarinDb", false), {static_cast<unsigned char>(big ? 2 : 1)}, u16(5, big), u16(800, big),
                 u32(headerSize, big)});
}

// An empty message table: headers and an index block that records the header size as the
// table size and no message.
inline Bytes messageTableHeader(const MessageTableLayout& layout, bool big) {
  auto strings = static_cast<std::uint32_t>(4 + layout.stringNames.size());
  Bytes body = concat({u32(13, big), text("MessageTable", true), u32(layout.messagesPerFrame, big), u32(strings, big),
                       u32(strings - 2, big), u32(static_cast<std::uint32_t>(layout.numericNames.size()), big)});
  for (const std::string& name : layout.stringNames) body = concat({body, storedName(name, big)});
  for (const std::string& name : layout.numericNames) body = concat({body, storedName(name, big)});
  auto headerSize = static_cast<std::uint32_t>(19 + body.size() + 88);
  Bytes staticIndexes;
  for (int i = 0; i < 5; ++i) staticIndexes = concat({staticIndexes, u32(0xFFFFFFFF, big)});
  staticIndexes = concat({staticIndexes, u32(0, big)});
  for (int i = 0; i < 3; ++i) staticIndexes = concat({staticIndexes, u32(0, big), u64(0, big)});
  return concat({generalHeader(headerSize, big), body, u64(0, big), u64(0, big), u64(headerSize, big), u32(0, big),
                 staticIndexes});
}

// A session-info table with its tags and, when given, one value per tag.
inline Bytes sessionInfoTable(const std::vector<std::uint32_t>& tags, const std::vector<std::int64_t>& values,
                              bool big) {
  auto count = static_cast<std::uint32_t>(tags.size());
  Bytes out = concat({generalHeader(44 + 4 * count, big), u32(17, big), text("SessionInfoTable", true), u32(count, big)});
  for (std::uint32_t tag : tags) out = concat({out, u32(tag, big)});
  for (std::int64_t value : values) out = concat({out, u64(static_cast<std::uint64_t>(value), big)});
  return out;
}

}  // namespace fdbtest
