// The module's entry points and what every class of the object map answers.
#include "autoproxy/AutoproxyClasses.h"
#include "ServerFixture.h"

namespace autoproxy_test {
namespace {

using ATL::CComPtr;
using autoproxy::ClassEntry;
using autoproxy::kClasses;

using ModuleTest = ServerTest;

// Exercises the server at its entry points and then checks what the created objects answer. Tests
// of factories, lifetime and aggregation go through this helper straight to getClassObject; those
// that create objects by ProgID or CoCreateInstance register the server first. Several tests loop
// over kClasses, so a class added there is covered without further work.
CComPtr<IClassFactory> factoryOf(const Server& server, REFCLSID clsid)
{
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(server.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
}

TEST_F(ModuleTest, UnknownClassIsNotAvailable)
{
    const CLSID unknown = MakeGuid("00000000-1111-2222-3333-444444444444");
    // Starts as a non-null value, so the null check below proves that the server clears the
    // pointer on failure.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(server.getClassObject(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // An interface id is no class id, even for an interface that one of the classes implements.
    EXPECT_EQ(server.getClassObject(IKOSComValue::kIid, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ModuleTest, ClassFactoriesAreCachedPerClass)
{
    for (const ClassEntry& entry : kClasses) {
        CComPtr<IClassFactory> first = factoryOf(server, entry.clsid);
        CComPtr<IClassFactory> second = factoryOf(server, entry.clsid);
        // Both references are held at this point, so equal addresses mean one shared factory and
        // not a freed address used again.
        EXPECT_EQ(first.p, second.p) << entry.coclass;
    }
    EXPECT_NE(factoryOf(server, CLSID_KOSComValue).p, factoryOf(server, CLSID_KOSComField).p);
}

TEST_F(ModuleTest, CanUnloadOnlyWithoutObjectsAndServerLocks)
{
    EXPECT_EQ(server.canUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory = factoryOf(server, CLSID_KOSComMessage);
    EXPECT_EQ(server.canUnloadNow(), S_OK);  // a class factory alone keeps nothing alive

    CComPtr<IKOSComMessage> a, b;
    ASSERT_EQ(factory->CreateInstance(nullptr, IKOSComMessage::kIid, reinterpret_cast<void**>(&a)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IKOSComMessage::kIid, reinterpret_cast<void**>(&b)),
              S_OK);
    // Two objects are alive. Releasing the first must change nothing, which shows that objects are
    // counted and not merely flagged.
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    a.Release();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    b.Release();
    EXPECT_EQ(server.canUnloadNow(), S_OK);

    // Unlike the factory reference, a server lock does block unloading, with no object alive. Each
    // TRUE needs its FALSE.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, EveryClassIsCreatableByProgIdAndAnswersItsInterfaces)
{
    ASSERT_EQ(server.registerServer(), S_OK);
    for (const ClassEntry& entry : kClasses) {
        SCOPED_TRACE(std::string(entry.coclass));
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(comlayer::Utf16FromUtf8(entry.progId()).c_str(), &clsid), S_OK);
        CComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)), S_OK);

        CComPtr<IUnknown> dual;
        CComPtr<IDispatch> dispatch;
        CComPtr<ISupportErrorInfo> errorInfo;
        ASSERT_EQ(object->QueryInterface(entry.dualInterfaceId, reinterpret_cast<void**>(&dual)), S_OK);
        ASSERT_EQ(object.QueryInterface(&dispatch), S_OK);
        // Both pointers come from queries for other interfaces than IUnknown, so the equality
        // compares interface pointers and not the object's identity.
        EXPECT_EQ(static_cast<IUnknown*>(dispatch.p), dual.p);  // IDispatch is the dual interface
        ASSERT_EQ(object.QueryInterface(&errorInfo), S_OK);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(entry.dualInterfaceId), S_OK);
        // Rich errors are announced for the dual interface only. IDispatch is refused although it
        // is the same pointer.
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);

        CComPtr<IProvideClassInfo2> classInfo;
        const HRESULT hasClassInfo = object.QueryInterface(&classInfo);
        // The two abilities are separate: class information belongs to the controls, connection
        // points to the classes that fire events.
        EXPECT_EQ(SUCCEEDED(hasClassInfo), entry.isControl());
        CComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(SUCCEEDED(object.QueryInterface(&container)), entry.firesEvents);
        if (classInfo) {
            GUID source{};
            const HRESULT hr = classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source);
            EXPECT_EQ(SUCCEEDED(hr), entry.firesEvents);
            // For a control without events the call must fail and the id must be GUID_NULL.
            EXPECT_EQ(source, entry.firesEvents ? DIID__IKOSComEventSupplierEvents : GUID_NULL);
        }
    }
}

