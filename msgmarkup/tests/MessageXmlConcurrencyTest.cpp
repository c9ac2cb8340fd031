/*
 * Checks that messages converted to XML and back by several threads at once give the same text as
 * a conversion on one thread. The value presentation is installed before any thread starts. Each
 * thread writes a message, reads the text, writes it again and leaves its result in its own slot
 * for the main thread to compare after the joins.
 */
#include "msgmarkup/KOSXMLUtilityFunctions.h"

#include "infra/ValuePresentation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Only fields 11 and 44 depend on the variant: variant 1 gives "order-1" and 101.25.
counted_ptr<KOSMessage> sampleMessage(int variant) {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(std::string("D"), std::string("FIX.4.4")));
    body->setFieldValue(11, "order-" + std::to_string(variant));
    body->setFieldValue(44, 100.25 + variant);
    body->setFieldValue(58, std::string("a&b<c>\"d\"\r\n"));
    for (int i = 0; i < 3; ++i) {
        counted_ptr<KOSFieldGroup> party(new KOSFieldGroup(453));
        party->setFieldValue(448, "party-" + std::to_string(i));
        party->setFieldValue(452, i);
        body->addGroup(party);
    }
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

// Eight threads start the converter together and then convert at once, each its own messages.
TEST(MessageXmlConcurrencyTest, ThreadsConvertingAtOnceGetIdenticalResults) {
    if (!ValuePresentation::isInitialized()) {
        ValuePresentation::initialize(new ValueDefaultPresentation());
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;

    // Sized before the threads start, so each writes its own element without a lock and nothing
    // reallocates.
    std::vector<std::string> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            std::string first;
            for (int round = 0; round < kRounds; ++round) {
                std::string text;
                KOSXMLUtilityFunctions::messageToXmlString(sampleMessage(t % 2), text);
                std::string again;
                KOSXMLUtilityFunctions::messageToXmlString(
                    KOSXMLUtilityFunctions::xmlstringToMessage(text), again);
                if (round == 0) {
                    first = text;
                }
                if (text != first || again != first) {
                    mismatches[t] = text + "\n---\n" + again;
                    return;
                }
            }
            mismatches[t] = first;  // compared across threads below
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // The reference texts are made after the joins, so this test converts nothing before its
    // threads do.
    std::string expected[2];
    KOSXMLUtilityFunctions::messageToXmlString(sampleMessage(0), expected[0]);
    KOSXMLUtilityFunctions::messageToXmlString(sampleMessage(1), expected[1]);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], expected[t % 2]) << "thread " << t;
    }
}

}  // namespace
