// The COM classes' costs, side by side with what they wrap:
// - sendMessage late-bound through IDispatch::Invoke against the direct vtable call of the
//   same member, both on a gateway that does nothing (the conversions are in both);
// - a 30-field message with nested groups taken to COM form and back against a deep copy of
//   its field group.
// Prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/RatioReporter.h"
#include "NoOpGateway.h"
#include "autoproxy/ComConversions.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

template <class I>
CComPtr<I> make(REFCLSID clsid)
{
    CComPtr<I> object;
    autoproxy::createObject(clsid, uuidof<I>(), reinterpret_cast<void**>(&object));
    return object;
}

// 30 fields: 20 in the body, two parties of four fields with a sub-party of one, and an
// allocation of one.
KOSFieldGroup order()
{
    KOSFieldGroup body("D");
    for (int tag = 1; tag < 20; ++tag) {
        if (tag % 3 == 0)
            body.setFieldValue(100 + tag, 1.25 * tag);
        else if (tag % 3 == 1)
            body.setFieldValue(100 + tag, tag);
        else
            body.setFieldValue(100 + tag, "text-" + std::to_string(tag));
    }
    for (int p = 0; p < 2; ++p) {
        counted_ptr<KOSFieldGroup> party(new KOSFieldGroup(453));
        party->setFieldValue(448, "party-" + std::to_string(p));
        party->setFieldValue(447, 'D');
        party->setFieldValue(452, 3 + p);
        counted_ptr<KOSFieldGroup> sub(new KOSFieldGroup(802));
        sub->setFieldValue(523, std::string("desk"));
        party->addGroup(sub);
        body.addGroup(party);
    }
    counted_ptr<KOSFieldGroup> alloc(new KOSFieldGroup(78));
    alloc->setFieldValue(79, std::string("acct"));
    body.addGroup(alloc);
    return body;
}

// The server registered (its type library drives Invoke) and the engine started on the no-op
// gateway, for the life of the program.
struct Session {
    Session()
    {
        comlayer::RegistryUseMemory();
        DllRegisterServer();
        CoInitialize(nullptr);
        KOSEngineProxy::initialize(
            counted_ptr<IKOSEngineConfigProvider>(new noop_gateway::Provider),
            counted_ptr<IKOSGatewayFactory>(new noop_gateway::Factory(false)));
        proxy = make<IKOSComEngineProxy>(CLSID_KOSComEngineProxy);
        ticket = make<IKOSComUserTicket>(CLSID_KOSComUserTicket);
        ticket->put_userId(CComBSTR(std::string_view("bench")));
        message = make<IKOSComMessage>(CLSID_KOSComMessage);
        CComPtr<IKOSComFieldGroup> body = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
        autoproxy::toComFieldGroup(KOSFieldGroup("D"), body);
        message->put_fieldGroup(body);
    }

    CComPtr<IKOSComEngineProxy> proxy;
    CComPtr<IKOSComUserTicket> ticket;
    CComPtr<IKOSComMessage> message;
    CComBSTR connection{std::string_view("A")};
};

Session& session()
{
    static Session s;
    return s;
}

void VtableSendMessage(benchmark::State& state)
{
    Session& s = session();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.proxy->sendMessage(s.ticket, &s.connection.m_str, s.message));
}
BENCHMARK(VtableSendMessage);

void InvokeSendMessage(benchmark::State& state)
{
    Session& s = session();
    constexpr DISPID kSendMessage = 10;
    // Script order ticket, connection, message; DISPPARAMS holds them reversed.
    CComVariant arguments[3] = {CComVariant(static_cast<IDispatch*>(s.message.p)), CComVariant(),
                                CComVariant(static_cast<IDispatch*>(s.ticket.p))};
    arguments[1].vt = VT_BSTR;
    arguments[1].bstrVal = s.connection.Copy();
    DISPPARAMS params{arguments, nullptr, 3, 0};
    for (auto _ : state) {
        CComVariant result;
        benchmark::DoNotOptimize(s.proxy->Invoke(kSendMessage, IID_NULL, 0, DISPATCH_METHOD,
                                                 &params, &result, nullptr, nullptr));
    }
}
BENCHMARK(InvokeSendMessage);

void DeepCopyFieldGroup(benchmark::State& state)
{
    const KOSFieldGroup body = order();
    for (auto _ : state) {
        KOSFieldGroup copy(body);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(DeepCopyFieldGroup);

void ComRoundTripFieldGroup(benchmark::State& state)
{
    const KOSFieldGroup body = order();
    for (auto _ : state) {
        CComPtr<IKOSComFieldGroup> com = make<IKOSComFieldGroup>(CLSID_KOSComFieldGroup);
        autoproxy::toComFieldGroup(body, com);
        KOSFieldGroup back(0);
        autoproxy::toKOSFieldGroup(com, back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(ComRoundTripFieldGroup);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime ratios:\n");
    reporter.printRatio("Invoke of sendMessage / direct vtable call", "InvokeSendMessage",
                        "VtableSendMessage");
    reporter.printRatio("field group to COM form and back / deep copy", "ComRoundTripFieldGroup",
                        "DeepCopyFieldGroup");
    KOSEngineProxy::uninitialize();
    return 0;
}
