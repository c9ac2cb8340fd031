// The thirteen classes of the object map. Each answers its interfaces now; the members of
// the dual interfaces are built class by class (until then they answer E_NOTIMPL).
//
// - Plain classes: their dual interface, IDispatch (the same interface) and
//   ISupportErrorInfo, which answers S_OK for the dual interface only.
// - Controls (engine proxy and the two suppliers) are ActiveX controls: the control bases of
//   the COM layer (atlctl.h: object, view, in-place activation windowless or windowed,
//   control, persistence of the empty property map, no property pages, quick activation,
//   data object) with the drawing of drawControl (ControlDrawing.h) and the caption of the
//   class table, plus IProvideClassInfo and IProvideClassInfo2; the suppliers also contain
//   two connection points, the property-notification point (never fired) and the event
//   point, which fires from the engine's threads (EventSupplierClasses.h).
#pragma once

#include "autoproxy/AutoproxyClasses.h"
#include "autoproxy/AutoproxyInterfaces.h"
#include "PendingMembers.h"
#include "platform/com/atl.h"
#include "platform/com/atlctl.h"

namespace autoproxy {

// The classes live only inside the server (the library's symbols are hidden); clients reach
// them through COM.
//
// The bases every class shares. T is the implementation class, I its dual interface.
template <class T, const CLSID* pclsid, class I>
class ClassBase : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                  public ATL::CComCoClass<T, pclsid>,
                  public Pending<I>,
                  public ATL::ISupportErrorInfoImpl<&I::kIid> {
};

template <class T, const CLSID* pclsid, class I>
class PlainClass : public ClassBase<T, pclsid, I> {
public:
    BEGIN_COM_MAP(PlainClass)
    COM_INTERFACE_ENTRY(I)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
};

// Draws a control's design-time picture on a device context of the COM layer.
void drawOn(HDC dc, const RECTL& bounds, const CLSID& clsid);

// A control; psrc names its default outgoing interface (null: none).
template <class T, const CLSID* pclsid, class I, const IID* psrc>
class ControlClass : public ClassBase<T, pclsid, I>,
                     public ATL::CComControl<T>,
                     public ATL::IViewObjectExImpl<T>,
                     public ATL::IOleInPlaceObjectWindowlessImpl<T>,
                     public ATL::IOleInPlaceActiveObjectImpl<T>,
                     public ATL::IOleControlImpl<T>,
                     public ATL::IOleObjectImpl<T>,
                     public ATL::IPersistStreamInitImpl<T>,
                     public ATL::ISpecifyPropertyPagesImpl<T>,
                     public ATL::IQuickActivateImpl<T>,
                     public ATL::IPersistStorageImpl<T>,
                     public ATL::IDataObjectImpl<T>,
                     public ATL::IProvideClassInfo2Impl<pclsid, psrc, &LIBID_AUTOPROXYLib> {
public:
    // As the registration scripts' MiscStatus says (132497): the controls take no space and
    // draw nothing in a running container.
    static constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                         OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                         OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST;
    static constexpr DWORD kViewStatus = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;

    HRESULT OnDraw(ATL::ATL_DRAWINFO& di)
    {
        drawOn(di.hdcDraw, *di.prcBounds, *pclsid);
        return S_OK;
    }
};

// The control set of the COM map, in the order the controls answer it.
#define AUTOPROXY_CONTROL_ENTRIES                                                              \
    COM_INTERFACE_ENTRY(IViewObjectEx)                                                         \
    COM_INTERFACE_ENTRY(IViewObject2)                                                          \
    COM_INTERFACE_ENTRY(IViewObject)                                                           \
    COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)                                           \
    COM_INTERFACE_ENTRY(IOleInPlaceObject)                                                     \
    COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)                              \
    COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)                                               \
    COM_INTERFACE_ENTRY(IOleControl)                                                           \
    COM_INTERFACE_ENTRY(IOleObject)                                                            \
    COM_INTERFACE_ENTRY(IPersistStreamInit)                                                    \
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)                                         \
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)                                                 \
    COM_INTERFACE_ENTRY(IQuickActivate)                                                        \
    COM_INTERFACE_ENTRY(IPersistStorage)                                                       \
    COM_INTERFACE_ENTRY(IDataObject)

}  // namespace autoproxy

// The classes with their members, each family in its own header.
#include "ValueClasses.h"
#include "MessageClasses.h"
#include "EngineProxyClass.h"
#include "EventSupplierClasses.h"
