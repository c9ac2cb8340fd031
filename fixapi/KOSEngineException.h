#pragma once

// The engine API's exceptions. Everything is a KOSEngineException, itself an InfraException.
// Failures raised inside the engine arrive as KOSEngineRemoteException subclasses named
// after the engine-side class; KOSUtilityFunctions::throwConcreteRemoteException turns a
// class name and a message into the registered native class, or into
// KOSEngineUnknownRemoteException for names nobody registered.

#include <string>

#include "fixapi/counted_ptr.h"
#include "infra/InfraException.h"
#include "infra/UtilityFunctions.h"

class KOSEngineException : public InfraException {
public:
    KOSEngineException();
    explicit KOSEngineException(const std::string& message);
    explicit KOSEngineException(const char* message);  // null gives "(null)"
    KOSEngineException(const KOSEngineException& other);
    KOSEngineException& operator=(const KOSEngineException& other);
    ~KOSEngineException() override;
};

KOS_DECLARE_EXCEPTION(KOSAdapterCreationException, KOSEngineException);
KOS_DECLARE_EXCEPTION(KOSCannotConnectException, KOSEngineException);
KOS_DECLARE_EXCEPTION(KOSInvalidConfigPropertiesException, KOSEngineException);

// An exception raised inside the engine. getType() is the engine-side class name the class
// stands for; throwInstance throws a new exception of the object's own class.
class KOSEngineRemoteException : public KOSEngineException {
public:
    KOSEngineRemoteException();
    explicit KOSEngineRemoteException(const std::string& message);
    KOSEngineRemoteException(const KOSEngineRemoteException& other);
    KOSEngineRemoteException& operator=(const KOSEngineRemoteException& other);
    ~KOSEngineRemoteException() override;

    virtual const std::string& getType() const;  // "Undefinded" unless overridden
    [[noreturn]] virtual void throwInstance(const std::string& message) = 0;
};

#define KOS_DECLARE_REMOTE_EXCEPTION(Name)                                \
    class Name : public KOSEngineRemoteException {                        \
    public:                                                               \
        Name();                                                           \
        explicit Name(const std::string& message);                        \
        Name(const Name& other);                                          \
        Name& operator=(const Name& other);                               \
        ~Name() override;                                                 \
        const std::string& getType() const override;                      \
        [[noreturn]] void throwInstance(const std::string& message) override; \
    }

KOS_DECLARE_REMOTE_EXCEPTION(KOSConnectionUnavailableException);
KOS_DECLARE_REMOTE_EXCEPTION(KOSConnectionUnknownException);
KOS_DECLARE_REMOTE_EXCEPTION(KOSNotConnectedException);
KOS_DECLARE_REMOTE_EXCEPTION(KOSInvalidLogonException);
KOS_DECLARE_REMOTE_EXCEPTION(KOSInvalidMessageException);
KOS_DECLARE_REMOTE_EXCEPTION(KOSPersistentStorageException);
KOS_DECLARE_REMOTE_EXCEPTION(KOSSecurityException);
// The fallback for engine-side classes without a registered native class.
KOS_DECLARE_REMOTE_EXCEPTION(KOSEngineUnknownRemoteException);

// The registry of remote exception classes, by engine-side class name. It has no lock:
// registrations run while libraries load, before any engine call.
class KOSUtilityFunctions : public UtilityFunctions {
public:
    KOSUtilityFunctions(const KOSUtilityFunctions&) = default;
    KOSUtilityFunctions& operator=(const KOSUtilityFunctions&) = default;

    // Keeps an earlier prototype registered under the same name; empty pointers do nothing.
    static void registerRemoteException(counted_ptr<KOSEngineRemoteException> prototype);
    // Removes the entry under the prototype's name, whichever prototype it holds.
    static void unregisterRemoteException(counted_ptr<KOSEngineRemoteException> prototype);
    // Throws the class registered under `type` (else KOSEngineUnknownRemoteException) with
    // the message type + ": " + message.
    [[noreturn]] static void throwConcreteRemoteException(const std::string& type,
                                                          const std::string& message);

private:
    KOSUtilityFunctions();
    ~KOSUtilityFunctions() override;
};

// Registers a prototype when built; a library defines one static registrator per class.
class KOSEngineRemoteExceptionRegistrator {
public:
    explicit KOSEngineRemoteExceptionRegistrator(counted_ptr<KOSEngineRemoteException> prototype);
    virtual ~KOSEngineRemoteExceptionRegistrator();  // does not unregister
};

// The caller's buffer for ltoa; wide enough for any 64-bit long.
struct Ltoabuf {
    char text[24];
};

// Writes the decimal text of value into buffer and returns its first character.
char* ltoa(long value, Ltoabuf& buffer);
