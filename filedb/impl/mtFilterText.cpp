/*
 * Orders texts byte by byte, optionally with ASCII letters folded to lower case, and sorts the
 * filter's sets in that order. The sort and the field comparison share one folding rule, so a set
 * sorted under one ignoreCase setting can be searched with the same setting. Nothing here
 * allocates; the sorts only rearrange slots.
 */
#include "mtFilterText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

inline unsigned char fold(unsigned char c, bool ignoreCase) {
  return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

int mtFilterText_compare(const char* a, const char* b, bool ignoreCase) {
  for (;; ++a, ++b) {
    const unsigned char x = fold(static_cast<unsigned char>(*a), ignoreCase);
    const unsigned char y = fold(static_cast<unsigned char>(*b), ignoreCase);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int mtFilterText_compareField(const char* field, std::uint32_t length, const char* value,
                              bool ignoreCase) {
  for (std::uint32_t i = 0;; ++i, ++value) {
    // The field's end reads as its NUL.
    const unsigned char x =
        i < length ? fold(static_cast<unsigned char>(field[i]), ignoreCase) : 0;
    const unsigned char y = fold(static_cast<unsigned char>(*value), ignoreCase);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

void mtFilterText_sort(char** values, std::uint32_t count, bool ignoreCase) {
  std::sort(values, values + count, [ignoreCase](const char* a, const char* b) {
    // Two NULLs compare as equal, which keeps this a strict ordering as std::sort requires.
    if (!a || !b) return a && !b;
    return mtFilterText_compare(a, b, ignoreCase) < 0;
  });
}

void mtFilterText_sortMsgTypes(char (*slots)[MT_MSG_TYPE_SLOT_SIZE], std::uint32_t count) {
  if (count < 2) return;
  // The slots are plain arrays, which cannot be assigned as std::sort would need; qsort moves them
  // as raw bytes.
  std::qsort(slots, count, MT_MSG_TYPE_SLOT_SIZE, [](const void* a, const void* b) {
    const auto* x = static_cast<const char*>(a);
    const auto* y = static_cast<const char*>(b);
    const char xFilled = x[MT_MSG_TYPE_LENGTH];
    const char yFilled = y[MT_MSG_TYPE_LENGTH];
    if (xFilled != yFilled) return xFilled ? -1 : 1;
    return std::strncmp(x, y, MT_MSG_TYPE_LENGTH);
  });
}
