// The type library as a client reads it back from the registry.
#include "autoproxy/AutoproxyClasses.h"
#include "ServerFixture.h"

#include <map>
#include <set>

namespace autoproxy_test {
namespace {

using ATL::CComPtr;

// Registers the server, loads its type library through the registry and compares the description
// with literal expectations: library attributes and type order, member ids of the dual interfaces,
// the event interface, the coclasses and some enum constants. Tests that read the description call
// load() first, which fills the shared lib pointer; type() then finds a description by name
// through that pointer. The first test leaves load() out, because it expects the lookup in the
// registry to fail.
class TypeLibraryTest : public ServerTest {
protected:
    // Has to run before type(), since it fills lib. Registration comes first because
    // LoadRegTypeLib finds a library only through its registry entries.
    const TypeLibDesc& load()
    {
        EXPECT_EQ(server.registerServer(), S_OK);
        EXPECT_EQ(LoadRegTypeLib(LIBID_AUTOPROXYLib, 1, 0, 0, &lib), S_OK);
        return lib->GetDescription();
    }

    // Returns the first type of that name. A missing name throws, so GoogleTest fails the test at
    // the lookup and no later check reads a wrong type.
    const TypeDesc& type(std::string_view name)
    {
        for (const TypeDesc& t : lib->GetDescription().types)
            if (t.name == name)
                return t;
        throw std::runtime_error("no type " + std::string(name));
    }

