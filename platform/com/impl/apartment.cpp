// Apartments, the message pump, cross-apartment calls and the Global Interface Table.
//
// Threads: an STA's queue is served only by its own thread (in CoPumpMessages, or while that
// thread waits for one of its own outgoing calls). An object reachable from other
// apartments is held by a Stub; the Stub's reference is released on the owner's thread,
// either when the last proxy lets go (queued to the owner) or when the owner leaves its
// apartment (then every stub is emptied at once and queued calls answer RPC_E_DISCONNECTED).

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/impl/immortal.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/com/typelib.h"

namespace comlayer {
namespace {

struct Stub;

struct Task {
  std::function<void()> run;
  std::function<void()> disconnect;  // null: the task must run even at teardown (a release)
};

struct Apartment {
  explicit Apartment(bool singleThreaded, DWORD owner) : sta(singleThreaded), ownerTid(owner) {}
  const bool sta;
  const DWORD ownerTid;  // 0 for the MTA
  std::mutex m;
  std::condition_variable cv;
  std::deque<Task> queue;
  bool alive = true;
  bool quit = false;
  std::set<Stub*> stubs;
};

// Holds one reference on an object of an apartment for proxies in other apartments.
struct Stub {
  Stub(std::shared_ptr<Apartment> apartment, IUnknown* object, bool dispatch)
      : owner(std::move(apartment)), obj(object), dispatchable(dispatch) {}
  ~Stub();
  const std::shared_ptr<Apartment> owner;
  IUnknown* obj;            // guarded by owner->m; null once released
  const bool dispatchable;  // the object answers IDispatch
};

struct ThreadState {
  int count = 0;
  std::shared_ptr<Apartment> apartment;
  ~ThreadState();
};

thread_local ThreadState t_state;

std::mutex g_mutex;  // guards g_mta, g_mtaThreads and g_stas
std::shared_ptr<Apartment> g_mta;
int g_mtaThreads = 0;
std::map<DWORD, std::weak_ptr<Apartment>> g_stas;

bool isOwnerThread(const Apartment& a) {
  return t_state.apartment.get() == &a && t_state.count > 0;
}

Stub::~Stub() {
  IUnknown* object = nullptr;
  bool releaseHere = false;
  {
    std::lock_guard lock(owner->m);
    owner->stubs.erase(this);
    object = std::exchange(obj, nullptr);
    if (object != nullptr && owner->alive) {
      if (!owner->sta || isOwnerThread(*owner)) {
        releaseHere = true;
      } else {
        owner->queue.push_back(Task{[object] { object->Release(); }, nullptr});
        owner->cv.notify_all();
      }
    }
  }
  if (releaseHere) object->Release();
}

std::shared_ptr<Stub> makeStub(const std::shared_ptr<Apartment>& owner, IUnknown* object) {
  // Called on the owner's thread (or in the MTA): object gets one reference for the stub.
  IDispatch* dispatch = nullptr;
  const bool dispatchable = SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
  if (dispatch) dispatch->Release();
  object->AddRef();
  auto stub = std::make_shared<Stub>(owner, object, dispatchable);
  std::lock_guard lock(owner->m);
  if (!owner->alive) {  // cannot happen on the owner's own thread; kept for the MTA's end
    stub->obj = nullptr;
    object->Release();
  } else {
    owner->stubs.insert(stub.get());
  }
  return stub;
}

// Leaves the apartment: fails queued calls, runs queued releases, releases every stub's object.
void teardown(const std::shared_ptr<Apartment>& a) {
  std::deque<Task> tasks;
  std::vector<IUnknown*> objects;
  {
    std::lock_guard lock(a->m);
    a->alive = false;
    tasks.swap(a->queue);
    for (Stub* s : a->stubs) {
      if (IUnknown* o = std::exchange(s->obj, nullptr)) objects.push_back(o);
    }
    a->stubs.clear();
  }
  if (a->sta) {
    std::lock_guard lock(g_mutex);
    g_stas.erase(a->ownerTid);
  }
  for (Task& t : tasks) {
    if (t.disconnect) {
      t.disconnect();
    } else {
      t.run();
    }
  }
  for (IUnknown* o : objects) o->Release();
}

ThreadState::~ThreadState() {
  // A thread that ends inside its apartment leaves it now, so that nobody waits for it.
  if (count > 0 && apartment) {
    count = 1;
    CoUninitialize();
  }
}

// Runs one queued task of the calling STA; false when the queue was empty.
bool runOne(Apartment& a) {
  Task task;
  {
    std::lock_guard lock(a.m);
    if (a.queue.empty()) return false;
    task = std::move(a.queue.front());
    a.queue.pop_front();
  }
  task.run();
  return true;
}

// Runs fn in apartment `owner`: directly when that is the caller's apartment or the MTA,
// otherwise on the owner's thread while the caller waits (serving its own STA meanwhile).
HRESULT callIn(const std::shared_ptr<Apartment>& owner, const std::function<HRESULT()>& fn) {
  if (!owner->sta || isOwnerThread(*owner)) return fn();

  const std::shared_ptr<Apartment> self =
      t_state.count > 0 && t_state.apartment->sta ? t_state.apartment : nullptr;
  // The caller waits on its own apartment's condition (or a private one outside an STA).
  const auto waiter = self ? self : std::make_shared<Apartment>(false, 0);
  struct Completion {
    bool done = false;
    HRESULT hr = S_OK;
  };
  auto completion = std::make_shared<Completion>();
  auto complete = [waiter, completion](HRESULT hr) {
    std::lock_guard lock(waiter->m);
    completion->hr = hr;
    completion->done = true;
    waiter->cv.notify_all();
  };
  {
    std::lock_guard lock(owner->m);
    if (!owner->alive) return RPC_E_DISCONNECTED;
    owner->queue.push_back(Task{[fn, complete] { complete(fn()); },
                                [complete] { complete(RPC_E_DISCONNECTED); }});
    owner->cv.notify_all();
  }
  while (true) {
    Task task;
    {
      std::unique_lock lock(waiter->m);
      waiter->cv.wait(lock, [&] { return completion->done || (self && !self->queue.empty()); });
      if (completion->done) return completion->hr;
      task = std::move(self->queue.front());
      self->queue.pop_front();
    }
    task.run();
  }
}

// ---- the dispatch proxy --------------------------------------------------------------------

IUnknown* wrapFor(const std::shared_ptr<Apartment>& owner, IUnknown* object);

class DispatchProxy final : public IDispatch {
 public:
  DispatchProxy(std::shared_ptr<Stub> stub, const IID& iid) : m_stub(std::move(stub)), m_iid(iid) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != m_iid) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    return onOwner([count](IDispatch* d) { return d->GetTypeInfoCount(count); });
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    // Type information is immutable and shared between threads.
    return onOwner([=](IDispatch* d) { return d->GetTypeInfo(index, lcid, info); });
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return onOwner([&](IDispatch* d) { return d->GetIDsOfNames(iid, names, count, lcid, ids); });
  }
  HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    // Interface arguments of the caller's STA reach the callee as proxies back to it.
    const bool crossing = m_stub->owner->sta && !isOwnerThread(*m_stub->owner);
    std::vector<VARIANTARG> args;
    std::vector<IUnknown*> wrapped;
    DISPPARAMS marshalled{};
    if (params != nullptr) {
      marshalled = *params;
      if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
      args.assign(params->rgvarg, params->rgvarg + params->cArgs);
      if (crossing && t_state.count > 0 && t_state.apartment->sta) {
        for (VARIANTARG& a : args) {
          if ((a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN) && a.punkVal != nullptr) {
            IUnknown* proxy = wrapFor(t_state.apartment, a.punkVal);
            if (proxy == nullptr) continue;
            wrapped.push_back(proxy);
            a.punkVal = proxy;
          }
        }
      }
      marshalled.rgvarg = args.empty() ? nullptr : args.data();
    }
    // An error object the callee left (a failure without EXCEPINFO) goes to the caller's thread.
    IErrorInfo* error = nullptr;
    const HRESULT hr = onOwner([&](IDispatch* d) {
      HRESULT r = d->Invoke(member, iid, lcid, flags, params ? &marshalled : nullptr, result,
                            excepInfo, argErr);
      if (FAILED(r) && GetErrorInfo(0, &error) != S_OK) error = nullptr;
      if (SUCCEEDED(r) && result && (result->vt == VT_DISPATCH || result->vt == VT_UNKNOWN) &&
          result->punkVal != nullptr && crossing) {
        if (IUnknown* proxy = wrapFor(m_stub->owner, result->punkVal)) {
          result->punkVal->Release();
          result->punkVal = proxy;
        }
      }
      return r;
    });
    for (IUnknown* p : wrapped) p->Release();
    if (error != nullptr) {
      SetErrorInfo(0, error);
      error->Release();
    }
    return hr;
  }

 private:
  ~DispatchProxy() = default;

  template <class F>
  HRESULT onOwner(F f) {
    std::shared_ptr<Stub> stub = m_stub;
    return callIn(stub->owner, [stub, &f]() -> HRESULT {
      if (stub->obj == nullptr) return RPC_E_DISCONNECTED;  // read on the owner's thread
      IDispatch* d = nullptr;
      HRESULT hr = stub->obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
      if (FAILED(hr)) return hr;
      hr = f(d);
      d->Release();
      return hr;
    });
  }

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<Stub> m_stub;
  IID m_iid;
};

