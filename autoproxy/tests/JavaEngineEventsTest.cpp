// The whole road of an event: the Java engine stand-in fires from its own Java threads, the
// Java gateway hands each event to the event supplier's listener on that thread, and the
// supplier fires it into the apartment of a script-style client, which made everything by
// ProgID, connected its handler as a script host does and reads each event late-bound.
#include "EngineFixture.h"
#include "GatewayTestSupport.h"
#include "LateBinding.h"
#include "SupplierSupport.h"

#include "platform/com/runtime.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace autoproxy_test {
namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

using JavaEngineEvents = EngineFixture;

CComVariant ansiText(const std::string& s)
{
    return CComVariant(CComBSTR(std::string_view(s)));
}

TEST_F(JavaEngineEvents, EventsFromJavaThreadsReachAScriptHandler)
{
    CComPtr<IDispatch> engine = create(u"Autoproxy.KOSComEngineProxy");
    put(engine, u"engineIOR", ansiText(gatewaytest::engineUrl()));
    call(engine, u"initialize");
    CComPtr<IDispatch> user = create(u"Autoproxy.KOSComUserTicket");
    put(user, u"userId", text(u"script"));
    put(user, u"sessionId", text(u"s9"));
    CComPtr<IDispatch> supplier = create(u"Autoproxy.KOSComEventSupplier");

    // A script host finds the handler's interface as the class's default source.
    CComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(supplier->QueryInterface(IID_IProvideClassInfo2,
                                       reinterpret_cast<void**>(&classInfo)),
              S_OK);
    IID source{};
    ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(supplier->QueryInterface(IID_IConnectionPointContainer,
                                       reinterpret_cast<void**>(&container)),
              S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(source, &point), S_OK);
    auto* handler = new EventSink;
    CComPtr<IDispatch> keep(handler);
    handler->Release();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(handler, &cookie), S_OK);

    call(supplier, u"subscribe", {object(user), text(u"EVCOM"), typed(VT_I4, 1), typed(VT_I4, 1)});

    constexpr int kThreads = 3;
    constexpr int kEvents = 9;  // per thread: 3 application, 3 administrative, 3 state events
    std::atomic<bool> fired{false};
    int failedThreads = -1;
    std::thread firing([&] {
        failedThreads = gatewaytest::control::fireEvents("EVCOM", kThreads, kEvents);
        fired = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return fired.load(); }));
    firing.join();
    EXPECT_EQ(failedThreads, 0);

    std::set<std::string> expected, texts;
    std::map<LONG, int> types;
    for (int t = 0; t < kThreads; ++t) {
        for (int e = 0; e < kEvents; ++e) {
            if (e % 3 == 2)
                continue;
            std::string name = "t";  // built piecewise: g++ 12 warns falsely on a + chain
            name += std::to_string(t);
            name += 'e';
            name += std::to_string(e);
            expected.insert(name);
        }
    }
    for (const EventSink::Received& r : handler->received()) {
        EXPECT_EQ(r.connectionName, "EVCOM");
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        const int event = std::stoi(r.text.substr(r.text.find('e') + 1));
        EXPECT_EQ(r.type, event % 3 == 0 ? 2 : 1) << r.text;
        texts.insert(r.text);
        ++types[r.type];
    }
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(types, (std::map<LONG, int>{{1, 9}, {2, 9}}));

    call(supplier, u"unsubscribe",
         {object(user), text(u"EVCOM"), typed(VT_I4, 1), typed(VT_I4, 1)});
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    call(engine, u"uninitialize");
}

}  // namespace
}  // namespace autoproxy_test
