#pragma once
// Control bases in the manner of ATL, for COM classes that a container embeds: the object
// (client site, extent, verbs, advise holder), the view (drawing, extent, hit tests, view
// advise), in-place activation (windowless when the site allows it, else a child window of
// the site's window), the control interface, persistence of an empty property map through a
// stream and a storage, property pages (none), quick activation and the data object.
//
//   class CGauge : public CComObjectRootEx<CComSingleThreadModel>,
//                  public CComCoClass<CGauge, &CLSID_Gauge>,
//                  public CComControl<CGauge>,
//                  public IOleObjectImpl<CGauge>, public IViewObjectExImpl<CGauge>, ... {
//    public:
//     static constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | ...;
//     HRESULT OnDraw(ATL_DRAWINFO& di);  // draws on di.hdcDraw within *di.prcBounds
//     ...
//   };
//
// A class lists the interfaces in its COM map; IOleWindow appears in both in-place bases and
// IPersist in both persistence bases, so their entries name the base to go through
// (COM_INTERFACE_ENTRY2). Everything is called in the object's apartment.
//
// The persisted data of the empty property map is the version of the control data, one
// DWORD (kControlDataVersion); a storage keeps it in its stream "Contents".

#include <algorithm>
#include <vector>

#include "platform/com/atl.h"
#include "platform/com/ole.h"

namespace comlayer {
// The window class of the controls' in-place windows (registered on first use).
COMLAYER_API const char* ControlWindowClass();
}  // namespace comlayer

namespace ATL {

inline constexpr DWORD kControlDataVersion = 1;
inline constexpr LONG kNaturalExtentHimetric = 5080;  // 2 inches
inline constexpr DWORD kControlWindowStyle =
    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

struct ATL_DRAWINFO {
  DWORD dwDrawAspect;
  LONG lindex;
  HDC hdcDraw;
  LPCRECTL prcBounds;   // in the logical units of hdcDraw
  LPCRECTL prcWBounds;  // metafile bounds; null unless drawing into a metafile
};

template <>
struct _Copy<STATDATA> {
  static HRESULT copy(STATDATA* to, const STATDATA* from) {
    *to = *from;
    if (to->pAdvSink) to->pAdvSink->AddRef();
    return S_OK;
  }
  static void init(STATDATA* p) { p->pAdvSink = nullptr; }
  static void destroy(STATDATA* p) {
    if (p->pAdvSink) p->pAdvSink->Release();
  }
};

using CComEnumSTATDATA = CComEnum<IEnumSTATDATA, &IID_IEnumSTATDATA, STATDATA, _Copy<STATDATA>,
                                  CComSingleThreadModel>;
using CComEnumFORMATETC = CComEnum<IEnumFORMATETC, &IID_IEnumFORMATETC, FORMATETC,
                                   _Copy<FORMATETC>, CComSingleThreadModel>;

// Hands a new enumerator over items to *out.
template <class Enum, class I, class T>
HRESULT MakeEnumerator(std::vector<T>& items, IUnknown* owner, I** out) {
  CComObject<Enum>* e = nullptr;
  if (HRESULT hr = CComObject<Enum>::CreateInstance(&e); FAILED(hr)) return hr;
  e->AddRef();
  HRESULT hr = e->Init(items.data(), items.data() + items.size(), owner, AtlFlagCopy);
  if (SUCCEEDED(hr)) hr = e->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(out));
  e->Release();
  return hr;
}

// The advise sinks of an object (IOleObject::Advise) or of its data (IDataObject::DAdvise),
// with 1-based connection numbers that are never reused.
class CComAdviseList {
 public:
  CComAdviseList() = default;
  CComAdviseList(const CComAdviseList&) = delete;
  CComAdviseList& operator=(const CComAdviseList&) = delete;
  ~CComAdviseList() { Clear(); }