// A proxy for an object of STA `owner` (called on the owner's thread); null when the object
// has no IDispatch and must travel as it is.
IUnknown* wrapFor(const std::shared_ptr<Apartment>& owner, IUnknown* object) {
  auto stub = makeStub(owner, object);
  if (!stub->dispatchable) return nullptr;
  return new DispatchProxy(std::move(stub), IID_IDispatch);
}

// Whether a dispatch proxy may answer iid. It implements IDispatch only, so it can stand in for
// a dispinterface but not for the vtable of a dual or custom interface: an IID that a
// registered type library describes as anything but a dispinterface is reachable across
// apartments only through IDispatch. An IID no library describes is taken as a dispinterface
// (the outgoing interfaces of event sinks). Only what a loaded library says is remembered: an
// IID looked up before its library is registered is looked up again later.
bool proxyAnswers(REFIID iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch) return true;
  static std::mutex mutex;
  static std::map<GUID, bool> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(iid); it != cache.end()) return it->second;
  }
  bool answers = true;
  bool described = false;  // a registered library was loaded
  const std::string key = "Interface\\" + GuidToString(iid) + "\\TypeLib";
  std::string libText, version;
  unsigned major = 0, minor = 0;
  if (SUCCEEDED(RegistryGetValue(key, "", libText)) &&
      SUCCEEDED(RegistryGetValue(key, "Version", version)) &&
      std::sscanf(version.c_str(), "%x.%x", &major, &minor) == 2) {
    const auto libid = GuidFromString(libText);
    ITypeLib* lib = nullptr;
    if (libid && SUCCEEDED(LoadRegTypeLib(*libid, static_cast<WORD>(major), static_cast<WORD>(minor),
                                          LOCALE_SYSTEM_DEFAULT, &lib))) {
      described = true;
      ITypeInfo* info = nullptr;
      if (SUCCEEDED(lib->GetTypeInfoOfGuid(iid, &info))) {
        answers = info->GetDescription().kind == TKIND_DISPATCH;
        info->Release();
      }
      lib->Release();
    }
  }
  if (described) {
    std::lock_guard lock(mutex);
    cache[iid] = answers;
  }
  return answers;
}

