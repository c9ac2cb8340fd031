// Making the server's own objects from inside the server, and walking the COM iterators.
#pragma once

#include "Classes.h"

#include "autoproxy/ComConversions.h"
#include "autoproxy/ErrorReports.h"

namespace autoproxy {

// A new object of class T with no reference yet: the caller wraps it in a CComPtr at once.
// A failure is raised as ComFailure.
template <class T>
ATL::CComObject<T>* newInstance()
{
    ATL::CComObject<T>* object = nullptr;
    check(ATL::CComObject<T>::CreateInstance(&object));
    return object;
}

// A new object of one of the thirteen classes, asked for interface I.
template <class I>
ATL::CComPtr<I> newObject(REFCLSID clsid)
{
    ATL::CComPtr<I> object;
    check(createObject(clsid, uuidof<I>(), reinterpret_cast<void**>(&object)));
    return object;
}

// Calls visit(Element*) for each element of a field or field-group iterator, in order, until
// visit returns false. A null iterator has no elements; failing calls are raised.
template <class Element, class Iterator, class Visit>
void forEach(Iterator* iterator, Visit&& visit)
{
    if (iterator == nullptr)
        return;
    for (LONG more = 0; check(iterator->get_hasNext(&more)), more != 0;
         check(iterator->toNext())) {
        ATL::CComPtr<Element> element;
        check(iterator->get_current(&element));
        if (!visit(element.p))
            return;
    }
}

// A new copy of a stored text for an out parameter, its full length; null when none.
inline HRESULT copyText(const ATL::CComBSTR& stored, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (stored.m_str == nullptr)
        return S_OK;
    *out = stored.Copy();
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Stores a copy of text up to its first NUL; a null text clears, the stored BSTR itself
// changes nothing.
inline HRESULT storeText(ATL::CComBSTR& stored, BSTR text)
{
    if (text == stored.m_str)
        return S_OK;
    if (text == nullptr) {
        stored.Empty();
        return S_OK;
    }
    BSTR copy = SysAllocString(text);
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    stored.Attach(copy);
    return S_OK;
}

}  // namespace autoproxy