  HRESULT Advise(IAdviseSink* sink, const FORMATETC& format, DWORD flags, DWORD* connection) {
    if (sink == nullptr || connection == nullptr) return E_INVALIDARG;
    sink->AddRef();
    m_entries.push_back(STATDATA{format, flags, sink, m_next});
    *connection = m_next++;
    return S_OK;
  }
  HRESULT Unadvise(DWORD connection) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const STATDATA& e) { return e.dwConnection == connection; });
    if (it == m_entries.end()) return OLE_E_NOCONNECTION;
    IAdviseSink* sink = it->pAdvSink;
    m_entries.erase(it);
    sink->Release();
    return S_OK;
  }
  HRESULT Enum(IUnknown* owner, IEnumSTATDATA** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return MakeEnumerator<CComEnumSTATDATA>(m_entries, owner, out);
  }
  // Calls every sink, on a copy of the list: a sink may unadvise meanwhile.
  template <class Call>
  void Send(Call call) {
    std::vector<CComPtr<IAdviseSink>> sinks;
    for (const STATDATA& e : m_entries) sinks.emplace_back(e.pAdvSink);
    for (auto& sink : sinks) call(sink.p);
  }
  void Clear() {
    std::vector<STATDATA> entries;
    entries.swap(m_entries);
    for (STATDATA& e : entries) e.pAdvSink->Release();
  }
  std::size_t Size() const { return m_entries.size(); }

 private:
  std::vector<STATDATA> m_entries;
  DWORD m_next = 1;
};

// The state of a control and what its interfaces share. T supplies kMiscStatus (the
// OLEMISC_* bits of DVASPECT_CONTENT), kViewStatus, GetObjectCLSID() and OnDraw.
template <class T>
class CComControl {
 public:
  CComControl(const CComControl&) = delete;
  CComControl& operator=(const CComControl&) = delete;

  // The window of a windowed in-place activation, null otherwise.
  HWND m_hWndCD = nullptr;
  CComPtr<IOleClientSite> m_spClientSite;
  CComPtr<IOleInPlaceSite> m_spInPlaceSite;
  CComPtr<IOleInPlaceFrame> m_spInPlaceFrame;
  CComPtr<IOleInPlaceUIWindow> m_spInPlaceUIWindow;
  CComPtr<IAdviseSink> m_spAdviseSink;
  DWORD m_adviseAspects = 0;
  DWORD m_adviseFlags = 0;
  CComAdviseList m_oleAdvise;
  CComAdviseList m_dataAdvise;
  SIZEL m_sizeExtent{kNaturalExtentHimetric, kNaturalExtentHimetric};
  SIZEL m_sizeNatural{kNaturalExtentHimetric, kNaturalExtentHimetric};
  RECT m_rcPos{};
  bool m_bNegotiatedWnd = false;
  bool m_bWndLess = false;
  bool m_bInPlaceSiteEx = false;
  bool m_bInPlaceActive = false;
  bool m_bUIActive = false;
  bool m_bRequiresSave = false;
  bool m_bUserMode = true;  // the container's ambient user mode (run mode)
  int m_nFreezeEvents = 0;

 protected:
  CComControl() = default;
  // A control let go of in place loses its window; on another thread than the window's (the
  // last reference may go on any thread) the window is sent WM_CLOSE, which its own thread
  // handles when it next dispatches its messages (or the window goes with that thread).
  ~CComControl() {
    if (m_hWndCD != nullptr && !DestroyWindow(m_hWndCD)) PostMessageA(m_hWndCD, WM_CLOSE, 0, 0);
  }

  T* Self() { return static_cast<T*>(this); }

