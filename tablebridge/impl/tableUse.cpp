/*
 * Counts readers per table under one mutex, so that either the close or the last detach destroys a
 * table, not both. Attach records the owner's list and raises the counts; detach walks that list
 * to lower them. Destruction runs after the lock is released.
 */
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
  std::unordered_map<const void*, tableState> tables;
  std::unordered_map<const void*, std::vector<messageTable*>> owners;
} uses;

}  // namespace

void tableUse_open(const void* table) {
  std::lock_guard<std::mutex> hold(uses.lock);
  uses.tables[table] = tableState{};
}

bool tableUse_close(const void* table) {
  std::lock_guard<std::mutex> hold(uses.lock);
  auto state = uses.tables.find(table);
  if (state == uses.tables.end() || state->second.closeAsked) return false;
  if (state->second.readers > 0) {
    state->second.closeAsked = true;
    return false;
  }
  uses.tables.erase(state);
  return true;
}

void tableUse_attach(const void* owner, messageTable* const* tables, std::int32_t count) {
  std::lock_guard<std::mutex> hold(uses.lock);
  std::vector<messageTable*>& read = uses.owners[owner];
  for (std::int32_t i = 0; i < count; ++i) {
    read.push_back(tables[i]);
    // A table listed twice counts twice; detach lowers it twice, as the list keeps both entries.
    ++uses.tables[tables[i]].readers;
  }
}

bool tableUse_detach(const void* owner, const std::function<void()>& destroyOwner) {
  std::vector<messageTable*> closing;
  {
    std::lock_guard<std::mutex> hold(uses.lock);
    auto found = uses.owners.find(owner);
    if (found == uses.owners.end()) return false;
    for (messageTable* table : found->second) {
      auto state = uses.tables.find(table);
      // With a close asked for and two readers, the first detach leaves 1 and skips; the second
      // reaches 0 and takes the table.
      if (--state->second.readers > 0 || !state->second.closeAsked) continue;
      closing.push_back(table);
      uses.tables.erase(state);
    }
    uses.owners.erase(found);
  }
  // Unlocked, since a callback re-entering these functions would deadlock on the non-recursive
  // mutex; the owner goes before the tables it reads.
  destroyOwner();
  for (messageTable* table : closing) mt_destroy(table);
  return true;
}
