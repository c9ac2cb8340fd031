// The peer of MessageBench.cpp: the same order built as a QuickFIX FIX::Message and walked
// through its field maps. QuickFIX's headers need C++14, so this is a program of its own.

#include <benchmark/benchmark.h>

#include <quickfix/Group.h>
#include <quickfix/Message.h>

namespace {

// Goes depth first, entries of repeating groups before the map's own fields. The sum makes the
// walk read each tag and value: the first party entry gives 453 + (448 + 5) + (452 + 1) + 1 =
// 1360.
long walk(const FIX::FieldMap& map, int groupTag) {
    long sum = groupTag;
    for (auto group = map.g_begin(); group != map.g_end(); ++group) {
        for (const FIX::FieldMap* entry : group->second) sum += walk(*entry, group->first);
    }
    for (auto field = map.begin(); field != map.end(); ++field) {
        sum += field->getTag() + static_cast<long>(field->getString().size());
    }
    return sum + 1;
}

// Tags 8, 35, 49 and 56 go into the message's own map, not its separate header, so walk meets them
// too.
void buildOrder(FIX::Message& message) {
    message.setField(FIX::StringField(8, "FIX.4.2"));
    message.setField(FIX::StringField(35, "D"));
    message.setField(FIX::StringField(49, "SENDER"));
    message.setField(FIX::StringField(56, "TARGET"));
    message.setField(FIX::StringField(11, "ORDER-1"));
    message.setField(FIX::StringField(55, "ABC"));
    message.setField(FIX::CharField(54, '1'));
    message.setField(FIX::IntField(38, 100));
    message.setField(FIX::DoubleField(44, 101.25));
    for (int party = 0; party < 3; ++party) {
        // 453 is the group's count tag and 448 the field that starts each entry. addGroup copies
        // the entry, so this local can end with each round.
        FIX::Group entry(453, 448);
        entry.setField(FIX::StringField(448, "PARTY"));
        entry.setField(FIX::IntField(452, party + 1));
        message.addGroup(entry);
    }
}

void BuildAndWalk(benchmark::State& state) {
    for (auto _ : state) {
        FIX::Message message;
        buildOrder(message);
        benchmark::DoNotOptimize(walk(message, 0));
    }
}
BENCHMARK(BuildAndWalk);

// Building once outside the loop leaves only the reading in the time.
void Walk(benchmark::State& state) {
    FIX::Message message;
    buildOrder(message);
    for (auto _ : state) benchmark::DoNotOptimize(walk(message, 0));
}
BENCHMARK(Walk);

}  // namespace

BENCHMARK_MAIN();
