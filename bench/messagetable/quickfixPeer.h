// The QuickFIX peer of the append benchmark.
#pragma once

#include <string>

struct QuickFixStore;
QuickFixStore* quickfixStore_open(const std::string& dir);
bool quickfixStore_set(QuickFixStore* store, int seq, const std::string& message);
void quickfixStore_close(QuickFixStore* store);