 public:
  // The site's ambient user mode, when its IDispatch answers it as a VT_BOOL.
  void ReadAmbientUserMode() {
    CComPtr<IDispatch> ambient;
    if (!m_spClientSite || FAILED(m_spClientSite.QueryInterface(&ambient))) return;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CComVariant value;
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                  DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
        value.vt == VT_BOOL) {
      m_bUserMode = value.boolVal != VARIANT_FALSE;
    }
  }

  HRESULT SetClientSiteOf(IOleClientSite* site) {
    if (site == m_spClientSite.p) return S_OK;
    // A container that takes its site away takes the activation with it.
    InPlaceDeactivateControl();
    m_spInPlaceSite.Release();
    m_bNegotiatedWnd = false;
    m_bWndLess = false;
    m_bInPlaceSiteEx = false;
    m_spClientSite = site;
    m_bUserMode = true;
    ReadAmbientUserMode();
    return S_OK;
  }

  // Tells the container the view changed: a windowless site repaints, the view's advise sink
  // hears of it.
  void FireViewChange() {
    if (m_bInPlaceActive && m_bWndLess) {
      CComPtr<IOleInPlaceSiteWindowless> windowless;
      if (SUCCEEDED(m_spInPlaceSite.QueryInterface(&windowless))) {
        windowless->InvalidateRect(nullptr, TRUE);
      }
    }
    if (IAdviseSink* sink = m_spAdviseSink) {
      CComPtr<IAdviseSink> hold(sink);
      if ((m_adviseFlags & ADVF_ONLYONCE) != 0) m_spAdviseSink.Release();
      hold->OnViewChange(DVASPECT_CONTENT, -1);
    }
  }

  // Activates in place for verb: negotiates the site once (windowless when it allows it),
  // asks it, creates the window of a windowed activation (or moves and shows the one it has)
  // and UI-activates for OLEIVERB_UIACTIVATE. E_UNEXPECTED without a client site, E_FAIL when
  // the site cannot activate anything in place.
  HRESULT InPlaceActivate(LONG verb) {
    if (!m_spClientSite) return E_UNEXPECTED;
    if (!m_bNegotiatedWnd) {
      CComPtr<IOleInPlaceSiteWindowless> windowless;
      CComPtr<IOleInPlaceSiteEx> ex;
      CComPtr<IOleInPlaceSite> plain;
      if (SUCCEEDED(m_spClientSite.QueryInterface(&windowless)) && windowless) {
        m_bWndLess = windowless->CanWindowlessActivate() == S_OK;
        m_bInPlaceSiteEx = true;
        m_spInPlaceSite = windowless.p;
      } else if (SUCCEEDED(m_spClientSite.QueryInterface(&ex)) && ex) {
        m_bWndLess = false;
        m_bInPlaceSiteEx = true;
        m_spInPlaceSite = ex.p;
      } else if (SUCCEEDED(m_spClientSite.QueryInterface(&plain)) && plain) {
        m_bWndLess = false;
        m_bInPlaceSiteEx = false;
        m_spInPlaceSite = plain;
      } else {
        return E_FAIL;
      }
      m_bNegotiatedWnd = true;
    }
    const bool wasActive = m_bInPlaceActive;
    if (!m_bInPlaceActive) {
      HRESULT hr = m_spInPlaceSite->CanInPlaceActivate();
      if (FAILED(hr)) return hr;
      if (hr != S_OK) return E_FAIL;
      if (m_bInPlaceSiteEx) {
        BOOL noRedraw = FALSE;
        hr = static_cast<IOleInPlaceSiteEx*>(m_spInPlaceSite.p)
                 ->OnInPlaceActivateEx(&noRedraw, m_bWndLess ? ACTIVATE_WINDOWLESS : 0);
      } else {
        hr = m_spInPlaceSite->OnInPlaceActivate();
      }
      if (FAILED(hr)) return hr;
      m_bInPlaceActive = true;
    }
    CComPtr<IOleInPlaceFrame> frame;
    CComPtr<IOleInPlaceUIWindow> document;
    RECT position{}, clip{};
    OLEINPLACEFRAMEINFO info{sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
    HRESULT hr = m_spInPlaceSite->GetWindowContext(&frame, &document, &position, &clip, &info);
    if (SUCCEEDED(hr) && !m_bWndLess && m_hWndCD == nullptr) {
      HWND parent = nullptr;
      hr = m_spInPlaceSite->GetWindow(&parent);
      if (SUCCEEDED(hr)) {
        m_hWndCD = CreateWindowExA(0, comlayer::ControlWindowClass(), "", kControlWindowStyle,
                                   position.left, position.top, position.right - position.left,
                                   position.bottom - position.top, parent, nullptr, nullptr,
                                   nullptr);
        if (m_hWndCD == nullptr) hr = E_FAIL;
      }
    } else if (SUCCEEDED(hr) && m_hWndCD != nullptr) {
      MoveWindow(m_hWndCD, position.left, position.top, position.right - position.left,
                 position.bottom - position.top, TRUE);
      ShowWindow(m_hWndCD, SW_SHOW);  // shown again after OLEIVERB_HIDE
    }
    if (FAILED(hr)) {
      if (!wasActive) InPlaceDeactivateControl();
      return hr;
    }
    m_rcPos = position;
    m_spInPlaceFrame = frame;
    m_spInPlaceUIWindow = document;
    if (verb == OLEIVERB_UIACTIVATE && !m_bUIActive) {
      m_bUIActive = true;
      m_spInPlaceSite->OnUIActivate();
      auto* active = static_cast<IOleInPlaceActiveObject*>(Self());
      if (m_spInPlaceFrame) m_spInPlaceFrame->SetActiveObject(active, nullptr);
      if (m_spInPlaceUIWindow) m_spInPlaceUIWindow->SetActiveObject(active, nullptr);
    }
    m_spClientSite->ShowObject();
    return S_OK;
  }

  HRESULT UIDeactivateControl() {
    if (!m_bUIActive) return S_OK;
    m_bUIActive = false;
    if (m_spInPlaceFrame) m_spInPlaceFrame->SetActiveObject(nullptr, nullptr);
    if (m_spInPlaceUIWindow) m_spInPlaceUIWindow->SetActiveObject(nullptr, nullptr);
    if (m_spInPlaceSite) m_spInPlaceSite->OnUIDeactivate(FALSE);
    return S_OK;
  }

  HRESULT InPlaceDeactivateControl() {
    if (!m_bInPlaceActive) return S_OK;
    UIDeactivateControl();
    m_bInPlaceActive = false;
    if (m_hWndCD != nullptr) {
      DestroyWindow(m_hWndCD);
      m_hWndCD = nullptr;
    }
    m_spInPlaceFrame.Release();
    m_spInPlaceUIWindow.Release();
    if (m_spInPlaceSite) {
      if (m_bInPlaceSiteEx) {
        static_cast<IOleInPlaceSiteEx*>(m_spInPlaceSite.p)->OnInPlaceDeactivateEx(TRUE);
      } else {
        m_spInPlaceSite->OnInPlaceDeactivate();
      }
    }
    return S_OK;
  }

  HRESULT GetControlWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = m_hWndCD;
    return m_hWndCD != nullptr ? S_OK : E_FAIL;
  }

  // Property pages: the container's frame when its control site shows one; there are no
  // pages of the control's own.
  HRESULT ShowProperties() {
    CComPtr<IOleControlSite> controlSite;
    if (m_spClientSite && SUCCEEDED(m_spClientSite.QueryInterface(&controlSite)) && controlSite) {
      controlSite->ShowPropertyFrame();
    }
    return S_OK;
  }

  // The drawing with its result ignored: drawing never fails.
  void DrawContent(HDC dc, DWORD aspect, LONG index, const RECTL& bounds, LPCRECTL wbounds) {
    ATL_DRAWINFO di{aspect, index, dc, &bounds, wbounds};
    Self()->OnDraw(di);
  }

  static bool Renders(const FORMATETC& f) {
    return f.cfFormat == CF_METAFILEPICT && (f.tymed & TYMED_MFPICT) != 0 &&
           f.dwAspect == DVASPECT_CONTENT && f.lindex == -1;
  }
  static HRESULT CheckFormat(const FORMATETC* f) {
    if (f == nullptr) return E_INVALIDARG;
    if (f->cfFormat != CF_METAFILEPICT) return DV_E_FORMATETC;
    if ((f->tymed & TYMED_MFPICT) == 0) return DV_E_TYMED;
    if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (f->lindex != -1) return DV_E_LINDEX;
    return S_OK;
  }
};

