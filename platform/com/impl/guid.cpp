/*
 * Turns a GUID into its 38-character braced text and back, both by fixed character positions;
 * output uses upper-case digits, input may use either case.
 */
#include <cstdio>

#include "platform/com/comtypes.h"

namespace comlayer {

std::string GuidToString(REFGUID g) {
  // Two braces, four hyphens and 32 digits make 38 characters; the 39th is the terminating zero.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<GUID> GuidFromString(std::string_view t) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
  // Reads n hex digits from position at, most significant first: "1F" gives 1 * 16 + 15 = 31. The
  // first other character ends it with false.
  auto hex = [&](std::size_t at, int n, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      const char c = t[at + static_cast<std::size_t>(i)];
      unsigned v;
      if (c >= '0' && c <= '9') {
        v = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      out = out * 16 + v;
    }
    return true;
  };
  if (t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-') return std::nullopt;
  GUID g{};
  std::uint64_t v;
  if (!hex(1, 8, v)) return std::nullopt;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!hex(10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!hex(15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!hex(20 + 2 * static_cast<std::size_t>(i), 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  // Data4 is split by the hyphen at 24: its first two bytes come from characters 20 to 23, the
  // other six from 25 to 36.
  for (int i = 0; i < 6; ++i) {
    if (!hex(25 + 2 * static_cast<std::size_t>(i), 2, v)) return std::nullopt;
    g.Data4[2 + i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

}  // namespace comlayer
