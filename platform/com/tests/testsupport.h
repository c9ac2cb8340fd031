#pragma once
// Helpers shared by the layer's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/runtime.h"

namespace comtest {

// A directory of its own under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  int exitCode = -1;
  std::string out;
};
// Runs a program with extra environment entries ("NAME=value") and collects its stdout.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Loads the test server by its absolute path and runs its DllRegisterServer (in this process).
HRESULT registerTestServer();

// Late-bound calls by member name. Arguments in declaration order.
HRESULT invoke(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args,
               VARIANT* result, EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr);
HRESULT putProperty(IDispatch* object, const char16_t* name, VARIANT value);

VARIANT i4(LONG v);

// An event sink implemented by hand, as a script host would: answers IUnknown, IDispatch and
// the outgoing IID, and records the first argument of every call with the calling thread (for
// an object argument: the value of its threadId property).
class RecordingSink : public IDispatch {
 public:
  explicit RecordingSink(const IID& outgoing) : outgoing_(outgoing) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

  std::vector<LONG> values;       // the first argument as a number, per call
  std::vector<DWORD> threads;     // the thread of each call
  std::vector<DISPID> members;
  HRESULT answer = S_OK;          // what Invoke returns
  std::atomic<ULONG> refs_{1};

 private:
  virtual ~RecordingSink() = default;
  IID outgoing_;
};

// The calling thread in a single-threaded apartment for the life of the object.
class Apartment {
 public:
  Apartment() { EXPECT_EQ(S_OK, CoInitialize(nullptr)); }
  ~Apartment() { CoUninitialize(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

}  // namespace comtest