// ---- IOleObject -----------------------------------------------------------------------------

template <class T>
class IOleObjectImpl : public IOleObject {
  T* Self() { return static_cast<T*>(this); }

 public:
  HRESULT SetClientSite(IOleClientSite* site) override { return Self()->SetClientSiteOf(site); }
  HRESULT GetClientSite(IOleClientSite** site) override {
    if (site == nullptr) return E_POINTER;
    return Self()->m_spClientSite.CopyTo(site);
  }
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD saveOption) override {
    if (saveOption > OLECLOSE_PROMPTSAVE) return E_INVALIDARG;
    T* self = Self();
    CComPtr<IUnknown> hold(self->GetUnknown());  // a sink may let go of the object
    self->InPlaceDeactivateControl();
    if (self->m_bRequiresSave && saveOption != OLECLOSE_NOSAVE && self->m_spClientSite) {
      self->m_spClientSite->SaveObject();
      self->m_oleAdvise.Send([](IAdviseSink* s) { s->OnSave(); });
    }
    self->m_spInPlaceSite.Release();
    self->m_bNegotiatedWnd = false;
    self->m_oleAdvise.Send([](IAdviseSink* s) { s->OnClose(); });
    return S_OK;
  }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject** data) override {
    if (data) *data = nullptr;
    return E_NOTIMPL;
  }
  // The standard verbs; the primary verb activates in place in run mode and shows the
  // properties in design mode. A positive verb the control does not know does the primary
  // verb and answers OLEOBJ_S_INVALIDVERB; an unknown negative verb E_NOTIMPL.
  HRESULT DoVerb(LONG verb, MSG*, IOleClientSite*, LONG, HWND, const RECT*) override {
    T* self = Self();
    switch (verb) {
      case OLEIVERB_PRIMARY:
        return self->m_bUserMode ? self->InPlaceActivate(OLEIVERB_INPLACEACTIVATE)
                                 : self->ShowProperties();
      case OLEIVERB_SHOW:
      case OLEIVERB_INPLACEACTIVATE:
      case OLEIVERB_UIACTIVATE:
        return self->InPlaceActivate(verb);
      case OLEIVERB_HIDE:
        self->UIDeactivateControl();
        if (self->m_hWndCD != nullptr) ShowWindow(self->m_hWndCD, SW_HIDE);
        return S_OK;
      case OLEIVERB_OPEN:
      case OLEIVERB_DISCARDUNDOSTATE:
        return S_OK;
      case OLEIVERB_PROPERTIES:
        return self->ShowProperties();
      default:
        if (verb < 0) return E_NOTIMPL;
        if (HRESULT hr = DoVerb(OLEIVERB_PRIMARY, nullptr, nullptr, 0, nullptr, nullptr);
            FAILED(hr)) {
          return hr;
        }
        return OLEOBJ_S_INVALIDVERB;
    }
  }
  // The registry lists no verbs for controls.
  HRESULT EnumVerbs(IEnumOLEVERB** verbs) override {
    if (verbs == nullptr) return E_POINTER;
    *verbs = nullptr;
    return OLEOBJ_E_NOVERBS;
  }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = T::GetObjectCLSID();
    return S_OK;
  }
  // The user type is the registry's (the class key's name).
  HRESULT GetUserType(DWORD, LPOLESTR* userType) override {
    if (userType == nullptr) return E_POINTER;
    *userType = nullptr;
    return OLE_S_USEREG;
  }
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    if (size == nullptr) return E_POINTER;
    if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
    T* self = Self();
    if (size->cx == self->m_sizeExtent.cx && size->cy == self->m_sizeExtent.cy) return S_OK;
    self->m_sizeExtent = *size;
    self->m_bRequiresSave = true;
    self->FireViewChange();
    return S_OK;
  }
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    if (size == nullptr) return E_POINTER;
    *size = Self()->m_sizeExtent;
    return S_OK;
  }
  HRESULT Advise(IAdviseSink* sink, DWORD* connection) override {
    if (connection) *connection = 0;
    return Self()->m_oleAdvise.Advise(sink, FORMATETC{}, 0, connection);
  }
  HRESULT Unadvise(DWORD connection) override { return Self()->m_oleAdvise.Unadvise(connection); }
  HRESULT EnumAdvise(IEnumSTATDATA** advises) override {
    return Self()->m_oleAdvise.Enum(Self()->GetUnknown(), advises);
  }
  // As the registry says: T::kMiscStatus for the content, 0 for any other aspect.
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = aspect == DVASPECT_CONTENT ? T::kMiscStatus : 0;
    return S_OK;
  }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
};