// ---- the Global Interface Table ------------------------------------------------------------

class GlobalInterfaceTable final : public Immortal<IGlobalInterfaceTable> {
 public:
  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override {
    if (cookie == nullptr || object == nullptr) return E_INVALIDARG;
    *cookie = 0;
    if (t_state.count == 0) return CO_E_NOTINITIALIZED;
    IUnknown* typed = nullptr;
    if (HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&typed)); FAILED(hr)) {
      return hr;
    }
    auto stub = makeStub(t_state.apartment, typed);
    typed->Release();
    std::lock_guard lock(m_mutex);
    *cookie = m_next++;
    m_entries.emplace(*cookie, Entry{iid, std::move(stub)});
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    std::shared_ptr<Stub> stub;  // released after the table's lock
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      stub = std::move(it->second.stub);
      m_entries.erase(it);
    }
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (t_state.count == 0) return CO_E_NOTINITIALIZED;
    Entry entry;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      entry = it->second;
    }
    const std::shared_ptr<Apartment>& owner = entry.stub->owner;
    if (!owner->sta || isOwnerThread(*owner)) {
      IUnknown* object = nullptr;
      {
        std::lock_guard lock(owner->m);
        object = entry.stub->obj;
        if (object) object->AddRef();
      }
      if (object == nullptr) return RPC_E_DISCONNECTED;
      const HRESULT hr = object->QueryInterface(iid, out);
      object->Release();
      return hr;
    }
    {
      std::lock_guard lock(owner->m);
      if (!owner->alive || entry.stub->obj == nullptr) return RPC_E_DISCONNECTED;
    }
    if (!entry.stub->dispatchable) return E_NOINTERFACE;
    auto* proxy = new DispatchProxy(entry.stub, proxyAnswers(entry.iid) ? entry.iid : IID_IDispatch);
    const HRESULT hr = proxy->QueryInterface(iid, out);
    proxy->Release();
    return hr;
  }

 private:
  struct Entry {
    IID iid{};
    std::shared_ptr<Stub> stub;
  };
  std::mutex m_mutex;
  std::unordered_map<DWORD, Entry> m_entries;
  DWORD m_next = 1;
};

}  // namespace

