#pragma once
// Base of the layer's objects that live as long as the process (the Global Interface Table,
// type libraries and their type information): IUnknown answers IUnknown and I, and the
// reference count is not kept.

#include "platform/com/interfaces.h"

namespace comlayer {

template <class I>
class Immortal : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != uuidof<I>()) return E_NOINTERFACE;
    *out = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

}  // namespace comlayer
