// The thirteen classes of the object map. Each answers its interfaces now; the members of
// the dual interfaces are built class by class (until then they answer E_NOTIMPL).
//
// - Plain classes: their dual interface, IDispatch (the same interface) and
//   ISupportErrorInfo, which answers S_OK for the dual interface only.
// - Controls (engine proxy and the two suppliers) add IProvideClassInfo and
//   IProvideClassInfo2; the suppliers also contain two connection points, the
//   property-notification point (never fired) and the event point, which fires from the
//   engine's threads (EventSupplierClasses.h). The layer has no view or
//   in-place interfaces, so no container asks a control to draw itself: the design-time
//   drawing is drawControl (ControlDrawing.h) with the caption of the class table.
#pragma once

#include "autoproxy/AutoproxyClasses.h"
#include "autoproxy/AutoproxyInterfaces.h"
#include "PendingMembers.h"
#include "platform/com/atl.h"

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

// A control; psrc names its default outgoing interface (null: none).
template <class T, const CLSID* pclsid, class I, const IID* psrc>
class ControlClass : public ClassBase<T, pclsid, I>,
                     public ATL::IProvideClassInfo2Impl<pclsid, psrc, &LIBID_AUTOPROXYLib> {
};

}  // namespace autoproxy

// The classes with their members, each family in its own header.
#include "ValueClasses.h"
#include "MessageClasses.h"
#include "EngineProxyClass.h"
#include "EventSupplierClasses.h"
