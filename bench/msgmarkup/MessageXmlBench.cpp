// Message XML conversion against QuickFIX's Message::toXML, which writes but cannot read XML.
// Prints the time ratios after the runs.

#include "bench/RatioReporter.h"
#include "BenchMessage.h"

#include "infra/ValuePresentation.h"
#include "msgmarkup/KOSXMLUtilityFunctions.h"

#ifdef KOS_BENCH_QUICKFIX
#include "QuickfixXmlPeer.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Fills the body from the shared tables, the 17 top fields first, then one KOSFieldGroup for each
// repetition: five in all, three made with tag 453 and two with tag 78. The body itself is made
// with 0.
counted_ptr<KOSMessage> benchMessage() {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(0));
    for (const BenchField& f : kBenchTopFields) {
        body->setFieldValue(f.tag, std::string(f.text));
    }
    for (const BenchRepeatingGroup& g : kBenchGroups) {
        for (int r = 0; r < g.repetitions; ++r) {
            counted_ptr<KOSFieldGroup> group(new KOSFieldGroup(g.tag));
            for (int i = 0; i < g.fieldCount; ++i) {
                // The repetition number goes on the end of every text, not only the first: in
                // repetition 2, PARTY- becomes PARTY-2, D becomes D2 and 1 becomes 12. The
                // QuickFIX side does the same, so both convert equal values.
                group->setFieldValue(g.fields[i].tag, g.fields[i].text + std::to_string(r));
            }
            body->addGroup(group);
        }
    }
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

// Both KOSMessage benchmarks call this before their loops, and the library may enter a benchmark
// function several times while it settles the iteration count, so the presentation is installed
// only when none is there yet.
void setUp() {
    if (!ValuePresentation::isInitialized()) {
        ValuePresentation::initialize(new ValueDefaultPresentation());
    }
    KOSXMLUtilityFunctions::initialize();
}

void BM_messageToXmlString(benchmark::State& state) {
    setUp();
    const counted_ptr<KOSMessage> message = benchMessage();
    std::string text;
    for (auto _ : state) {
        KOSXMLUtilityFunctions::messageToXmlString(message, text);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_messageToXmlString);

// The input is written once, before the timed loop, so reading is measured on the writer's own
// output. The counted_ptr goes out of scope in each pass, so letting go of the message is timed
// too.
void BM_xmlstringToMessage(benchmark::State& state) {
    setUp();
    std::string text;
    KOSXMLUtilityFunctions::messageToXmlString(benchMessage(), text);
    for (auto _ : state) {
        counted_ptr<KOSMessage> message = KOSXMLUtilityFunctions::xmlstringToMessage(text);
        benchmark::DoNotOptimize(message.get());
    }
}
BENCHMARK(BM_xmlstringToMessage);

#ifdef KOS_BENCH_QUICKFIX
void BM_quickfixToXML(benchmark::State& state) {
    QuickfixXmlPeer* peer = quickfixPeerCreate();
    for (auto _ : state) {
        benchmark::DoNotOptimize(quickfixPeerToXml(peer));
    }
    quickfixPeerDestroy(peer);
}
BENCHMARK(BM_quickfixToXML);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
#ifdef KOS_BENCH_QUICKFIX
    std::printf("\nTime ratios (ours / QuickFIX Message::toXML; writing aims at 2x or less):\n");
    // Results are looked up by the names BENCHMARK registers, so renaming a benchmark function
    // means changing its string here.
    reporter.printRatio("messageToXmlString / toXML", "BM_messageToXmlString", "BM_quickfixToXML");
    reporter.printRatio("xmlstringToMessage / toXML", "BM_xmlstringToMessage", "BM_quickfixToXML");
#else
    std::printf("\nQuickFIX not found: no ratios.\n");
#endif
    return 0;
}
