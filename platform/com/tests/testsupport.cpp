/*
 * Gives the tests a scratch directory, a child process runner, registration of the test server,
 * late-bound calls and a recording event sink. A late-bound call resolves the name to a DISPID,
 * turns the arguments into the order COM expects and then calls Invoke. The sink does the reverse
 * on the receiving side, and itself uses the late-bound helper to question an object it is given.
 */
#include "platform/com/tests/testsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/com/registry.h"

extern char** environ;

namespace comtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/comlayer-XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(nullptr, made);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ProcessResult result;
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor 1
  // does not carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  // These hold pointers into argv and envStrings, so envStrings must be complete first: growing it
  // later could move the texts.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // No PATH search takes place, so argv must be non-empty and start with a usable path.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent's write end is closed before reading; while it stayed open, read would never report
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
    // Waiting comes after the output is drained, because a child blocked on a full pipe would
    // never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(pipeFds[0]);
  return result;
}

HRESULT registerTestServer() {
  void* module = nullptr;
  HRESULT hr = comlayer::LoadModule(COMLAYER_TESTSERVER, &module);
  if (FAILED(hr)) return hr;
  void* entry = nullptr;
  if (hr = comlayer::ModuleFunction(module, "DllRegisterServer", &entry); FAILED(hr)) return hr;
  return reinterpret_cast<DllRegisterServerFn>(entry)();
}

HRESULT invoke(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args,
               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // DISPPARAMS holds arguments last to first: (1, 2, 3) is passed as 3, 2, 1. The VARIANTs are
  // copied bitwise, so the caller still owns their contents.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // A property put must name its new value with DISPID_PROPERTYPUT; after the reversal that value,
  // declared last, sits at index 0, where the named argument is expected.
  DISPID put = DISPID_PROPERTYPUT;
  const bool isPut = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), isPut ? &put : nullptr,
                    static_cast<UINT>(reversed.size()), isPut ? 1u : 0u};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo, argErr);
}

HRESULT putProperty(IDispatch* object, const char16_t* name, VARIANT value) {
  return invoke(object, name, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

HRESULT RecordingSink::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != outgoing_) return E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG RecordingSink::Release() {
  // The count is kept in a local because the object may be gone by the return. A sink must
  // therefore be created with new.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT RecordingSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT RecordingSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                              EXCEPINFO*, UINT*) {
  members.push_back(member);
  threads.push_back(GetCurrentThreadId());
  // Stays -1 when there is no argument or it cannot be converted, so values still gets an entry
  // for the call.
  LONG value = -1;
  // Arguments arrive reversed, so the first declared one is the last element.
  const VARIANT* first = params && params->cArgs > 0 ? &params->rgvarg[params->cArgs - 1] : nullptr;
  if (first && first->vt == VT_DISPATCH && first->pdispVal) {
    // An object: record the thread its threadId property runs on.
    VARIANT tid;
    VariantInit(&tid);
    if (SUCCEEDED(invoke(first->pdispVal, u"threadId", DISPATCH_PROPERTYGET, {}, &tid))) value = tid.lVal;
    VariantClear(&tid);
  } else if (first) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(VariantChangeType(&v, &params->rgvarg[params->cArgs - 1], 0, VT_I4))) value = v.lVal;
    VariantClear(&v);
  }
  values.push_back(value);
  return answer;
}

VARIANT i4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

}  // namespace comtest
