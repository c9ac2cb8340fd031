// Text comparisons shared by the filter's setters (sorting value sets) and its record test
// (searching them). Not part of the library's interface.
#pragma once

#include <cstdint>

#include "filedb/mtFilter.h"

// strcmp, or with ignoreCase a comparison of the ASCII-lowercased bytes (_stricmp's rule,
// independent of the locale). Bytes compare as unsigned.
int mtFilterText_compare(const char* a, const char* b, bool ignoreCase);

// The same between a stored field (its bytes up to the first NUL or `length`, whichever
// comes first: a raw record need not carry a NUL) and a NUL-terminated value.
int mtFilterText_compareField(const char* field, std::uint32_t length, const char* value,
                              bool ignoreCase);

// Sorts a value set ascending by mtFilterText_compare; unfilled (NULL) slots go last.
void mtFilterText_sort(char** values, std::uint32_t count, bool ignoreCase);

// Sorts excluded-MsgType slots (5 characters, not NUL-terminated when full, then the filled
// byte) ascending by strncmp; unfilled slots go last.
void mtFilterText_sortMsgTypes(char (*slots)[MT_MSG_TYPE_SLOT_SIZE], std::uint32_t count);
