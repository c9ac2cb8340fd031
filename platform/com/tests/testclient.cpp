// A client in its own process: creates the class named by a ProgID through the registry and
// calls add(a, b) late-bound. Prints the sum; exit code 0, or 2 with the failing HRESULT.
// With --write-keys it makes n registry changes of one key each instead.
//
//   comlayer_testclient <ProgID> <a> <b>
//   comlayer_testclient --write-keys <prefix> <n>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

namespace {

int fail(const char* what, HRESULT hr) {
  std::printf("%s failed: 0x%08" PRIX32 "\n", what, static_cast<std::uint32_t>(hr));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  if (std::string(argv[1]) == "--write-keys") {
    const int n = std::atoi(argv[3]);
    for (int i = 0; i < n; ++i) {
      const std::string key = std::string(argv[2]) + "\\" + std::to_string(i);
      const HRESULT hr = comlayer::RegistryEdit(
          [&](comlayer::RegistryTree& tree) { return tree.SetValue(key, "", "x"); });
      if (FAILED(hr)) return fail("RegistryEdit", hr);
    }
    return 0;
  }
  CoInitialize(nullptr);
  int rc = 0;
  {
    const std::u16string progId = comlayer::Utf16FromUtf8(argv[1]);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) return fail("CLSIDFromProgID", hr);
    ATL::CComPtr<IDispatch> object;
    hr = CoCreateInstance(clsid, &object);
    if (FAILED(hr)) return fail("CoCreateInstance", hr);
    LPOLESTR name = const_cast<LPOLESTR>(u"ADD");
    DISPID id = 0;
    hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return fail("GetIDsOfNames", hr);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[1].vt = VT_I4, args[1].lVal = std::atoi(argv[2]);
    args[0].vt = VT_I4, args[0].lVal = std::atoi(argv[3]);
    DISPPARAMS params{args, nullptr, 2, 0};
    ATL::CComVariant result;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                        nullptr, nullptr);
    if (FAILED(hr)) return fail("Invoke", hr);
    std::printf("%" PRId32 "\n", result.lVal);
  }
  CoUninitialize();
  return rc;
}
