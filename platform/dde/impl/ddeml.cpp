// The DDE Management Library's client side over a process-wide table of instances, string
// handles, conversations and the in-process servers. One mutex guards the table; it is never
// held while a client's callback runs or while a transaction waits for a server.

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dde/ddeml.h"
#include "platform/dde/ddeserver.h"

namespace dde {

// Guarded by the table's mutex like the rest of the shared data, although it hangs off the Server
// object: the Server, the table's offer list and each open conversation share it.
struct Server::State {
  std::u16string service;
  std::u16string topic;
  ExecuteReply reply = ExecuteReply::Acknowledge;
  std::vector<std::vector<std::uint8_t>> executes;
};

}  // namespace dde

namespace {

using ServerState = dde::Server::State;

struct Instance {
  PFNCALLBACK callback;
  DWORD flags;
  UINT lastError = DMLERR_NO_ERROR;
};

// A handle belongs to the instance that created it; passing it with another instance's id is
// refused.
struct StringHandle {
  DWORD instance;
  std::u16string text;
};

struct Conversation {
  DWORD instance;
  // Shared ownership; comparing this pointer with a Server's state tells whose conversation it is,
  // even when two servers offer the same names.
  std::shared_ptr<ServerState> server;
};

// A client callback to run once the table's lock is released.
struct PendingCallback {
  PFNCALLBACK callback;
  UINT type;
  HCONV conversation;
};

struct Table {
  std::mutex mutex;
  std::map<DWORD, Instance> instances;
  std::map<std::uintptr_t, StringHandle> strings;
  std::map<std::uintptr_t, Conversation> conversations;
  std::vector<std::shared_ptr<ServerState>> servers;
  DWORD nextInstance = 1;
  // One counter serves string handles and conversations, so a token of one kind is not found in
  // the other's map: two strings may get 1 and 2, and the conversation made from them 3. It starts
  // at 1 because token 0 is the null handle.
  std::uintptr_t nextHandle = 1;
  DWORD nextTransaction = 1;
  // DMLERR_NO_ERROR means no refusal is waiting.
  UINT refuseNextInitialize = DMLERR_NO_ERROR;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: clients may call during exit
  return *t;
}

template <typename H>
H toHandle(std::uintptr_t token) {
  return reinterpret_cast<H>(token);
}

template <typename H>
std::uintptr_t toToken(H handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

// Folds A to Z only, so u'Q' becomes u'q' while accented letters must match exactly.
char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool sameName(const std::u16string& a, const std::u16string& b) {
  // The four-iterator form also compares lengths, so a name that is only a prefix of the other
  // does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

// Expects the mutex to be held. An instance that has ended is skipped silently, which matters
// after a transaction that gave up the lock while waiting.
void setError(Table& t, DWORD instance, UINT error) {
  auto it = t.instances.find(instance);
  if (it != t.instances.end()) it->second.lastError = error;
}

// The text of a string handle of the instance; false when the handle is not one (0 is "any").
bool lookUpName(Table& t, DWORD instance, HSZ hsz, const std::u16string** text) {
  *text = nullptr;
  // True with a null text means "any", which differs from false for a bad handle. A text found
  // points into the map, so it is valid only while the lock is held and the handle is not freed.
  if (hsz == nullptr) return true;
  auto it = t.strings.find(toToken(hsz));
  if (it == t.strings.end() || it->second.instance != instance) return false;
  *text = &it->second.text;
  return true;
}

// Call without the mutex: it is not recursive, and a callback that calls back into this library
// would lock it again on the same thread.
void runCallbacks(const std::vector<PendingCallback>& pending) {
  for (const PendingCallback& p : pending) {
    if (p.callback != nullptr) p.callback(p.type, 0, p.conversation, nullptr, nullptr, nullptr, 0, 0);
  }
}

}  // namespace

UINT DdeInitializeW(LPDWORD pidInst, PFNCALLBACK pfnCallback, DWORD afCmd, DWORD ulRes) {
  if (pidInst == nullptr || pfnCallback == nullptr || ulRes != 0) return DMLERR_INVALIDPARAMETER;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.refuseNextInitialize != DMLERR_NO_ERROR) {
    // Reads and resets in one step, so one call is refused. Calls rejected above for bad arguments
    // do not use the refusal up, but a reinitialisation does.
    return std::exchange(t.refuseNextInitialize, DMLERR_NO_ERROR);
  }
  if (*pidInst != 0) {
    // Reinitialising an instance changes its flags only.
    auto it = t.instances.find(*pidInst);
    if (it == t.instances.end()) return DMLERR_INVALIDPARAMETER;
    it->second.flags = afCmd;
    return DMLERR_NO_ERROR;
  }
  const DWORD id = t.nextInstance++;
  t.instances.emplace(id, Instance{pfnCallback, afCmd});
  *pidInst = id;
  return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD idInst) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.instances.erase(idInst) == 0) return 0;
  // Conversations and strings refer to the instance by id only, so they are swept here. The
  // client's callback is not called for conversations it ends this way.
  std::erase_if(t.conversations, [idInst](const auto& c) { return c.second.instance == idInst; });
  std::erase_if(t.strings, [idInst](const auto& s) { return s.second.instance == idInst; });
  return 1;
}

