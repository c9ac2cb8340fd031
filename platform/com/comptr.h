/*
 * Ties COM ownership to C++ scope: each wrapper holds one raw resource and gives it back in its
 * destructor. Copying a pointer wrapper takes another reference, while copying the string or
 * variant wrapper duplicates the content. Moving from the first two leaves the source null; the
 * variant has no move operations, so std::move on it still copies. Attach and Detach pass
 * ownership to and from raw code without an extra reference or copy.
 */
#pragma once
// Owning wrappers: CComPtr (one reference), CComBSTR (one BSTR), CComVariant (one VARIANT).

#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

namespace ATL {

template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* p) : p(p) {  // NOLINT: takes a new reference, as ATL's does
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p) {}
  CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  ~CComPtr() { Release(); }
  CComPtr& operator=(const CComPtr& o) {
    // The temporary takes its reference before the old one is released by its destructor.
    // Assigning the pointer already held moves its count from 1 to 2 and back to 1, so the object
    // survives.
    CComPtr(o).Swap(*this);
    return *this;
  }
  CComPtr& operator=(CComPtr&& o) noexcept {
    CComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  CComPtr& operator=(T* q) {
    CComPtr(q).Swap(*this);
    return *this;
  }

  T* operator->() const { return p; }
  operator T*() const { return p; }  // NOLINT
  T** operator&() { return &p; }     // for out parameters: must be empty
  void Release() {
    // The member is nulled before the call, so code that runs during the object's destruction and
    // reaches this wrapper finds it empty.
    if (T* q = std::exchange(p, nullptr)) q->Release();
  }
  // Takes over a reference the caller already owns, so there is no AddRef, unlike assignment from
  // a raw pointer.
  void Attach(T* q) {
    Release();
    p = q;
  }
  T* Detach() { return std::exchange(p, nullptr); }
  void Swap(CComPtr& o) noexcept { std::swap(p, o.p); }
  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    // The IID is derived from Q, so it cannot disagree with the type of out.
    return p ? p->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(out)) : E_POINTER;
  }
  HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  T* p = nullptr;
};

class CComBSTR {
 public:
  CComBSTR() = default;
  explicit CComBSTR(LPCOLESTR text) : m_str(SysAllocString(text)) {}
  explicit CComBSTR(std::u16string_view text)
      : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  explicit CComBSTR(std::string_view ansi) : m_str(comlayer::BstrFromAnsi(ansi)) {}
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(std::exchange(o.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(CComBSTR o) noexcept {
    std::swap(m_str, o.m_str);
    return *this;
  }

  operator BSTR() const { return m_str; }  // NOLINT
  BSTR* operator&() { return &m_str; }     // for out parameters: must be empty
  UINT Length() const { return SysStringLen(m_str); }
  // Copies by stored length, so a NUL between two letters survives and the copy still has three
  // units.
  BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, Length()) : nullptr; }
  void Attach(BSTR s) {
    SysFreeString(m_str);
    m_str = s;
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  void Empty() { Attach(nullptr); }
  std::string ToAnsi() const { return comlayer::AnsiFromBstr(m_str); }
  std::u16string_view View() const { return {m_str ? m_str : u"", Length()}; }

  BSTR m_str = nullptr;
};

class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(const VARIANT& v) {  // NOLINT: deep copy
    // VariantCopy clears its destination first, so the type tag must be valid before the call.
    VariantInit(this);
    VariantCopy(this, &v);
  }
  CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
  explicit CComVariant(LONG value) {
    VariantInit(this);
    vt = VT_I4;
    lVal = value;
  }
  explicit CComVariant(double value) {
    VariantInit(this);
    vt = VT_R8;
    dblVal = value;
  }
  explicit CComVariant(LPCOLESTR text) {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = SysAllocString(text);
  }
  explicit CComVariant(IDispatch* object);  // takes a reference
  ~CComVariant() { VariantClear(this); }
  CComVariant& operator=(const CComVariant& o) {
    if (this != &o) VariantCopy(this, &o);
    return *this;
  }
  HRESULT Clear() { return VariantClear(this); }
  HRESULT ChangeType(VARTYPE to, const VARIANT* src = nullptr) {
    return VariantChangeType(this, src ? src : this, 0, to);
  }
  HRESULT Detach(VARIANT* dest) {
    // dest must already be initialised, because it is cleared here. The plain assignment then
    // moves any BSTR or reference, and resetting this object keeps its destructor from freeing the
    // same thing again.
    VariantClear(dest);
    *dest = *this;
    VariantInit(this);
    return S_OK;
  }
};

inline CComVariant::CComVariant(IDispatch* object) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = object;
  if (object) object->AddRef();
}

}  // namespace ATL
