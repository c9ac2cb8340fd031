// Builds an order of 9 fields and a repeating group of 3 parties of 2 fields each, then
// walks it with IKOSFieldGroupWalker. QuickFixMessageBench.cpp does the same with
// QuickFIX's FIX::Message; compare_quickfix prints both and their ratio.

#include <benchmark/benchmark.h>

#include <string>

#include "fixapi/KOSFieldGroup.h"
#include "fixapi/KOSMessage.h"

namespace {

// Reads every field's tag and text, as the peer reads every field's tag and string. Numbers
// are held here as numbers, with an empty text; the peer turned its numbers into text when the
// message was built, which BuildAndWalk counts on both sides.
class SummingWalker : public IKOSFieldGroupWalker {
public:
    long sum = 0;

protected:
    void fieldGroupStartMet(const KOSFieldGroup& group) override { sum += group.getGroupTag(); }
    void fieldMet(const KOSField& field, const KOSFieldGroup&) override {
        sum += field.getTag() + static_cast<long>(field.getValue().getStringValue().size());
    }
    void fieldGroupEndMet(const KOSFieldGroup&) override { ++sum; }
};

counted_ptr<KOSMessage> buildOrder() {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(KOS::MSGTYPE_NEW_ORDER_SINGLE, "FIX.4.2"));
    body->setFieldValue(49, "SENDER");
    body->setFieldValue(56, "TARGET");
    body->setFieldValue(11, "ORDER-1");
    body->setFieldValue(55, "ABC");
    body->setFieldValue(54, '1');
    body->setFieldValue(38, 100);
    body->setFieldValue(44, 101.25);
    for (int party = 0; party < 3; ++party) {
        counted_ptr<KOSFieldGroup> entry(new KOSFieldGroup(453));
        entry->setFieldValue(448, "PARTY");
        entry->setFieldValue(452, party + 1);
        body->addGroup(entry);
    }
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

void BuildAndWalk(benchmark::State& state) {
    for (auto _ : state) {
        counted_ptr<KOSMessage> message = buildOrder();
        SummingWalker walker;
        walker.walkThrough(*message->getFieldGroup());
        benchmark::DoNotOptimize(walker.sum);
    }
}
BENCHMARK(BuildAndWalk);

// The walk alone, as the peer walks a message it holds: the body is taken from the message
// once, not per walk (getFieldGroup hands out a counted pointer, two atomic count changes).
void Walk(benchmark::State& state) {
    counted_ptr<KOSMessage> message = buildOrder();
    const counted_ptr<KOSFieldGroup> body = message->getFieldGroup();
    for (auto _ : state) {
        SummingWalker walker;
        walker.walkThrough(*body);
        benchmark::DoNotOptimize(walker.sum);
    }
}
BENCHMARK(Walk);

}  // namespace

BENCHMARK_MAIN();