UINT DdeGetLastError(DWORD idInst) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.instances.find(idInst);
  if (it == t.instances.end()) return DMLERR_INVALIDPARAMETER;
  // A second call without a new failure in between gives DMLERR_NO_ERROR.
  return std::exchange(it->second.lastError, DMLERR_NO_ERROR);
}

HSZ DdeCreateStringHandleW(DWORD idInst, LPCWSTR psz, int iCodePage) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.instances.count(idInst) == 0) return nullptr;
  if (psz == nullptr || iCodePage != CP_WINUNICODE) {
    setError(t, idInst, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  std::u16string text;
  for (LPCWSTR p = psz; *p != 0; ++p) {
    // Tested before appending, so 255 units are accepted and a 256th is refused; an unterminated
    // text is read no further than that.
    if (text.size() == kDdeMaxStringLength) {
      setError(t, idInst, DMLERR_INVALIDPARAMETER);
      return nullptr;
    }
    text.push_back(*p);
  }
  // An empty text leaves the last error as it was, unlike the refusals above.
  if (text.empty()) return nullptr;
  // The same text gets a new handle on each call, with no reference count, so each handle is freed
  // on its own.
  const std::uintptr_t token = t.nextHandle++;
  t.strings.emplace(token, StringHandle{idInst, std::move(text)});
  return toHandle<HSZ>(token);
}

BOOL DdeFreeStringHandle(DWORD idInst, HSZ hsz) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.strings.find(toToken(hsz));
  if (it == t.strings.end() || it->second.instance != idInst) return 0;
  t.strings.erase(it);
  return 1;
}

HCONV DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, PCONVCONTEXT) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.instances.count(idInst) == 0) return nullptr;
  const std::u16string* service = nullptr;
  const std::u16string* topic = nullptr;
  if (!lookUpName(t, idInst, hszService, &service) || !lookUpName(t, idInst, hszTopic, &topic)) {
    setError(t, idInst, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  // Servers are tried in order of construction, so the oldest match wins. The conversation keeps
  // the server and not the names, so the string handles may be freed once this returns.
  for (const auto& server : t.servers) {
    if ((service == nullptr || sameName(*service, server->service)) &&
        (topic == nullptr || sameName(*topic, server->topic))) {
      const std::uintptr_t token = t.nextHandle++;
      t.conversations.emplace(token, Conversation{idInst, server});
      return toHandle<HCONV>(token);
    }
  }
  setError(t, idInst, DMLERR_NO_CONV_ESTABLISHED);
  return nullptr;
}

BOOL DdeDisconnect(HCONV hConv) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.conversations.erase(toToken(hConv)) == 1 ? 1 : 0;
}

