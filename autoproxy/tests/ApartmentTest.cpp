// Several client apartments at once: each starts the engine through its own engine proxy
// object while the others ask whether it is started, and each reads the system ticket. The
// module's state lock makes one of them start the engine and all of them share one ticket.
#include "EngineFixture.h"

#include "platform/com/runtime.h"

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

namespace autoproxy_test {
namespace {

using ATL::CComBSTR;
using ATL::CComPtr;

using ClientApartments = EngineFixture;

constexpr int kApartments = 4;

// Runs body in kApartments threads, each in a single-threaded apartment of its own, released
// together.
template <class Body>
void inApartments(Body body)
{
    std::latch ready(kApartments);
    std::vector<std::thread> threads;
    for (int i = 0; i < kApartments; ++i) {
        threads.emplace_back([&, i] {
            ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
            ready.arrive_and_wait();
            body(i);
            CoUninitialize();
        });
    }
    for (std::thread& t : threads)
        t.join();
}

TEST_F(ClientApartments, ApartmentsStartTheEngineOnce)
{
    std::vector<LONG> started(kApartments, -1);
    inApartments([&](int i) {
        CComPtr<IKOSComEngineProxy> own = make<IKOSComEngineProxy>(CLSID_KOSComEngineProxy);
        EXPECT_EQ(own->put_engineIOR(CComBSTR(std::string_view("java:shared"))), S_OK);
        LONG before = -1;
        EXPECT_EQ(own->get_isInitialized(&before), S_OK);
        EXPECT_EQ(own->initialize(), S_OK);
        EXPECT_EQ(own->get_isInitialized(&started[static_cast<std::size_t>(i)]), S_OK);
    });
    EXPECT_EQ(std::count(started.begin(), started.end(), 1), kApartments);
    const std::vector<std::string> calls = GatewayProbe::takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "address java shared"), 1);
}

TEST_F(ClientApartments, ApartmentsShareOneSystemTicket)
{
    std::vector<IKOSComUserTicket*> seen(kApartments, nullptr);
    inApartments([&](int i) {
        CComPtr<IKOSComUserTicket> own = make<IKOSComUserTicket>(CLSID_KOSComUserTicket);
        CComPtr<IKOSComUserTicket> system;
        EXPECT_EQ(own->get_systemTicket(&system), S_OK);
        seen[static_cast<std::size_t>(i)] = system;
    });
    ASSERT_NE(seen.front(), nullptr);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), kApartments);
    EXPECT_EQ(ticket->put_systemTicket(nullptr), S_OK);
}

}  // namespace
}  // namespace autoproxy_test
