#include "tablebridge/impl/tableUse.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct tableState {
  std::int32_t readers = 0;
  bool closeAsked = false;
};

struct {
  std::mutex lock;
  std::unordered_map<const void*, std::vector<messageTable*>> owners;
  std::unordered_map<messageTable*, tableState> tables;
} uses;

}  // namespace

void tableUse_attach(const void* owner, messageTable* const* tables, std::int32_t count) {
  std::lock_guard<std::mutex> hold(uses.lock);
  std::vector<messageTable*>& read = uses.owners[owner];
  for (std::int32_t i = 0; i < count; ++i) {
    read.push_back(tables[i]);
    ++uses.tables[tables[i]].readers;
  }
}

void tableUse_detach(const void* owner, const std::function<void()>& destroyOwner) {
  std::vector<messageTable*> closing;
  {
    std::lock_guard<std::mutex> hold(uses.lock);
    auto found = uses.owners.find(owner);
    if (found != uses.owners.end()) {
      for (messageTable* table : found->second) {
        auto state = uses.tables.find(table);
        if (--state->second.readers > 0) continue;
        if (state->second.closeAsked) closing.push_back(table);
        uses.tables.erase(state);
      }
      uses.owners.erase(found);
    }
  }
  destroyOwner();
  for (messageTable* table : closing) mt_destroy(table);
}

bool tableUse_close(messageTable* table) {
  std::lock_guard<std::mutex> hold(uses.lock);
  auto state = uses.tables.find(table);
  if (state == uses.tables.end()) return true;
  state->second.closeAsked = true;
  return false;
}
