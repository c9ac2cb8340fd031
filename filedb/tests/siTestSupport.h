// Session-info test helpers: a table at a path with a tag list, owned by a unique_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filedb/sessionInfoTable.h"
#include "testSupport.h"

namespace fdbtest {

struct SiTableDeleter {
  void operator()(siTable* table) const { si_destroy(table); }
};
using SiTable = std::unique_ptr<siTable, SiTableDeleter>;

// A session-info table for the file at path, configured with these tags (more than 32 are
// kept as a count the table must refuse).
inline siTable* createSessionInfoTable(const std::string& path, const std::vector<std::uint32_t>& tags) {
  KOSFdbTableConfig* config = tableConfigForPath(path);
  if (!config) return nullptr;
  siParams params{};
  params.tagCount = static_cast<std::uint32_t>(tags.size());
  for (std::size_t i = 0; i < tags.size() && i < kMaxSessionInfoTags; ++i) params.tags[i] = tags[i];
  tableConfig_setParams(config, nullptr, &params);
  return si_create(config);
}

}  // namespace fdbtest