// ---- views ------------------------------------------------------------------------------------

template <class T>
class IViewObjectExImpl : public IViewObjectEx {
  T* Self() { return static_cast<T*>(this); }

 public:
  // Draws within bounds (an in-place windowless control may be given none: its position
  // then); a null device context or no bounds at all is E_INVALIDARG. The drawing itself
  // always succeeds.
  HRESULT Draw(DWORD aspect, LONG index, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds,
               LPCRECTL metafileBounds, BOOL (*)(ULONG_PTR), ULONG_PTR) override {
    T* self = Self();
    if (dc == nullptr) return E_INVALIDARG;
    RECTL area{};
    if (bounds != nullptr) {
      area = *bounds;
    } else if (self->m_bInPlaceActive && self->m_bWndLess) {
      area = RECTL{self->m_rcPos.left, self->m_rcPos.top, self->m_rcPos.right,
                   self->m_rcPos.bottom};
    } else {
      return E_INVALIDARG;
    }
    self->DrawContent(dc, aspect, index, area, metafileBounds);
    return S_OK;
  }
  HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) override {
    if (colors) *colors = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
    T* self = Self();
    self->m_spAdviseSink = sink;
    self->m_adviseAspects = sink ? aspects : 0;
    self->m_adviseFlags = sink ? flags : 0;
    return S_OK;
  }
  // Each out pointer may be null.
  HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
    T* self = Self();
    if (aspects) *aspects = self->m_adviseAspects;
    if (flags) *flags = self->m_adviseFlags;
    if (sink) self->m_spAdviseSink.CopyTo(sink);
    return S_OK;
  }
  HRESULT GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return OLE_E_BLANK;
    *size = Self()->m_sizeExtent;
    return S_OK;
  }
  HRESULT GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
  HRESULT GetViewStatus(DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = T::kViewStatus;
    return S_OK;
  }
  HRESULT QueryHitPoint(DWORD aspect, const RECT* bounds, POINT location, LONG,
                        DWORD* hitResult) override {
    if (bounds == nullptr || hitResult == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    const bool inside = location.x >= bounds->left && location.x < bounds->right &&
                        location.y >= bounds->top && location.y < bounds->bottom;
    *hitResult = inside ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
  }
  HRESULT QueryHitRect(DWORD aspect, const RECT* bounds, const RECT* location, LONG,
                       DWORD* hitResult) override {
    if (bounds == nullptr || location == nullptr || hitResult == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    const bool meets = std::max(bounds->left, location->left) <
                           std::min(bounds->right, location->right) &&
                       std::max(bounds->top, location->top) < std::min(bounds->bottom, location->bottom);
    *hitResult = meets ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
  }
  HRESULT GetNaturalExtent(DWORD aspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* info,
                           LPSIZEL size) override {
    if (info == nullptr || size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT || info->dwExtentMode != DVEXTENT_CONTENT) return E_NOTIMPL;
    *size = Self()->m_sizeNatural;
    return S_OK;
  }
};

// ---- in-place activation ------------------------------------------------------------------

template <class T>
class IOleInPlaceObjectWindowlessImpl : public IOleInPlaceObjectWindowless {
  T* Self() { return static_cast<T*>(this); }

 public:
  HRESULT GetWindow(HWND* window) override { return Self()->GetControlWindow(window); }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT InPlaceDeactivate() override { return Self()->InPlaceDeactivateControl(); }
  HRESULT UIDeactivate() override { return Self()->UIDeactivateControl(); }
  HRESULT SetObjectRects(const RECT* position, const RECT* clip) override {
    if (position == nullptr || clip == nullptr) return E_POINTER;
    T* self = Self();
    self->m_rcPos = *position;
    if (self->m_hWndCD != nullptr) {
      MoveWindow(self->m_hWndCD, position->left, position->top, position->right - position->left,
                 position->bottom - position->top, TRUE);
    }
    return S_OK;
  }
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
  // Messages for a windowless control: the controls handle none (S_FALSE, the container
  // does the default processing). E_UNEXPECTED unless active windowless.
  HRESULT OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override {
    if (result == nullptr) return E_POINTER;
    *result = 0;
    T* self = Self();
    if (!self->m_bInPlaceActive || !self->m_bWndLess) return E_UNEXPECTED;
    return S_FALSE;
  }
  HRESULT GetDropTarget(IDropTarget** target) override {
    if (target == nullptr) return E_POINTER;
    *target = nullptr;
    return E_NOTIMPL;
  }
};

template <class T>
class IOleInPlaceActiveObjectImpl : public IOleInPlaceActiveObject {
  T* Self() { return static_cast<T*>(this); }

 public:
  HRESULT GetWindow(HWND* window) override { return Self()->GetControlWindow(window); }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
  HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT OnDocWindowActivate(BOOL activate) override {
    if (!activate) Self()->UIDeactivateControl();
    return S_OK;
  }
  HRESULT ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }
};

