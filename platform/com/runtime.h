#pragma once
// The COM runtime of this platform: apartments, error objects, class creation through the
// registry and the Global Interface Table.
//
// Apartments: a thread enters one with CoInitializeEx and leaves it with the matching
// CoUninitialize (the calls are counted per thread). A single-threaded apartment (STA) is
// its thread; calls from other apartments into objects that live there are queued and run on
// that thread while it pumps (CoPumpMessages, or while it waits for a call of its own). All
// multithreaded-apartment (MTA) threads share one apartment whose objects are called
// directly.
//
// The Global Interface Table hands out, in another apartment than the registering STA, a
// proxy that answers IUnknown, IDispatch and the registered IID when that is a dispinterface
// (an IID that a registered type library describes as a dual or custom interface is reached
// through IDispatch only). The proxy marshals the IDispatch methods: Invoke runs on the
// owner's thread while the caller waits (and, when the caller is itself an STA, keeps serving
// calls into its own apartment). Interface pointers crossing in by-value VT_DISPATCH or
// VT_UNKNOWN arguments and results are wrapped the same way. When the owner leaves its
// apartment (or its thread ends), its objects are released on its thread and every proxy
// call answers RPC_E_DISCONNECTED.

#include <string>

#include "platform/com/comtypes.h"
#include "platform/com/interfaces.h"

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_ALL = 0x17,
};

// S_OK on first entry, S_FALSE when the thread is already in an apartment of the same kind,
// RPC_E_CHANGED_MODE (not counted) when it is in the other kind.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);  // single-threaded apartment
void CoUninitialize();

// Runs the calls queued for the calling STA as they arrive, until timeoutMs has passed
// (INFINITE: no limit) or CoPostQuitMessage was called for this thread. S_OK after a quit,
// S_FALSE on timeout, CO_E_NOTINITIALIZED outside a single-threaded apartment.
HRESULT CoPumpMessages(DWORD timeoutMs);
// Runs the calls queued now and returns their number (0 outside a single-threaded apartment).
ULONG CoPumpPendingCalls();
// Ends the pump of the STA of thread threadId (its kernel thread id, gettid()).
HRESULT CoPostQuitMessage(DWORD threadId);
DWORD GetCurrentThreadId();

// Error objects: one per thread. SetErrorInfo replaces it (null clears), GetErrorInfo hands
// it over and clears the slot (S_FALSE and null when there is none).
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Class creation. The class is looked up in the registry stand-in (CLSID\{...}\InprocServer32),
// its module loaded by that absolute path and asked through DllGetClassObject; modules stay
// loaded. CLSID_StdGlobalInterfaceTable is built in. The caller's thread must be in an
// apartment; the object is made in the caller's apartment.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);

template <class Q>
HRESULT CoCreateInstance(REFCLSID clsid, Q** object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<Q>(),
                          reinterpret_cast<void**>(object));
}

// ProgID to CLSID, following CurVer to the current version first. CO_E_CLASSSTRING when the
// ProgID is not registered.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The ProgID registered for a CLSID (CLSID\{...}\ProgID), caller frees with CoTaskMemFree.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
// "{...}" to a CLSID; a text that is not a braced GUID is looked up as a ProgID.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// Writes the braced form (39 characters with the NUL) into buffer; returns the characters
// written with the NUL, 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* memory);

// The entry points a server module exports (extern "C").
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

namespace comlayer {
// The absolute file name of the module (shared library or program) that holds address.
std::string ModuleFileName(const void* address);
// Loads a module by absolute path (dlopen, kept loaded). E_ACCESSDENIED for a relative path,
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be loaded.
HRESULT LoadModule(const std::string& path, void** handle);
// A function exported by a loaded module; HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) if absent.
HRESULT ModuleFunction(void* handle, const char* name, void** function);
// True when the calling thread is in an apartment (of either kind).
bool InApartment();
}  // namespace comlayer
