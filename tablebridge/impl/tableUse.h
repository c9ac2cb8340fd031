// The tables, iterators and watchers that Java holds, and which of them still read which message
// tables. Java may close a table while a watcher, an iterator or a readMessages call still reads
// it (from another thread, or from the Java code that such a read calls back); the table then
// stays until the last of them is done, and is destroyed by the thread that finishes that last
// one. A handle closed twice is closed once: what is not (or no longer) known is left alone.
#pragma once

#include <cstdint>
#include <functional>

#include "filedb/messageTable.h"

// A table (message or session-info) handed to Java.
void tableUse_open(const void* table);
// Asks for the table's close: true when the caller destroys it now; false when it is not known
// (closed already) or still read, in which case the last reader's detach destroys it.
bool tableUse_close(const void* table);

// owner (an iterator, a watcher, one readMessages call) reads these tables from now on.
void tableUse_attach(const void* owner, messageTable* const* tables, std::int32_t count);
// owner is done: destroyOwner destroys it (only when owner is known: false otherwise), then a
// table whose close was asked for and that nothing reads any more is destroyed. The owner is
// forgotten before it is destroyed, so that a new object at its address is a new owner.
bool tableUse_detach(const void* owner, const std::function<void()>& destroyOwner);
