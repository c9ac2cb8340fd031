// What the members that call the engine (the engine proxy class's and the suppliers') read
// first.
#pragma once

#include "autoproxy/ComConversions.h"
#include "platform/com/comptr.h"

#include "fixapi/KOSEngineProxy.h"

#include <string>

namespace autoproxy {

// The caller's ticket and connection name, the ticket held for the length of the call, and the
// engine proxy, held as well: another apartment may uninitialise it meanwhile. In this order:
// a ticket that fails is reported before an engine that is not there.
struct Caller {
    ATL::CComPtr<IKOSComUserTicket> held;
    UserTicket ticket;
    std::string connection;
    counted_ptr<KOSEngineProxy> engine;

    Caller(IKOSComUserTicket* userTicket, BSTR* connectionName)
        : held(userTicket), ticket(toUserTicket(userTicket)), connection(textOf(*connectionName)),
          engine(KOSEngineProxy::holdInstance())
    {
    }
};

}  // namespace autoproxy
