// Creations that throw: the layer's creators turn an exception from an object's constructor or
// its FinalConstruct into a failing HRESULT (no exception leaves IClassFactory::CreateInstance)
// and release the object they made.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/com/atl.h"

using namespace ATL;

namespace creatortest {

// Makes one small COM object fail at a chosen stage of its creation and checks what the creators
// hand back. `failure` selects the stage, `failIf` throws when that stage is reached, and `alive`
// counts objects whose constructor finished and whose destructor has not run. Both variables are
// shared by the whole test, so `failure` has to be set before each creation, and `alive` must be
// back at 0 after a failed one.
enum class Failure { none, constructor, finalConstruct, outOfMemory, notAnException };
Failure failure = Failure::none;
int alive = 0;

// The two special kinds throw only from FinalConstruct, when the object already exists and has to
// be destroyed by the creator.
void failIf(Failure where) {
  if (failure != where) {
    if (failure == Failure::outOfMemory && where == Failure::finalConstruct) throw std::bad_alloc();
    if (failure == Failure::notAnException && where == Failure::finalConstruct) throw 7;
    return;
  }
  throw std::runtime_error("cannot make it");
}

class CThrower : public CComObjectRootEx<CComSingleThreadModel>, public IUnknown {
 public:
  CThrower() {
    // Throws before the count goes up: a constructor that throws gets no destructor call to bring
    // it down again.
    failIf(Failure::constructor);
    ++alive;
  }
  ~CThrower() { --alive; }
  HRESULT FinalConstruct() {
    failIf(Failure::finalConstruct);
    return S_OK;
  }

  BEGIN_COM_MAP(CThrower)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()
};

using Creator = CComCreator<CComObject<CThrower>>;

TEST(CreatorTest, AnExceptionFromConstructionFailsTheCreationAndReleasesTheObject) {
  const struct {
    Failure failure;
    HRESULT result;
  } cases[] = {
      {Failure::constructor, E_FAIL},
      {Failure::finalConstruct, E_FAIL},
      {Failure::outOfMemory, E_OUTOFMEMORY},
      {Failure::notAnException, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    failure = c.failure;
    // Starts as a non-null pointer so that the null check below proves the creator cleared it.
    IUnknown* made = reinterpret_cast<IUnknown*>(&failure);
    EXPECT_EQ(Creator::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)),
              c.result);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(alive, 0);

    CComObject<CThrower>* plain = reinterpret_cast<CComObject<CThrower>*>(&failure);
    EXPECT_EQ(CComObject<CThrower>::CreateInstance(&plain), c.result);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(alive, 0);
  }

  failure = Failure::none;
  IUnknown* made = nullptr;
  ASSERT_EQ(Creator::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)), S_OK);
  EXPECT_EQ(alive, 1);
  made->Release();
  EXPECT_EQ(alive, 0);
}

}  // namespace creatortest
