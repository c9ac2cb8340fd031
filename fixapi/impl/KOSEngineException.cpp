/*
 * Turns an error that the engine reports as a type name and a text into a C++ exception of the
 * matching class. A registry maps each engine class name to a prototype object;
 * throwConcreteRemoteException looks the name up and lets the prototype throw a new exception of
 * its own class. The registrator objects near the end fill the registry during static
 * initialisation, so the lookup is ready before main runs in a program linked with this library.
 */
#include "fixapi/KOSEngineException.h"

#include <cstdio>
#include <map>

KOSEngineException::KOSEngineException() = default;
KOSEngineException::KOSEngineException(const std::string& message) : InfraException(message) {}
KOSEngineException::KOSEngineException(const char* message) : InfraException(message) {}
KOSEngineException::KOSEngineException(const KOSEngineException& other) = default;
KOSEngineException& KOSEngineException::operator=(const KOSEngineException& other) = default;
KOSEngineException::~KOSEngineException() = default;

KOS_DEFINE_EXCEPTION(KOSAdapterCreationException, KOSEngineException);
KOS_DEFINE_EXCEPTION(KOSCannotConnectException, KOSEngineException);
KOS_DEFINE_EXCEPTION(KOSInvalidConfigPropertiesException, KOSEngineException);
KOS_DEFINE_EXCEPTION(KOSEngineRemoteException, KOSEngineException);

const std::string& KOSEngineRemoteException::getType() const {
    static const std::string type = "Undefinded";
    return type;
}

// The engineClass text is both the result of getType and the registry key. throwInstance has to be
// written out for each class: a throw expression uses the static type, so throwing from the base
// class would lose the concrete one and miss its catch handlers.
#define KOS_DEFINE_REMOTE_EXCEPTION(Name, engineClass)        \
    KOS_DEFINE_EXCEPTION(Name, KOSEngineRemoteException);     \
    const std::string& Name::getType() const {                \
        static const std::string type = engineClass;          \
        return type;                                          \
    }                                                         \
    void Name::throwInstance(const std::string& message) {    \
        throw Name(message);                                  \
    }

KOS_DEFINE_REMOTE_EXCEPTION(KOSConnectionUnavailableException,
                            "com.tavmoor.kosmarin.engine.KOSConnectionUnavailableException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSConnectionUnknownException,
                            "com.tavmoor.kosmarin.engine.KOSConnectionUnknownException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSNotConnectedException,
                            "com.tavmoor.kosmarin.engine.KOSNotConnectedException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSInvalidLogonException,
                            "com.tavmoor.kosmarin.message.KOSInvalidLogonException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSInvalidMessageException,
                            "com.tavmoor.kosmarin.message.KOSInvalidMessageException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSPersistentStorageException,
                            "com.tavmoor.util.PersistentStorageException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSSecurityException, "java.lang.SecurityException")
KOS_DEFINE_REMOTE_EXCEPTION(KOSEngineUnknownRemoteException, "KOSEngineUnknownRemoteException")

namespace {

using Registry = std::map<std::string, counted_ptr<KOSEngineRemoteException>>;

// Built on first use, so that registrators running during any library's static
// initialisation find it.
counted_ptr<Registry> registry() {
    // Callers get a counted copy, so the map stays alive while one of them still uses it.
    static counted_ptr<Registry> instance(new Registry);
    return instance;
}

}  // namespace

KOSUtilityFunctions::KOSUtilityFunctions() = default;
KOSUtilityFunctions::~KOSUtilityFunctions() = default;

// The first prototype of a type wins: emplace leaves an existing entry as it is. An empty pointer
// is ignored.
void KOSUtilityFunctions::registerRemoteException(
    counted_ptr<KOSEngineRemoteException> prototype) {
    if (prototype.isNull()) return;
    registry()->emplace(prototype->getType(), prototype);
}

// Erases by type name, not by object, so another prototype of the same class removes the entry
// too.
void KOSUtilityFunctions::unregisterRemoteException(
    counted_ptr<KOSEngineRemoteException> prototype) {
    if (prototype.isNull()) return;
    registry()->erase(prototype->getType());
}

// For type "java.lang.SecurityException" and message "denied" this throws KOSSecurityException
// with the text "java.lang.SecurityException: denied". A name that is not registered keeps its
// text but arrives as KOSEngineUnknownRemoteException.
void KOSUtilityFunctions::throwConcreteRemoteException(const std::string& type,
                                                       const std::string& message) {
    const std::string text = type + ": " + message;
    counted_ptr<Registry> map = registry();
    auto found = map->find(type);
    if (found != map->end()) {
        // This copy keeps the prototype alive during the call, even if its entry is erased
        // meanwhile. The throwInstance versions made by the macro do not return.
        counted_ptr<KOSEngineRemoteException> prototype = found->second;
        prototype->throwInstance(text);
    }
    throw KOSEngineUnknownRemoteException(text);
}

KOSEngineRemoteExceptionRegistrator::KOSEngineRemoteExceptionRegistrator(
    counted_ptr<KOSEngineRemoteException> prototype) {
    KOSUtilityFunctions::registerRemoteException(prototype);
}

KOSEngineRemoteExceptionRegistrator::~KOSEngineRemoteExceptionRegistrator() = default;

namespace {

// Each prototype passes into a counted_ptr that the registry then shares.
// KOSEngineUnknownRemoteException has no entry because it is the fallback.
const KOSEngineRemoteExceptionRegistrator registerConnectionUnavailable(
    new KOSConnectionUnavailableException);
const KOSEngineRemoteExceptionRegistrator registerConnectionUnknown(
    new KOSConnectionUnknownException);
const KOSEngineRemoteExceptionRegistrator registerNotConnected(new KOSNotConnectedException);
const KOSEngineRemoteExceptionRegistrator registerInvalidLogon(new KOSInvalidLogonException);
const KOSEngineRemoteExceptionRegistrator registerInvalidMessage(new KOSInvalidMessageException);
const KOSEngineRemoteExceptionRegistrator registerPersistentStorage(
    new KOSPersistentStorageException);
const KOSEngineRemoteExceptionRegistrator registerSecurity(new KOSSecurityException);

}  // namespace

// The result points into the caller's buffer, so it is valid only as long as that buffer and until
// its next use.
char* ltoa(long value, Ltoabuf& buffer) {
    std::snprintf(buffer.text, sizeof buffer.text, "%ld", value);
    return buffer.text;
}
