#pragma once
// Servers played in process, for the clients of "platform/dde/ddeml.h": a server offers one
// service and topic from its construction to its destruction, answers execute transactions as
// it is told and records the bytes of every execute it receives. Tests use it in place of a
// real DDE server; nothing else in a process offers one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dde/ddeml.h"

namespace dde {

// How a server answers an execute transaction.
enum class ExecuteReply {
  Acknowledge,   // DDE_FACK
  Busy,          // DDE_FBUSY: the client sees DMLERR_BUSY
  NotProcessed,  // refused: the client sees DMLERR_NOTPROCESSED
  NoAnswer,      // never answers: the client waits out its time-out (DMLERR_EXECACKTIMEOUT)
};

class Server {
public:
  Server(std::u16string service, std::u16string topic);
  // Withdraws the offer; the clients' open conversations end (their callbacks see
  // XTYP_DISCONNECT).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void setExecuteReply(ExecuteReply reply);
  // The bytes of every execute received so far, in order.
  std::vector<std::vector<std::uint8_t>> executes() const;
  // Conversations with this server that no side has ended yet.
  std::size_t openConversations() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

// The next DdeInitializeW fails with error (one refusal).
void refuseNextInitialize(UINT error);
// String handles not freed yet, over all instances.
std::size_t liveStringHandles();

}  // namespace dde
