// The non-template parts of the object templates, and the per-thread error object.

#include <new>

#include "platform/com/atl.h"
#include "platform/com/atlctl.h"

namespace ATL {

// Finds an interface by walking the map, which must hold at least one entry before the one whose
// iid is null. Each returned pointer carries a reference that the caller releases; on
// E_NOINTERFACE the out pointer stays null.
HRESULT InternalQueryInterface(void* object, const QIEntry* entries, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown comes through the first entry whatever interface was asked from, because COM compares
  // objects by their IUnknown pointer. Reordering a map therefore changes which base supplies that
  // identity.
  if (iid == IID_IUnknown) {
    IUnknown* unknown = entries[0].cast(object);
    unknown->AddRef();
    *out = unknown;
    return S_OK;
  }
  for (const QIEntry* e = entries; e->iid != nullptr; ++e) {
    if (*e->iid == iid) {
      IUnknown* itf = e->cast(object);
      itf->AddRef();
      *out = itf;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

// A cookie is the slot index plus one, which leaves 0 free to mean failure. With slots 1 to 3
// taken and 2 removed, the next Add returns 2 again, so a cookie is unique only while its entry is
// present.
DWORD CComDynamicUnkArray::Add(IUnknown* p) {
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i] == nullptr) {
      m_slots[i] = p;
      return static_cast<DWORD>(i + 1);
    }
  }
  const std::size_t old = m_slots.size();
  try {
    // Doubling keeps old slots at their index, so cookies already handed out stay valid. Four full
    // slots grow to eight, and the new pointer goes into index 4 with cookie 5.
    m_slots.resize(old == 0 ? 4 : old * 2, nullptr);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  m_slots[old] = p;
  return static_cast<DWORD>(old + 1);
}

// Clears the slot without shrinking the vector, since erasing it would shift later entries and
// change their cookies. A second Remove of the same cookie finds null and returns FALSE, unless
// Add has filled the slot again.
BOOL CComDynamicUnkArray::Remove(DWORD cookie) {
  if (cookie == 0 || cookie > m_slots.size() || m_slots[cookie - 1] == nullptr) return FALSE;
  m_slots[cookie - 1] = nullptr;
  return TRUE;
}

IUnknown* CComDynamicUnkArray::GetUnknown(DWORD cookie) const {
  if (cookie == 0 || cookie > m_slots.size()) return nullptr;
  return m_slots[cookie - 1];
}

// Compares raw pointer values from the front, so an object added twice yields its lower cookie.
DWORD CComDynamicUnkArray::GetCookie(IUnknown** pp) const {
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i] == *pp) return static_cast<DWORD>(i + 1);
  }
  return 0;
}

// Returns the failure code for the caller to pass on, whether or not the error object could be
// built. An hr of 0 becomes DISP_E_EXCEPTION, so a reported error does not look like S_OK.
HRESULT AtlReportError(REFCLSID clsid, const std::string& description, REFIID iid, HRESULT hr) {
  const HRESULT result = hr != 0 ? hr : DISP_E_EXCEPTION;
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create))) return result;
  create->SetGUID(iid);
  LPOLESTR progId = nullptr;
  // A class without a registered ProgID just leaves the source unset. The string is freed here
  // because SetSource has taken its own copy.
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId))) {
    create->SetSource(progId);
    CoTaskMemFree(progId);
  }
  const std::u16string text = comlayer::Utf16FromUtf8(description);
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  CComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.QueryInterface(&info))) SetErrorInfo(0, info);
  return result;
}

namespace {

// One object with two faces: it is filled in through ICreateErrorInfo and then read through
// IErrorInfo, which QueryInterface reaches from the first.
class CErrorObject : public IErrorInfo,
                     public ICreateErrorInfo,
                     public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CErrorObject)
  COM_INTERFACE_ENTRY(IErrorInfo)
  COM_INTERFACE_ENTRY(ICreateErrorInfo)
  END_COM_MAP()

  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = m_guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return copyOut(m_source, source); }
  HRESULT GetDescription(BSTR* description) override { return copyOut(m_description, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return copyOut(m_helpFile, helpFile); }
  HRESULT GetHelpContext(DWORD* context) override {
    if (context == nullptr) return E_INVALIDARG;
    *context = m_helpContext;
    return S_OK;
  }
  HRESULT SetGUID(REFGUID guid) override {
    m_guid = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return copyIn(m_source, source); }
  HRESULT SetDescription(LPOLESTR description) override { return copyIn(m_description, description); }
  HRESULT SetHelpFile(LPOLESTR helpFile) override { return copyIn(m_helpFile, helpFile); }
  HRESULT SetHelpContext(DWORD context) override {
    m_helpContext = context;
    return S_OK;
  }

 private:
  static HRESULT copyOut(const CComBSTR& from, BSTR* to) {
    if (to == nullptr) return E_INVALIDARG;
    *to = from.Copy();
    // A null result has two meanings: an unset field copies to null and is S_OK, while null from a
    // set field means the allocation failed.
    return *to || !from.m_str ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT copyIn(CComBSTR& to, LPOLESTR from) {
    // The copy is made before the field is touched, so running out of memory keeps the old value.
    // A null input is not an error and empties the field.
    CComBSTR copy(from);
    if (from && !copy.m_str) return E_OUTOFMEMORY;
    to = std::move(copy);
    return S_OK;
  }

  GUID m_guid{};
  CComBSTR m_source;
  CComBSTR m_description;
  CComBSTR m_helpFile;
  DWORD m_helpContext = 0;
};

// The error object of this thread; released when the thread ends.
thread_local CComPtr<IErrorInfo> t_errorInfo;

}  // namespace
}  // namespace ATL

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  ATL::CComObject<ATL::CErrorObject>* object = nullptr;
  // CreateInstance hands the object over without a counted reference; the QueryInterface below
  // takes the first one, and the caller owns it.
  if (HRESULT hr = ATL::CComObject<ATL::CErrorObject>::CreateInstance(&object); FAILED(hr)) return hr;
  return object->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(info));
}

// Replaces this thread's error object and drops the reference to the previous one; null clears it.
HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
  ATL::t_errorInfo = info;
  return S_OK;
}

// Detach moves the thread's reference to the caller and empties the slot, so an error is read
// once: a second call gives S_FALSE and null until SetErrorInfo runs again.
HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = ATL::t_errorInfo.Detach();
  return *info ? S_OK : S_FALSE;
}

namespace comlayer {

namespace {
LRESULT CALLBACK controlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

const char* ControlWindowClass() {
  // The static initializer runs once even when threads race here, so the class is registered a
  // single time. The name is static too, which keeps the returned pointer valid.
  static const char* const name = [] {
    static const char kName[] = "ComLayerControlWindow";
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = controlWindowProc;
    windowClass.lpszClassName = kName;
    RegisterClassA(&windowClass);
    return kName;
  }();
  return name;
}

}  // namespace comlayer
