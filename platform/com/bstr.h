#pragma once
// BSTR: a UTF-16 string with its length in bytes stored in the four bytes before the first
// character and a terminating NUL after the last. Embedded NULs are part of the string; a null
// BSTR is the empty string. Native text is UTF-8 (the "ANSI code page" of this platform).

#include <string>
#include <string_view>

#include "platform/com/comtypes.h"

using BSTR = OLECHAR*;

BSTR SysAllocString(LPCOLESTR text);                 // up to the first NUL; null gives null
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);  // exactly length units; text may be null
void SysFreeString(BSTR bstr);                        // null is fine
UINT SysStringLen(BSTR bstr);                         // characters, embedded NULs included
UINT SysStringByteLen(BSTR bstr);
// Replaces *bstr with a copy of text (up to its first NUL); FALSE when out of memory.
BOOL SysReAllocString(BSTR* bstr, LPCOLESTR text);

namespace comlayer {
// Native text to a new BSTR, every byte kept (embedded NULs too). Invalid UTF-8 becomes U+FFFD.
BSTR BstrFromAnsi(std::string_view text);
// A BSTR's characters as native text: the whole string, or up to its first NUL. A lone
// surrogate becomes U+FFFD.
std::string AnsiFromBstr(BSTR bstr);
std::string AnsiFromBstrToNul(BSTR bstr);
std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);
}  // namespace comlayer
