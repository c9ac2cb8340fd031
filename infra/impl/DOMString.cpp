/*
 * Keeps text as UTF-16 with a separate null flag, and converts it to and from UTF-8. Constructors
 * taking UTF-8 run the strict decoder and turn the byte offset it reports into an exception. The
 * way out is lenient: transcode and the stream operator use an encoder that replaces what it
 * cannot represent instead of failing.
 */
#include "infra/DOMString.h"

#include "infra/InfraException.h"

#include <ostream>

DOMString::DOMString(const char16_t* text) : null_(text == nullptr) {
    // A null pointer gives a null string with empty text_; a pointer to an empty text gives a
    // string that is empty but not null.
    if (text) {
        text_ = text;
    }
}

DOMString::DOMString(const char16_t* text, std::size_t length)
    : text_(text, length), null_(false) {}

DOMString::DOMString(std::u16string text) : text_(std::move(text)), null_(false) {}

DOMString::DOMString(std::string_view utf8) : null_(false) {
    const std::size_t bad = decodeUtf8(utf8, text_);
    if (bad != std::string_view::npos) {
        throw XMLBadFormatException("Text is not valid UTF-8 at byte " + std::to_string(bad));
    }
}

DOMString::DOMString(const char* utf8) : null_(utf8 == nullptr) {
    if (utf8) {
        *this = DOMString(std::string_view(utf8));
    }
}

std::string DOMString::transcode() const {
    std::string out;
    encodeUtf8(text_, out);
    return out;
}

// Appends to out and returns the offset of the first byte of the bad sequence, or npos on success.
// After a failure, out still holds everything decoded before that offset.
std::size_t DOMString::decodeUtf8(std::string_view utf8, std::u16string& out) {
    out.reserve(out.size() + utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Sequence length and the smallest code point it may carry (shorter forms are overlong).
        std::size_t length;
        char32_t cp;
        char32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
            return i;
        }
        // Checked before the loop reads ahead, so a sequence cut off by the end of the buffer is
        // never read past it.
        if (n - i < length) {
            return i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) {
                return i;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values beyond
        // Unicode, and surrogates encoded as characters.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return i;
        }
        if (cp >= 0x10000) {
            // F0 9F 98 80 is U+1F600: less 0x10000 leaves 0xF600, whose upper bits give D83D and
            // lower ten bits DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return std::string_view::npos;
}

void DOMString::encodeUtf8(std::u16string_view utf16, std::string& out) {
    out.reserve(out.size() + utf16.size());
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = utf16[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only a high surrogate directly followed by a low one forms a pair; the bound on i +
            // 1 keeps the look-ahead inside the text.
            const bool pairs =
                cp <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF;
            if (pairs) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                ++i;
            } else {
                // An unpaired surrogate becomes the replacement character, so such text does not
                // survive a round trip.
                cp = 0xFFFD;
            }
        }
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        }
        // The last six bits are written here for every multi-byte length; the branches above write
        // only the bytes before them.
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::ostream& operator<<(std::ostream& os, const DOMString& text) {
    if (!text.isNull()) {
        os << text.transcode();
    }
    return os;
}