// ---- the control ----------------------------------------------------------------------------

template <class T>
class IOleControlImpl : public IOleControl {
  T* Self() { return static_cast<T*>(this); }

 public:
  // The controls have no mnemonics: the information is empty and the answer E_NOTIMPL.
  HRESULT GetControlInfo(CONTROLINFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return E_NOTIMPL;
  }
  HRESULT OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT OnAmbientPropertyChange(DISPID member) override {
    if (member == DISPID_AMBIENT_USERMODE || member == DISPID_UNKNOWN) {
      Self()->ReadAmbientUserMode();
    }
    return S_OK;
  }
  // Counts the container's freezes; an unfreeze without a freeze changes nothing.
  HRESULT FreezeEvents(BOOL freeze) override {
    int& count = Self()->m_nFreezeEvents;
    if (freeze) {
      ++count;
    } else if (count > 0) {
      --count;
    }
    return S_OK;
  }
};

// ---- persistence ------------------------------------------------------------------------------

// Reads or writes exactly size bytes: a stream that fails passes its failure on, one that
// ends early is E_FAIL (reading) or STG_E_MEDIUMFULL (writing).
inline HRESULT ReadExactly(IStream* stream, void* buffer, ULONG size) {
  ULONG read = 0;
  HRESULT hr = stream->Read(buffer, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}
inline HRESULT WriteExactly(IStream* stream, const void* buffer, ULONG size) {
  ULONG written = 0;
  HRESULT hr = stream->Write(buffer, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_MEDIUMFULL;
}

template <class T>
class IPersistStreamInitImpl : public IPersistStreamInit {
  T* Self() { return static_cast<T*>(this); }

 public:
  HRESULT GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = T::GetObjectCLSID();
    return S_OK;
  }
  HRESULT IsDirty() override { return Self()->m_bRequiresSave ? S_OK : S_FALSE; }
  // The data of the empty property map: its version. A later version than this one's is
  // E_FAIL.
  HRESULT Load(IStream* stream) override {
    if (stream == nullptr) return E_POINTER;
    DWORD version = 0;
    if (HRESULT hr = ReadExactly(stream, &version, sizeof version); FAILED(hr)) return hr;
    if (version > kControlDataVersion) return E_FAIL;
    Self()->m_bRequiresSave = false;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (stream == nullptr) return E_POINTER;
    const DWORD version = kControlDataVersion;
    if (HRESULT hr = WriteExactly(stream, &version, sizeof version); FAILED(hr)) return hr;
    if (clearDirty) Self()->m_bRequiresSave = false;
    return S_OK;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (size == nullptr) return E_POINTER;
    size->QuadPart = sizeof(DWORD);
    return S_OK;
  }
  HRESULT InitNew() override {
    Self()->m_bRequiresSave = false;
    return S_OK;
  }
};

inline constexpr const OLECHAR* kContentsStream = u"Contents";

// The storage form: the stream form in the storage's stream "Contents".
template <class T>
class IPersistStorageImpl : public IPersistStorage {
  T* Self() { return static_cast<T*>(this); }
  IPersistStreamInit* Stream() { return static_cast<IPersistStreamInit*>(Self()); }

 public:
  HRESULT GetClassID(CLSID* clsid) override { return Stream()->GetClassID(clsid); }
  HRESULT IsDirty() override { return Stream()->IsDirty(); }
  HRESULT InitNew(IStorage* storage) override {
    if (storage == nullptr) return E_POINTER;
    return Stream()->InitNew();
  }
  // A storage without the stream gives the storage's answer (STG_E_FILENOTFOUND).
  HRESULT Load(IStorage* storage) override {
    if (storage == nullptr) return E_POINTER;
    CComPtr<IStream> stream;
    HRESULT hr = storage->OpenStream(kContentsStream, nullptr,
                                     STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    if (!stream) return E_FAIL;
    return Stream()->Load(stream);
  }
  HRESULT Save(IStorage* storage, BOOL) override {
    if (storage == nullptr) return E_POINTER;
    CComPtr<IStream> stream;
    HRESULT hr = storage->CreateStream(
        kContentsStream, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    if (!stream) return E_FAIL;
    return Stream()->Save(stream, TRUE);
  }
  HRESULT SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT HandsOffStorage() override { return S_OK; }
};

template <class T>
class ISpecifyPropertyPagesImpl : public ISpecifyPropertyPages {
 public:
  // No pages.
  HRESULT GetPages(CAUUID* pages) override {
    if (pages == nullptr) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    return S_OK;
  }
};

// ---- quick activation ---------------------------------------------------------------------

template <class T>
class IQuickActivateImpl : public IQuickActivate {
  T* Self() { return static_cast<T*>(this); }

  // Connects sink to the point for iid, if the control has one; 0 when it does not connect.
  DWORD Connect(REFIID iid, IUnknown* sink) {
    if (sink == nullptr) return 0;
    CComPtr<IConnectionPointContainer> container;
    if (FAILED(Self()->GetUnknown()->QueryInterface(IID_IConnectionPointContainer,
                                                    reinterpret_cast<void**>(&container)))) {
      return 0;
    }
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (SUCCEEDED(container->FindConnectionPoint(iid, &point)) &&
        FAILED(point->Advise(sink, &cookie))) {
      cookie = 0;
    }
    return cookie;
  }

 public:
  // Takes the container's site, view sink, ambient user mode and event sinks (connected to
  // the default outgoing interface and the property-notification point, where the control
  // has them), and gives the misc status and the view status. A structure smaller than the
  // fields read or written is E_INVALIDARG.
  HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) override {
    if (container == nullptr || control == nullptr) return E_POINTER;
    if (container->cbSize < offsetof(QACONTAINER, pBindHost) ||
        control->cbSize < offsetof(QACONTROL, dwPointerActivationPolicy)) {
      return E_INVALIDARG;
    }
    T* self = Self();
    self->SetClientSiteOf(container->pClientSite);
    self->m_bUserMode = (container->dwAmbientFlags & QACONTAINER_USERMODE) != 0;
    if (container->pAdviseSink != nullptr) {
      static_cast<IViewObjectEx*>(self)->SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
    }
    control->dwEventCookie = 0;
    if (container->pUnkEventSink != nullptr) {
      CComPtr<IProvideClassInfo2> info;
      GUID source{};
      if (SUCCEEDED(self->GetUnknown()->QueryInterface(IID_IProvideClassInfo2,
                                                       reinterpret_cast<void**>(&info))) &&
          SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source))) {
        control->dwEventCookie = Connect(source, container->pUnkEventSink);
      }
    }
    control->dwPropNotifyCookie = Connect(IID_IPropertyNotifySink, container->pPropertyNotifySink);
    control->dwMiscStatus = T::kMiscStatus;
    control->dwViewStatus = T::kViewStatus;
    if (control->cbSize >= sizeof(QACONTROL)) control->dwPointerActivationPolicy = 0;
    return S_OK;
  }
  HRESULT SetContentExtent(LPSIZEL size) override {
    return static_cast<IOleObject*>(Self())->SetExtent(DVASPECT_CONTENT, size);
  }
  HRESULT GetContentExtent(LPSIZEL size) override {
    return static_cast<IOleObject*>(Self())->GetExtent(DVASPECT_CONTENT, size);
  }
};

