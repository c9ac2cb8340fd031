// QuickFIX's FileStore behind plain functions: its headers need an older language level
// (throw(...) clauses), so this file alone is compiled with it.
#include <quickfix/FileStore.h>
#include <quickfix/SessionID.h>

#include "quickfixPeer.h"

struct QuickFixStore {
  FIX::FileStore store;
  explicit QuickFixStore(const std::string& dir)
      : store(dir, FIX::SessionID("FIX.4.4", "SENDER", "TARGET")) {}
};

QuickFixStore* quickfixStore_open(const std::string& dir) { return new QuickFixStore(dir); }
bool quickfixStore_set(QuickFixStore* store, int seq, const std::string& message) {
  return store->store.set(seq, message);
}
void quickfixStore_close(QuickFixStore* store) { delete store; }
