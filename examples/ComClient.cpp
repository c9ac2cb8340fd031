// A COM automation client of the engine, calling it late-bound as a script host does: every
// object made by ProgID, every call looked up by name (GetIDsOfNames) and made through
// IDispatch::Invoke.
//
//   comreg /abs/path/lib/libautoproxy_vs100.so      once: registers the server's classes
//   com_client java:DemoEngine:/abs/path/demo-bootstrap.xml [connection]
//
// comreg writes the classes (ProgIDs "Autoproxy.KOSComEngineProxy", "Autoproxy.KOSComUserTicket",
// ...; each also with ".1") into the registry file that every COM client of this user reads:
// $COMLAYER_REGISTRY when set, else ~/.local/share/kosmarin/com-registry ($XDG_DATA_HOME
// instead of ~/.local/share when set). The file must belong to the user and be writable by
// no one else. `comreg -u <module>` removes the classes again.
//
// The engine proxy's engineIOR property is the engine URL: "java:<process>:<bootstrap file>"
// starts the Java engine in this process (examples/demo-bootstrap.xml explains the file).
// A failing call answers DISP_E_EXCEPTION (0x80020009) with the reason in the exception
// information's description.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/atl.h"
#include "platform/com/runtime.h"

namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

struct CallFailed {
  std::string what;
};

std::u16string wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

void check(HRESULT hr, const std::string& what) {
  if (SUCCEEDED(hr)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  throw CallFailed{what + " failed: " + code};
}

// A late-bound call; arguments in script order (Invoke takes them last first).
CComVariant invoke(IDispatch* object, std::string_view name, WORD flags,
                   std::vector<CComVariant> arguments = {}) {
  std::u16string member = wide(name);
  LPOLESTR names[] = {member.data()};
  DISPID id = 0;
  check(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), std::string(name));
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  CComVariant result;
  EXCEPINFO exception{};
  UINT argumentError = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, &result, &exception,
                              &argumentError);
  std::string description = comlayer::AnsiFromBstr(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  if (FAILED(hr)) throw CallFailed{std::string(name) + " failed: " + description};
  return result;
}

CComPtr<IDispatch> create(std::string_view progId) {
  CLSID clsid{};
  check(CLSIDFromProgID(wide(progId).c_str(), &clsid),
        std::string("CLSIDFromProgID(\"") + std::string(progId) + "\") (run comreg first)");
  CComPtr<IDispatch> object;
  check(CoCreateInstance(clsid, &object), "CoCreateInstance " + std::string(progId));
  return object;
}

CComVariant text(std::string_view value) { return CComVariant(CComBSTR(value)); }

int run(const std::string& engineUrl, const std::string& connection) {
  CComPtr<IDispatch> engine = create("Autoproxy.KOSComEngineProxy");
  invoke(engine, "engineIOR", DISPATCH_PROPERTYPUT, {text(engineUrl)});
  invoke(engine, "initialize", DISPATCH_METHOD);

  CComPtr<IDispatch> user = create("Autoproxy.KOSComUserTicket");
  invoke(user, "userId", DISPATCH_PROPERTYPUT, {text("trader")});
  invoke(user, "sessionId", DISPATCH_PROPERTYPUT, {text("com-session")});

  const CComVariant ticket(static_cast<IDispatch*>(user));
  invoke(engine, "connect", DISPATCH_METHOD, {ticket, text(connection)});
  // isConnected answers a LONG, 1 or 0.
  CComVariant connected = invoke(engine, "isConnected", DISPATCH_METHOD, {ticket, text(connection)});
  std::printf("%s connected: %s\n", connection.c_str(),
              connected.vt == VT_I4 && connected.lVal != 0 ? "yes" : "no");
  invoke(engine, "disconnect", DISPATCH_METHOD, {ticket, text(connection), text("end of example")});
  invoke(engine, "uninitialize", DISPATCH_METHOD);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s java:<process>:<bootstrap file> [connection]\n", argv[0]);
    return 2;
  }
  // The client's thread lives in a single-threaded apartment, as a script host's does.
  if (FAILED(CoInitialize(nullptr))) return 1;
  int rc = 1;
  try {
    rc = run(argv[1], argc > 2 ? argv[2] : "DEMO");
  } catch (const CallFailed& failure) {
    std::fprintf(stderr, "%s\n", failure.what.c_str());
  }
  CoUninitialize();
  return rc;
}
