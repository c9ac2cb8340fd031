#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

// DOM text: UTF-16, as Xerces-C holds it, with a null state apart from the empty text (an
// absent attribute reads as null, an empty one as ""). A value type: copies are deep.
//
// Narrow text crosses as UTF-8, converted here and never through the process locale.
class DOMString {
public:
    DOMString() = default;            // null
    DOMString(const char16_t* text);  // a null pointer gives null
    DOMString(const char16_t* text, std::size_t length);
    explicit DOMString(std::u16string text);
    // UTF-8 text; bytes that are not UTF-8 throw XMLBadFormatException.
    explicit DOMString(std::string_view utf8);
    explicit DOMString(const std::string& utf8) : DOMString(std::string_view(utf8)) {}
    explicit DOMString(const char* utf8);  // a null pointer gives null

    bool isNull() const { return null_; }
    std::size_t length() const { return text_.size(); }
    // The text with its terminating 0 (null: nullptr), as the Xerces functions take it.
    const char16_t* c_str() const { return null_ ? nullptr : text_.c_str(); }
    const std::u16string& text() const { return text_; }
    std::string transcode() const;  // UTF-8; "" for null

    friend bool operator==(const DOMString&, const DOMString&) = default;

    // Appends the UTF-16 form of UTF-8 text to out. Returns the offset of the first byte that
    // is not part of a well-formed UTF-8 sequence (overlong forms and encoded surrogates
    // included), or npos when the whole text is valid; out then holds the part before it.
    static std::size_t decodeUtf8(std::string_view utf8, std::u16string& out);
    // Appends the UTF-8 form of UTF-16 text to out. A lone surrogate becomes U+FFFD.
    static void encodeUtf8(std::u16string_view utf16, std::string& out);

private:
    std::u16string text_;
    bool null_ = true;
};

// Writes the UTF-8 text; nothing for null.
std::ostream& operator<<(std::ostream& os, const DOMString& text);
