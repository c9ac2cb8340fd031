#pragma once

// JNI hands texts out in modified UTF-8: a character beyond U+FFFF comes as its two UTF-16
// surrogates of three bytes each (ED A0..AF xx, ED B0..BF xx), where standard UTF-8 - what file
// names, paths and native texts hold - writes it in four bytes. standardUtf8FromJni rewrites
// each such pair as the one four-byte character, so that a text comes back as it went to Java.
// A surrogate without its partner and the zero character (C0 80) stay as they are.
//
// Header-only, and needing nothing of the JVM, so that the libraries the JVM loads itself
// (sysglue, tablebridge) convert names and paths exactly as jvmkit converts texts.

#include <cstddef>
#include <string>

namespace jvmkit_detail {

// The UTF-16 unit of the three-byte character at p, or 0 when there is no such character.
inline char32_t threeByteUnitAt(const unsigned char* p, std::size_t left) {
    if (left < 3 || (p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
        return 0;
    return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | char32_t(p[2] & 0x3F);
}

}  // namespace jvmkit_detail

// chars: what GetStringUTFChars or GetStringUTFRegion gave, NUL-terminated.
inline std::string standardUtf8FromJni(const char* chars) {
    using jvmkit_detail::threeByteUnitAt;
    std::string text(chars);
    if (text.find('\xED') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t high = threeByteUnitAt(p + i, text.size() - i);
        const char32_t low =
            high >= 0xD800 && high < 0xDC00 ? threeByteUnitAt(p + i + 3, text.size() - i - 3) : 0;
        if (low >= 0xDC00 && low < 0xE000) {
            const char32_t c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
            i += 6;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}
