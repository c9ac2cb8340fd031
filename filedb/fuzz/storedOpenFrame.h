// For the fuzz targets: whether the index block of a message table file names an open frame
// that lies within the file and is open there (its prefix reads 0, or the file ends before
// one). Where it does not (the file was cut, or the block is damaged), a backward walk starts
// from the last frame that the prefixes lead to, or from a closed frame, and cannot reach the
// frames that a forward walk still finds behind it: the targets hold forward and backward
// walks to the same records only where it does.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline bool storedOpenFrameWithin(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 19) return false;
  const bool reversed = b[10] == 2;  // a big-endian file (offset 10: 1 little-endian, 2 big-endian)
  auto number = [&](std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b[at + (reversed ? n - 1 - i : i)]} << (8 * i);
    return v;
  };
  const std::uint64_t header = number(15, 4);
  if (header < 88 || header > b.size()) return false;
  std::int64_t open = static_cast<std::int64_t>(number(header - 80, 8));
  if (open == 0) open = static_cast<std::int64_t>(header);
  if (open < static_cast<std::int64_t>(header) || open > static_cast<std::int64_t>(b.size())) return false;
  return static_cast<std::size_t>(open) + 8 > b.size() || number(static_cast<std::size_t>(open), 8) == 0;
}