HDDEDATA DdeClientTransaction(LPBYTE pData, DWORD cbData, HCONV hConv, HSZ, UINT, UINT wType,
                              DWORD dwTimeout, LPDWORD pdwResult) {
  Table& t = table();
  std::unique_lock<std::mutex> lock(t.mutex);
  auto it = t.conversations.find(toToken(hConv));
  if (it == t.conversations.end()) return nullptr;  // ended, by either side, or never made
  // Copied while the lock is held, because the conversation may be erased during the unlocked wait
  // below and the iterator is then no longer usable.
  const DWORD instance = it->second.instance;
  ServerState& server = *it->second.server;
  if (wType != XTYP_EXECUTE || (pData == nullptr && cbData != 0)) {
    setError(t, instance, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  // Recorded before the reply is chosen, so executes answered busy, refused or left unanswered are
  // recorded too. Null data with a length of 0 records an empty entry.
  server.executes.emplace_back(pData, pData + cbData);
  if (dwTimeout == TIMEOUT_ASYNC) {
    // For an asynchronous call the result is a transaction number, not status flags, and the
    // server's reply setting is not consulted.
    if (pdwResult != nullptr) *pdwResult = t.nextTransaction++;
    return toHandle<HDDEDATA>(1);
  }
  UINT error = DMLERR_NO_ERROR;
  DWORD status = DDE_FACK;
  switch (server.reply) {
    case dde::ExecuteReply::Acknowledge:
      break;
    case dde::ExecuteReply::Busy:
      error = DMLERR_BUSY;
      status = DDE_FBUSY;
      break;
    case dde::ExecuteReply::NotProcessed:
      error = DMLERR_NOTPROCESSED;
      status = DDE_FNOTPROCESSED;
      break;
    case dde::ExecuteReply::NoAnswer:
      error = DMLERR_EXECACKTIMEOUT;
      // The same value as DDE_FNOTPROCESSED, so only the last error tells a time-out from a
      // refusal.
      status = 0;
      // Other threads can use the table during the wait, and may even end this conversation or
      // destroy the server. After relocking, only local values and the instance id are used.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(dwTimeout));
      lock.lock();
      break;
  }
  if (pdwResult != nullptr) *pdwResult = status;
  // The 1 only signals success; it is not a handle to any data.
  if (error == DMLERR_NO_ERROR) return toHandle<HDDEDATA>(1);
  setError(t, instance, error);
  return nullptr;
}

namespace dde {

Server::Server(std::u16string service, std::u16string topic) : state_(std::make_shared<State>()) {
  state_->service = std::move(service);
  state_->topic = std::move(topic);
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.servers.push_back(state_);
}

Server::~Server() {
  std::vector<PendingCallback> pending;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Withdrawn under the same lock that ends the conversations, so no client can connect in
    // between.
    std::erase(t.servers, state_);
    for (auto it = t.conversations.begin(); it != t.conversations.end();) {
      if (it->second.server == state_) {
        auto instance = t.instances.find(it->second.instance);
        if (instance != t.instances.end()) {
          // The callback is copied because its instance may be gone by the time it runs.
          pending.push_back({instance->second.callback, XTYP_DISCONNECT, toHandle<HCONV>(it->first)});
        }
        // Erased before the callback runs, so a client that calls DdeDisconnect from
        // XTYP_DISCONNECT gets 0. The iterator returned by erase keeps the loop valid.
        it = t.conversations.erase(it);
      } else {
        ++it;
      }
    }
  }
  runCallbacks(pending);
}

void Server::setExecuteReply(ExecuteReply reply) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Read once per synchronous transaction, so a client already waiting out its time-out is not
  // affected.
  state_->reply = reply;
}

std::vector<std::vector<std::uint8_t>> Server::executes() const {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Returns a copy made under the lock; executes arriving later do not show in it.
  return state_->executes;
}

std::size_t Server::openConversations() const {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<std::size_t>(std::count_if(t.conversations.begin(), t.conversations.end(),
                                                 [this](const auto& c) { return c.second.server == state_; }));
}

void refuseNextInitialize(UINT error) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // A later call replaces a refusal still waiting, and DMLERR_NO_ERROR cancels it.
  t.refuseNextInitialize = error;
}

std::size_t liveStringHandles() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Ending an instance drops its handles from this count as well, so leaks are visible only while
  // their instance lives.
  return t.strings.size();
}

}  // namespace dde