TEST_F(ModuleTest, SuppliersOfferThePropertyAndEventPointsInOrder)
{
    ASSERT_EQ(server.registerServer(), S_OK);
    for (REFCLSID clsid : {CLSID_KOSComEventSupplier, CLSID_KOSComGuaranteedEventSupplier}) {
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(CoCreateInstance(clsid, &container), S_OK);

        CComPtr<IEnumConnectionPoints> points;
        ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
        IConnectionPoint* found[3] = {};
        ULONG fetched = 0;
        // Asking for three when two exist gives S_FALSE, which also proves that there is no third
        // point.
        EXPECT_EQ(points->Next(3, found, &fetched), S_FALSE);
        // Stops the test before found is dereferenced with fewer than two entries.
        ASSERT_EQ(fetched, 2u);
        IID iid{};
        found[0]->GetConnectionInterface(&iid);
        EXPECT_EQ(iid, IID_IPropertyNotifySink);
        found[1]->GetConnectionInterface(&iid);
        EXPECT_EQ(iid, DIID__IKOSComEventSupplierEvents);
        // Next returned counted references in a raw array, so they are released by hand.
        found[0]->Release();
        found[1]->Release();

        CComPtr<IConnectionPoint> point, none;
        EXPECT_EQ(container->FindConnectionPoint(DIID__IKOSComEventSupplierEvents, &point), S_OK);
        // IKOSComEvent is an ordinary interface and not an event source, so no point is found for
        // it.
        EXPECT_EQ(container->FindConnectionPoint(IKOSComEvent::kIid, &none), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(none.p, nullptr);
    }
}

TEST_F(ModuleTest, ClassesCanBeAggregated)
{
    // An outer object receives the inner object's own IUnknown.
    struct Outer final : IUnknown {
        HRESULT QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The object lives on the stack, so the counts are constants and Release never deletes
        // anything.
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
    } outer;
    CComPtr<IClassFactory> factory = factoryOf(server, CLSID_KOSComValue);
    CComPtr<IUnknown> inner;
    // With an outer object COM allows only IID_IUnknown here. The pointer returned is the one that
    // controls the inner object's lifetime.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    CComPtr<IKOSComValue> value;
    // The outer object refuses every query, so success shows that the inner IUnknown answers by
    // itself.
    EXPECT_EQ(inner.QueryInterface(&value), S_OK);
    // An aggregated object's other interfaces pass AddRef and Release to the outer object, so
    // value does not keep the inner object alive. It has to go before inner, whose release
    // destroys the object.
    value.Release();
    inner.Release();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, LateBoundNamesComeFromTheRegisteredTypeLibrary)
{
    ASSERT_EQ(server.registerServer(), S_OK);
    CComPtr<IDispatch> proxy;
    ASSERT_EQ(CoCreateInstance(CLSID_KOSComEngineProxy, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);

    // Name lookup ignores case, so this finds engineIOR with DISPID 24.
    std::u16string name = u"ENGINEior";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(proxy->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 24);
    // One letter too many: a name must match as a whole, not just at its beginning.
    std::u16string unknown = u"engineIORs";
    names[0] = unknown.data();
    EXPECT_EQ(proxy->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
}

}  // namespace
}  // namespace autoproxy_test