IGlobalInterfaceTable* TheGlobalInterfaceTable() {
  static GlobalInterfaceTable* table = new GlobalInterfaceTable();  // never destroyed
  return table;
}

bool InApartment() { return t_state.count > 0; }

}  // namespace comlayer

using namespace comlayer;

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

HRESULT CoInitializeEx(void*, DWORD coinit) {
  const bool sta = (coinit & COINIT_APARTMENTTHREADED) != 0;
  if (t_state.count > 0) {
    if (t_state.apartment->sta != sta) return RPC_E_CHANGED_MODE;
    ++t_state.count;
    return S_FALSE;
  }
  if (sta) {
    const DWORD tid = GetCurrentThreadId();
    t_state.apartment = std::make_shared<Apartment>(true, tid);
    std::lock_guard lock(g_mutex);
    g_stas[tid] = t_state.apartment;
  } else {
    std::lock_guard lock(g_mutex);
    if (!g_mta) g_mta = std::make_shared<Apartment>(false, 0);
    ++g_mtaThreads;
    t_state.apartment = g_mta;
  }
  t_state.count = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_state.count == 0 || --t_state.count > 0) return;
  std::shared_ptr<Apartment> apartment = std::move(t_state.apartment);
  if (apartment->sta) {
    t_state.count = 1;  // the releases during teardown still run inside the apartment
    t_state.apartment = apartment;
    teardown(apartment);
    t_state.count = 0;
    t_state.apartment.reset();
    return;
  }
  bool last = false;
  {
    std::lock_guard lock(g_mutex);
    last = --g_mtaThreads == 0;
    if (last) g_mta.reset();
  }
  if (last) teardown(apartment);
}

HRESULT CoPumpMessages(DWORD timeoutMs) {
  if (t_state.count == 0 || !t_state.apartment->sta) return CO_E_NOTINITIALIZED;
  Apartment& a = *t_state.apartment;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    Task task;
    {
      std::unique_lock lock(a.m);
      auto ready = [&] { return a.quit || !a.queue.empty(); };
      if (timeoutMs == INFINITE) {
        a.cv.wait(lock, ready);
      } else if (!a.cv.wait_until(lock, deadline, ready)) {
        return S_FALSE;
      }
      if (a.quit) {
        a.quit = false;
        return S_OK;
      }
      task = std::move(a.queue.front());
      a.queue.pop_front();
    }
    task.run();
  }
}

ULONG CoPumpPendingCalls() {
  if (t_state.count == 0 || !t_state.apartment->sta) return 0;
  ULONG n = 0;
  while (runOne(*t_state.apartment)) ++n;
  return n;
}

HRESULT CoPostQuitMessage(DWORD threadId) {
  std::shared_ptr<Apartment> a;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_stas.find(threadId);
    if (it != g_stas.end()) a = it->second.lock();
  }
  if (!a) return E_INVALIDARG;
  std::lock_guard lock(a->m);
  a->quit = true;
  a->cv.notify_all();
  return S_OK;
}
