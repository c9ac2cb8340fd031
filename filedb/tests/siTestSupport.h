// Session-info test helpers: a table at a path with a tag list, owned by a unique_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filedb/sessionInfoTable.h"

namespace fdbtest {

struct SiTableDeleter {
  void operator()(siTable* table) const { si_destroy(table); }
};
using SiTable = std::unique_ptr<siTable, SiTableDeleter>;

// A session-info table for the file at path, configured with these tags (more than 32 are
// kept as a count the table must refuse).
inline siTable* createSessionInfoTable(const std::string& path, const std::vector<std::uint32_t>& tags) {
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  KOSFdbTableConfig* config = tableConfig_create(name.c_str(), 1);
  if (!config) return nullptr;
  tableConfig_setRoot(config, 0, dir.c_str());
  siParams params{};
  params.tagCount = static_cast<std::uint32_t>(tags.size());
  for (std::size_t i = 0; i < tags.size() && i < kMaxSessionInfoTags; ++i) params.tags[i] = tags[i];
  tableConfig_setParams(config, nullptr, &params);
  return si_create(config);
}

}  // namespace fdbtest
