/*
 * Allocates and measures length-prefixed UTF-16 strings, and converts between them and UTF-8. A
 * string pointer addresses the first character, with a 32-bit byte count just before it and a NUL
 * after the text, so freeing and measuring both step back to the prefix. Lengths come from that
 * prefix, so embedded NULs survive unless a function stops at them on purpose. The converters
 * replace malformed input with U+FFFD instead of failing, and the BSTR helpers at the end are
 * built on them.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

// The length prefix is the byte count, without the terminating NUL.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Valid only for a pointer made by SysAllocStringLen; it gives back the address that malloc
// returned.
std::uint32_t* prefixOf(BSTR bstr) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefix);
}

// Expects a code point up to 0x10FFFF that is not a surrogate. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// For three characters the prefix holds 6 and the block is 4 + 6 + 2 = 12 bytes. Null text gives a
// zero-filled string of that length, and length 0 gives an empty string that is not null and must
// still be freed.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  // The byte count has to fit the 32-bit prefix, so larger requests fail before anything is
  // allocated.
  if (bytes > 0xFFFFFFF0u) return nullptr;
  auto* base = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (base == nullptr) return nullptr;
  auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(base, &prefix, kPrefix);
  auto* chars = reinterpret_cast<BSTR>(base + kPrefix);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(prefixOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, prefixOf(bstr), kPrefix);
  return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

BOOL SysReAllocString(BSTR* bstr, LPCOLESTR text) {
  if (bstr == nullptr) return FALSE;
  // Copying before freeing lets text point into the old string and leaves *bstr intact when memory
  // runs out. Null text is valid: the old string is freed and null stored.
  BSTR copy = SysAllocString(text);
  if (copy == nullptr && text != nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = copy;
  return TRUE;
}

namespace comlayer {

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one is a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips the second half. A surrogate
    // without its partner becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Bytes that cannot start a sequence, 80 to C1 and F5 to FF, match no branch below and keep
    // this replacement value, using up one byte.
    char32_t c = 0xFFFD;
    std::size_t need = 0;
    char32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F, need = 1, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F, need = 2, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07, need = 3, min = 0x10000;
    }
    std::size_t used = 1;
    if (need > 0) {
      std::size_t k = 0;
      for (; k < need && i + 1 + k < text.size(); ++k) {
        const auto n = static_cast<unsigned char>(text[i + 1 + k]);
        if ((n & 0xC0) != 0x80) break;
        c = (c << 6) | (n & 0x3F);
      }
      // Only the lead and the continuation bytes that matched are consumed. In E2 82 41 the first
      // two give one U+FFFD and 41 is then read as 'A'.
      used = 1 + k;
      // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so it is not
      // accepted as a NUL.
      if (k < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if (b >= 0x80) {
      c = 0xFFFD;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += used;
  }
  return out;
}

// Empty text gives an empty BSTR rather than null. The caller frees the result with SysFreeString.
BSTR BstrFromAnsi(std::string_view text) {
  const std::u16string wide = Utf16FromUtf8(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string AnsiFromBstr(BSTR bstr) {
  if (bstr == nullptr) return {};
  return Utf8FromUtf16(std::u16string_view(bstr, SysStringLen(bstr)));
}

// Stops at the first embedded NUL, where AnsiFromBstr keeps the whole counted length. Without a
// NUL, find returns npos and substr takes everything.
std::string AnsiFromBstrToNul(BSTR bstr) {
  if (bstr == nullptr) return {};
  std::u16string_view all(bstr, SysStringLen(bstr));
  return Utf8FromUtf16(all.substr(0, all.find(u'\0')));
}

}  // namespace comlayer
