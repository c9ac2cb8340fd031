// The server module: the object map, the module's resources and the exported entry points.
#include "Classes.h"
#include "autoproxy/AutoproxyApi.h"
#include "autoproxy/AutoproxyResources.h"
#include "autoproxy/RegistrationScripts.h"
#include "autoproxy/TypeLibrary.h"

#include <cassert>

namespace autoproxy {

namespace {

ATL::CComModule theModule;

// In registration and initialisation order: the order of the class table.
BEGIN_OBJECT_MAP(kObjectMap)
OBJECT_ENTRY(CLSID_KOSComEngineProxy, CKOSComEngineProxy)
OBJECT_ENTRY(CLSID_KOSComValue, CKOSComValue)
OBJECT_ENTRY(CLSID_KOSComField, CKOSComField)
OBJECT_ENTRY(CLSID_KOSComFieldIterator, CKOSComFieldIterator)
OBJECT_ENTRY(CLSID_KOSComFieldGroup, CKOSComFieldGroup)
OBJECT_ENTRY(CLSID_KOSComFieldGroupIterator, CKOSComFieldGroupIterator)
OBJECT_ENTRY(CLSID_KOSComMessage, CKOSComMessage)
OBJECT_ENTRY(CLSID_KOSComEvent, CKOSComEvent)
OBJECT_ENTRY(CLSID_KOSComUserTicket, CKOSComUserTicket)
OBJECT_ENTRY(CLSID_KOSComMessageVector, CKOSComMessageVector)
OBJECT_ENTRY(CLSID_KOSComMessageIdVector, CKOSComMessageIdVector)
OBJECT_ENTRY(CLSID_KOSComEventSupplier, CKOSComEventSupplier)
OBJECT_ENTRY(CLSID_KOSComGuaranteedEventSupplier, CKOSComGuaranteedEventSupplier)
END_OBJECT_MAP()

// What the library entry point does when the library is loaded and unloaded: the module gets
// the object map, its resources and the library identifier, and lets go of the cached class
// factories at the end.
struct ModuleLifetime {
    ModuleLifetime()
    {
        for (std::size_t i = 0; i < kClassCount; ++i)
            assert(*kObjectMap[i].pclsid == kClasses[i].clsid);
        for (const ClassEntry& entry : kClasses)
            theModule.AddRegistryScript(static_cast<UINT>(entry.registrationScript),
                                        registrationScript(entry));
        if (auto name = loadStringResource(kProjectNameStringId))
            theModule.AddString(kProjectNameStringId, std::string(*name));
        theModule.Init(kObjectMap, reinterpret_cast<const void*>(&kObjectMap), &LIBID_AUTOPROXYLib);
    }
    ~ModuleLifetime() { theModule.Term(); }
};

// Constructed after theModule and destroyed before it (same translation unit).
ModuleLifetime moduleLifetime;

}  // namespace

}  // namespace autoproxy

COMLAYER_EXPORT_TYPELIB(autoproxy::typeLibrary)

extern "C" AUTOPROXY_API HRESULT DllCanUnloadNow()
{
    return autoproxy::theModule.DllCanUnloadNow();
}

extern "C" AUTOPROXY_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return autoproxy::theModule.GetClassObject(clsid, iid, object);
}

extern "C" AUTOPROXY_API HRESULT DllRegisterServer()
{
    return autoproxy::theModule.RegisterServer(true);
}

extern "C" AUTOPROXY_API HRESULT DllUnregisterServer()
{
    return autoproxy::theModule.UnregisterServer(true);
}