    CComPtr<ITypeLib> lib;
};

TEST_F(TypeLibraryTest, NotThereBeforeRegistration)
{
    // Holds only while the registry lacks the library; a registration left over from another test
    // would make it fail.
    EXPECT_EQ(LoadRegTypeLib(LIBID_AUTOPROXYLib, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibraryTest, AttributesAndTheOrderOfTheTypes)
{
    const TypeLibDesc& desc = load();
    EXPECT_EQ(desc.name, "AUTOPROXYLib");
    EXPECT_EQ(desc.libid, LIBID_AUTOPROXYLib);
    EXPECT_EQ(desc.majorVersion, 1);
    EXPECT_EQ(desc.minorVersion, 0);
    EXPECT_EQ(desc.lcid, 1033u);
    EXPECT_EQ(desc.syskind, SYS_WIN64);
    EXPECT_EQ(desc.helpString, "autoproxy 1.0 Type Library");

    // Position counts as well: moving a type within the library fails the test even if its name
    // and kind stay the same.
    const std::vector<std::pair<std::string, TYPEKIND>> expected = {
        {"IKOSComEngineProxy", TKIND_INTERFACE}, {"IKOSComUserTicket", TKIND_INTERFACE},
        {"IKOSComFieldGroup", TKIND_INTERFACE}, {"IKOSComField", TKIND_INTERFACE},
        {"IKOSComValue", TKIND_INTERFACE}, {"IKOSComFieldIterator", TKIND_INTERFACE},
        {"IKOSComFieldGroupIterator", TKIND_INTERFACE}, {"IKOSComMessage", TKIND_INTERFACE},
        {"IKOSComMessageVector", TKIND_INTERFACE}, {"IKOSComMessageIdVector", TKIND_INTERFACE},
        {"IKOSComEvent", TKIND_INTERFACE}, {"EVENT_TYPES", TKIND_ENUM},
        {"SEND_RECEIVED_TYPES", TKIND_ENUM}, {"MESSAGE_ID_RANGES", TKIND_ENUM},
        {"VALUE_TYPES", TKIND_ENUM}, {"", TKIND_ENUM}, {"fields", TKIND_ENUM},
        {"IKOSComEventSupplier", TKIND_INTERFACE}, {"KOSComEngineProxy", TKIND_COCLASS},
        {"IErrorInfo", TKIND_INTERFACE}, {"ISupportErrorInfo", TKIND_INTERFACE},
        {"KOSComValue", TKIND_COCLASS}, {"KOSComField", TKIND_COCLASS},
        {"KOSComFieldIterator", TKIND_COCLASS}, {"KOSComFieldGroup", TKIND_COCLASS},
        {"KOSComFieldGroupIterator", TKIND_COCLASS}, {"KOSComMessage", TKIND_COCLASS},
        {"KOSComEvent", TKIND_COCLASS}, {"KOSComUserTicket", TKIND_COCLASS},
        {"KOSComMessageVector", TKIND_COCLASS}, {"KOSComMessageIdVector", TKIND_COCLASS},
        {"_IKOSComEventSupplierEvents", TKIND_DISPATCH},
        {"IKOSComGuaranteedEventSupplier", TKIND_INTERFACE},
        {"KOSComEventSupplier", TKIND_COCLASS}, {"KOSComGuaranteedEventSupplier", TKIND_COCLASS},
    };
    // Stops the test on a different count, because the loop below indexes desc.types with
    // positions taken from expected, which has 35 entries too.
    ASSERT_EQ(desc.types.size(), 35u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(desc.types[i].name, expected[i].first) << i;
        EXPECT_EQ(desc.types[i].kind, expected[i].second) << expected[i].first;
    }
}

TEST_F(TypeLibraryTest, DualInterfacesNumberTheirMembersFromOne)
{
    load();
    // The numbers count distinct DISPIDs, not functions: a property with a get and a put has two
    // FuncDesc entries but one id.
    const std::map<std::string, int> dispids = {
        {"IKOSComEngineProxy", 24}, {"IKOSComValue", 4}, {"IKOSComField", 3},
        {"IKOSComFieldGroup", 18}, {"IKOSComFieldIterator", 3}, {"IKOSComFieldGroupIterator", 3},
        {"IKOSComMessage", 1}, {"IKOSComEvent", 3}, {"IKOSComUserTicket", 3},
        {"IKOSComMessageVector", 6}, {"IKOSComMessageIdVector", 6}, {"IKOSComEventSupplier", 2},
        {"IKOSComGuaranteedEventSupplier", 8},
    };
    for (const auto& [name, count] : dispids) {
        SCOPED_TRACE(name);
        const TypeDesc& itf = type(name);
        EXPECT_EQ(itf.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION),
                  TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
        EXPECT_EQ(itf.helpString, name + " Interface");
        // DISPIDs 1..count in declaration order; a put follows its get with the same id.
        MEMBERID last = 0;
        std::set<MEMBERID> ids;
        for (const FuncDesc& f : itf.funcs) {
            // A put is compared with the id just seen, so it has to follow its get directly. With
            // last at 23, the get of engineIOR must be 24 and sets last to 24; its put must be 24
            // again, and the set gains only one entry.
            if (f.invkind == INVOKE_PROPERTYPUT) {
                EXPECT_EQ(f.memid, last) << f.name;
                ASSERT_EQ(f.params.size(), 1u);
                EXPECT_TRUE(f.params[0].name.empty()) << f.name;
            } else {
                EXPECT_EQ(f.memid, last + 1) << f.name;
            }
            EXPECT_EQ(f.helpString,
                      (f.invkind == INVOKE_FUNC ? "method " : "property ") + f.name);
            last = f.memid;
            ids.insert(f.memid);
        }
        // As ids rise by one from 1, this also fixes the highest id; a new method needs a new
        // number in the table.
        EXPECT_EQ(static_cast<int>(ids.size()), count);
    }

    const TypeDesc& proxy = type("IKOSComEngineProxy");
    const FuncDesc& put = proxy.funcs.back();
    const FuncDesc& get = proxy.funcs[proxy.funcs.size() - 2];
    EXPECT_EQ(get.name, "engineIOR");
    EXPECT_EQ(get.memid, 24);
    EXPECT_EQ(get.invkind, INVOKE_PROPERTYGET);
    EXPECT_EQ(put.name, "engineIOR");
    EXPECT_EQ(put.memid, 24);
    EXPECT_EQ(put.invkind, INVOKE_PROPERTYPUT);
    EXPECT_EQ(put.params[0].vt, VT_BSTR);
    EXPECT_EQ(proxy.funcs[4].params[1].vt, VT_BSTR | VT_BYREF);  // connectionName is BSTR*

    const FuncDesc& idGet = type("IKOSComMessageIdVector").funcs[1];
    EXPECT_EQ(idGet.name, "get");
    EXPECT_EQ(idGet.params[1].flags, PARAMFLAG_FOUT);  // a plain [out], no retval
    // Compared letter by letter: IDispatch lets callers pass arguments by parameter name, so a
    // changed spelling would be visible to them.
    EXPECT_EQ(type("IKOSComFieldGroup").funcs[5].params[0].name, "itarator");
}

TEST_F(TypeLibraryTest, OutgoingInterfaceAndCoclasses)
{
    load();
    const TypeDesc& events = type("_IKOSComEventSupplierEvents");
    EXPECT_EQ(events.guid, DIID__IKOSComEventSupplierEvents);
    EXPECT_EQ(events.helpString, "_IKOSComEventSupplierEvents Interface");
    ASSERT_EQ(events.funcs.size(), 1u);
    // Sinks receive this id as the DISPID argument of Invoke, so a new number would break clients
    // that dispatch on it.
    EXPECT_EQ(events.funcs[0].memid, 1);
    EXPECT_EQ(events.funcs[0].name, "eventReceived");
    EXPECT_EQ(events.funcs[0].helpString, "method eventReceived");
    ASSERT_EQ(events.funcs[0].params.size(), 1u);
    EXPECT_EQ(events.funcs[0].params[0].name, "newEvent");
    EXPECT_EQ(*events.funcs[0].params[0].iid, IKOSComEvent::kIid);

    for (const auto& entry : autoproxy::kClasses) {
        SCOPED_TRACE(std::string(entry.coclass));
        const TypeDesc& coclass = type(entry.coclass);
        EXPECT_EQ(coclass.guid, entry.clsid);
        EXPECT_EQ(coclass.helpString, std::string(entry.coclass) + " Class");
        EXPECT_TRUE(coclass.flags & TYPEFLAG_FCANCREATE);
        // Order matters here too: the default dual interface, the event interface if the class
        // fires events, then the two error interfaces without flags. That makes four entries for
        // an event source and three for the others. FDEFAULT can occur twice because incoming and
        // source interfaces each have their own default.
        std::vector<ImplTypeDesc> expected{{entry.dualInterfaceId, IMPLTYPEFLAG_FDEFAULT}};
        if (entry.firesEvents)
            expected.push_back({DIID__IKOSComEventSupplierEvents,
                                IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE});
        expected.push_back({IID_IErrorInfo, 0});
        expected.push_back({IID_ISupportErrorInfo, 0});
        ASSERT_EQ(coclass.implTypes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(coclass.implTypes[i].iid, expected[i].iid) << i;
            EXPECT_EQ(coclass.implTypes[i].flags, expected[i].flags) << i;
        }
    }
}

TEST_F(TypeLibraryTest, EnumValuesAsClientsReadThem)
{
    load();
    // A missing constant throws and so fails the test, instead of passing for some value.
    const auto value = [&](std::string_view enumName, std::string_view constant) {
        for (const ConstDesc& c : type(enumName).constants)
            if (c.name == constant)
                return c.value;
        throw std::runtime_error("no constant " + std::string(constant));
    };
    // Counts names, not distinct values: the next two constants share 16501.
    EXPECT_EQ(type("fields").constants.size(), 962u);
    EXPECT_EQ(value("fields", "fieldOrderDestination"), 16501);
    EXPECT_EQ(value("fields", "fieldTransactionDestination"), 16501);
    EXPECT_EQ(value("fields", "fieldLegInterestAccrualDate"), 956);
    EXPECT_EQ(value("", "ENGINE_CUSTOM_TAG_BASE"), 16500);
    EXPECT_EQ(value("EVENT_TYPES", "APP"), 2);
    EXPECT_EQ(value("SEND_RECEIVED_TYPES", "SENT_AND_RECEIVED"), 2);
    EXPECT_EQ(value("MESSAGE_ID_RANGES", "MAX_RESENT_MESSAGE_ID"), 2147483647);
    EXPECT_EQ(value("VALUE_TYPES", "typeCountry"), 32);
}

}  // namespace
}  // namespace autoproxy_test