// ---- the data object ------------------------------------------------------------------------

// The one format a control renders here: its content as a metafile picture (CF_METAFILEPICT
// on TYMED_MFPICT, lindex -1), drawn within its extent in HIMETRIC units. Any other format is
// DV_E_FORMATETC, DV_E_TYMED, DV_E_DVASPECT or DV_E_LINDEX; data cannot be set.
template <class T>
class IDataObjectImpl : public IDataObject {
  T* Self() { return static_cast<T*>(this); }

 public:
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (medium == nullptr) return E_INVALIDARG;
    if (HRESULT hr = T::CheckFormat(format); FAILED(hr)) return hr;
    T* self = Self();
    HDC dc = CreateMetaFileA(nullptr);
    if (dc == nullptr) return E_OUTOFMEMORY;
    const RECTL bounds{0, 0, self->m_sizeExtent.cx, self->m_sizeExtent.cy};
    self->DrawContent(dc, DVASPECT_CONTENT, -1, bounds, &bounds);
    HMETAFILE metafile = CloseMetaFile(dc);
    auto* picture = new (std::nothrow)
        METAFILEPICT{MM_ANISOTROPIC, self->m_sizeExtent.cx, self->m_sizeExtent.cy, metafile};
    if (picture == nullptr) {
      DeleteMetaFile(metafile);
      return E_OUTOFMEMORY;
    }
    medium->tymed = TYMED_MFPICT;
    medium->hMetaFilePict = picture;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override { return T::CheckFormat(format); }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    if (formats == nullptr) return E_POINTER;
    *formats = nullptr;
    if (direction == DATADIR_SET) return E_NOTIMPL;
    if (direction != DATADIR_GET) return E_INVALIDARG;
    std::vector<FORMATETC> list{{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT}};
    return MakeEnumerator<CComEnumFORMATETC>(list, Self()->GetUnknown(), formats);
  }
  HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                  DWORD* connection) override {
    if (connection) *connection = 0;
    if (format == nullptr || sink == nullptr || connection == nullptr) return E_INVALIDARG;
    if (HRESULT hr = T::CheckFormat(format); FAILED(hr)) return hr;
    // The target device is the caller's, lent for this call; the rendering is the same for
    // every device, so the advise keeps the format without it.
    FORMATETC kept = *format;
    kept.ptd = nullptr;
    return Self()->m_dataAdvise.Advise(sink, kept, flags, connection);
  }
  HRESULT DUnadvise(DWORD connection) override { return Self()->m_dataAdvise.Unadvise(connection); }
  HRESULT EnumDAdvise(IEnumSTATDATA** advises) override {
    return Self()->m_dataAdvise.Enum(Self()->GetUnknown(), advises);
  }
};

}  // namespace ATL
