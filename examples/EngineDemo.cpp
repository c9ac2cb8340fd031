// A FIX application on the engine API: it starts the engine named by a "java" engine URL,
// connects a session, listens to it, sends two orders (one built in code, one from message
// XML text), shows what comes back and the session's state, and shuts down.
//
//     engine_demo java:<process-name>:<bootstrap file> [connection name]

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "fixapi/KOSEngineException.h"
#include "fixapi/KOSEngineProxy.h"
#include "fixapi/KOSEvent.h"
#include "infra/InfraException.h"
#include "infra/Url.h"
#include "infra/UserTicket.h"

namespace {

// Events arrive on the engine's own threads: print them under a lock and count them, so that
// the main thread can wait for what it expects. The main thread prints under the same lock
// (say), so that no line of its own is cut by an event's lines.
class PrintingListener : public IKOSEventListener {
public:
    void say(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::cout << line << "\n" << std::flush;
    }

    void processEvent(counted_ptr<KOSEvent> event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::cout << "<< " << (event->isAdmin() ? "administrative" : "application")
                  << " message on " << event->getConnectionName() << "\n"
                  << *event->getMessage() << std::flush;
        ++events_;
        changed_.notify_all();
    }

    void processStateEvent(counted_ptr<KOSConnectionStateEvent> event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::cout << "<< state of " << event->getConnectionName() << ":"
                  << *event->getConnectionState() << "\n"
                  << std::flush;
        ++events_;
        changed_.notify_all();
    }

    // Waits until `count` events arrived in all, for at most ten seconds.
    bool waitForEvents(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int events_ = 0;
};

counted_ptr<KOSMessage> newOrder(const std::string& clOrdId, const std::string& symbol,
                                 long quantity, double price) {
    counted_ptr<KOSFieldGroup> body(new KOSFieldGroup(KOS::MSGTYPE_NEW_ORDER_SINGLE));
    body->setFieldValue(11, clOrdId);
    body->setFieldValue(55, symbol);
    body->setFieldValue(54, '1');  // buy
    body->setFieldValue(38, quantity);
    body->setFieldValue(40, '2');  // limit
    body->setFieldValue(44, price);
    counted_ptr<KOSFieldGroup> party(new KOSFieldGroup(453));
    party->setFieldValue(448, std::string("DESK-7"));
    party->setFieldValue(452, 11L);
    body->addGroup(party);
    return counted_ptr<KOSMessage>(new KOSMessage(body));
}

const char* kOrderXml =
    "<FieldGroup>\n"
    "  <Field fieldTag=\"35\" value=\"D\"/>\n"
    "  <Field fieldTag=\"11\" value=\"ORDER-2\"/>\n"
    "  <Field fieldTag=\"55\" value=\"XYZ\"/>\n"
    "  <Field fieldTag=\"38\" type=\"integer\" value=\"250\"/>\n"
    "</FieldGroup>\n";

int run(const std::string& engineUrl, const std::string& connection) {
    const UserTicket trader("trader", "demo-session");

    KOSEngineProxy::initialize(Url(engineUrl));
    KOSEngineProxy& engine = KOSEngineProxy::getInstance();

    PrintingListener* printer = new PrintingListener;
    counted_ptr<IKOSEventListener> listener(printer);
    engine.subscribeDirect(trader, connection, true, true, false, listener);

    printer->say(">> connecting " + connection);
    engine.connect(trader, connection);
    printer->waitForEvents(1);

    long id = engine.sendMessage(trader, connection, newOrder("ORDER-1", "ABC", 100, 12.5));
    printer->say(">> sent ORDER-1 as message " + std::to_string(id));
    id = engine.sendMessage(trader, connection, std::string(kOrderXml));
    printer->say(">> sent ORDER-2 (from XML text) as message " + std::to_string(id));
    if (!printer->waitForEvents(3)) printer->say("!! not every event arrived");

    std::ostringstream state;
    state << ">> state of " << connection << ":" << *engine.getConnectionState(trader, connection);
    printer->say(state.str());
    printer->say(">> disconnecting " + connection);
    engine.disconnect(trader, connection, "end of demo");
    printer->waitForEvents(4);

    engine.unsubscribeDirect(trader, connection, true, true, false, listener);
    KOSEngineProxy::uninitialize();
    std::cout << ">> engine stopped\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " java:<process-name>:<bootstrap file> [connection]\n";
        return 2;
    }
    try {
        return run(argv[1], argc > 2 ? argv[2] : "DEMO");
    } catch (const InfraException& e) {
        std::cerr << "engine error: " << e.what() << "\n";
        if (KOSEngineProxy::isInitialized()) KOSEngineProxy::uninitialize();
        return 1;
    }
}
