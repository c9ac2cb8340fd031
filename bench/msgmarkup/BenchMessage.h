#pragma once

// The benchmark message, shared by both sides: 30 fields, 17 at the top and 13 in two
// repeating groups (three parties of three fields, two allocations of two).

#include <string>

struct BenchField {
    int tag;
    const char* text;
};

struct BenchRepeatingGroup {
    int tag;
    int repetitions;
    // The first field is the group's delimiter; each text gets the repetition's number appended.
    const BenchField* fields;
    int fieldCount;
};

const BenchField kBenchTopFields[] = {
    {8, "FIX.4.4"},   {35, "D"},          {49, "SENDER"},  {56, "TARGET"},
    {34, "1024"},     {52, "20240131-23:59:58"},          {11, "ORDER-000123"},
    {21, "1"},        {55, "IBM"},        {54, "1"},       {60, "20240131-23:59:58"},
    {38, "1500"},     {40, "2"},          {44, "101.25"},  {59, "0"},
    {1, "ACCOUNT-7"}, {58, "benchmark order with a longer free text & markup <x>"},
};

const BenchField kBenchPartyFields[] = {{448, "PARTY-"}, {447, "D"}, {452, "1"}};
const BenchField kBenchAllocFields[] = {{79, "ALLOC-"}, {80, "750"}};

const BenchRepeatingGroup kBenchGroups[] = {
    {453, 3, kBenchPartyFields, 3},
    {78, 2, kBenchAllocFields, 2},
};
