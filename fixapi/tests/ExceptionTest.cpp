/*
 * Tests the KOS exception classes, the lookup that turns an engine-side class name into a C++
 * throw, and the conversion of a long to text. throwConcreteRemoteException takes a type name and
 * a message, and throws the class registered under that name or KOSEngineUnknownRemoteException if
 * there is none. Registrations are state shared between tests, so the test that removes
 * java.lang.SecurityException registers it again before its last check.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <typeinfo>

#include "fixapi/KOSEngineException.h"

namespace {

TEST(KOSEngineExceptionTest, LocalClassesCarryTheirMessage) {
    EXPECT_EQ("", KOSEngineException().getMessage());
    // A null pointer becomes the text "(null)", unlike the default constructor's empty message.
    // The cast picks the const char* constructor.
    EXPECT_EQ("(null)", KOSEngineException(static_cast<const char*>(nullptr)).getMessage());
    EXPECT_STREQ("Proxy was not initialized!",
                 KOSEngineException("Proxy was not initialized!").what());
    try {
        throw KOSAdapterCreationException("dll call returned empty adapter");
    } catch (const InfraException& e) {
        EXPECT_EQ("dll call returned empty adapter", e.getMessage());
        // Catching by reference keeps the thrown object whole, so the cast from InfraException can
        // still find its KOSEngineException part.
        EXPECT_NE(nullptr, dynamic_cast<const KOSEngineException*>(&e));
    }
    KOSInvalidConfigPropertiesException original("first");
    KOSInvalidConfigPropertiesException copy(original);
    // Assigning over the copy must leave the original's message alone: "first" stays in one while
    // the other becomes "second".
    copy = KOSInvalidConfigPropertiesException("second");
    EXPECT_EQ("first", original.getMessage());
    EXPECT_EQ("second", copy.getMessage());
}

// Every registered engine-side name throws its own class, catchable as each base.
TEST(KOSUtilityFunctionsTest, RegisteredNamesThrowTheirClass) {
    // The table holds references because std::type_info cannot be copied; the objects typeid
    // yields last until the program ends. The lowercase java.lang.securityexception row shows that
    // lookup is case-sensitive.
    const struct {
        const char* type;
        const std::type_info& thrown;
    } cases[] = {
        {"com.tavmoor.kosmarin.engine.KOSConnectionUnavailableException",
         typeid(KOSConnectionUnavailableException)},
        {"com.tavmoor.kosmarin.engine.KOSConnectionUnknownException",
         typeid(KOSConnectionUnknownException)},
        {"com.tavmoor.kosmarin.engine.KOSNotConnectedException",
         typeid(KOSNotConnectedException)},
        {"com.tavmoor.kosmarin.message.KOSInvalidLogonException",
         typeid(KOSInvalidLogonException)},
        {"com.tavmoor.kosmarin.message.KOSInvalidMessageException",
         typeid(KOSInvalidMessageException)},
        {"com.tavmoor.util.PersistentStorageException", typeid(KOSPersistentStorageException)},
        {"java.lang.SecurityException", typeid(KOSSecurityException)},
        // Names nobody registered, the fallback's own among them.
        {"java.lang.NullPointerException", typeid(KOSEngineUnknownRemoteException)},
        {"KOSEngineUnknownRemoteException", typeid(KOSEngineUnknownRemoteException)},
        {"java.lang.securityexception", typeid(KOSEngineUnknownRemoteException)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string expected = std::string(c.type) + ": access denied";
        try {
            KOSUtilityFunctions::throwConcreteRemoteException(c.type, "access denied");
        } catch (const KOSEngineRemoteException& e) {
            // typeid on a reference to a polymorphic class gives the dynamic type, so a merely
            // related class would fail here.
            EXPECT_EQ(c.thrown, typeid(e));
            EXPECT_EQ(expected, e.what());
            // The fallback's getType returns its own name, not the requested one. For
            // java.lang.NullPointerException only what() keeps the requested name, giving
            // "java.lang.NullPointerException: access denied".
            if (c.thrown != typeid(KOSEngineUnknownRemoteException)) {
                EXPECT_EQ(c.type, e.getType());
            }
        }
        // Also fails if the call returns without throwing, which the try block above would let
        // pass.
        EXPECT_THROW(KOSUtilityFunctions::throwConcreteRemoteException(c.type, "x"),
                     KOSEngineException);
        EXPECT_THROW(KOSUtilityFunctions::throwConcreteRemoteException(c.type, "x"),
                     InfraException);
    }
}

// Stands for an engine-side class already registered by the library.
class OtherSecurityException : public KOSEngineRemoteException {
public:
    using KOSEngineRemoteException::KOSEngineRemoteException;
    const std::string& getType() const override {
        // Static because getType returns a reference, which must stay valid after the call.
        static const std::string type = "java.lang.SecurityException";
        return type;
    }
    // Builds a new object of this class, so a call through a base pointer still throws the derived
    // type.
    [[noreturn]] void throwInstance(const std::string& message) override {
        throw OtherSecurityException(message);
    }
};

// Does not name an engine-side class.
class UnnamedRemoteException : public KOSEngineRemoteException {
public:
    [[noreturn]] void throwInstance(const std::string& message) override {
        throw UnnamedRemoteException(message);
    }
    using KOSEngineRemoteException::KOSEngineRemoteException;
};

TEST(KOSUtilityFunctionsTest, FirstRegistrationWinsAndUnregisteringRemovesTheName) {
    const std::string name = "java.lang.SecurityException";
    KOSUtilityFunctions::registerRemoteException(
        counted_ptr<KOSEngineRemoteException>(new OtherSecurityException));
    // An empty pointer must be tolerated and leave existing registrations usable.
    KOSUtilityFunctions::registerRemoteException(counted_ptr<KOSEngineRemoteException>());
    EXPECT_THROW(KOSUtilityFunctions::throwConcreteRemoteException(name, "m"),
                 KOSSecurityException);

    // This is a new object of another class than the registered one, so removal goes by getType,
    // not by identity.
    KOSUtilityFunctions::unregisterRemoteException(
        counted_ptr<KOSEngineRemoteException>(new OtherSecurityException));
    EXPECT_THROW(KOSUtilityFunctions::throwConcreteRemoteException(name, "m"),
                 KOSEngineUnknownRemoteException);

    // Constructing the registrator performs the registration, which succeeds now that the name is
    // free.
    const KOSEngineRemoteExceptionRegistrator registrator(
        counted_ptr<KOSEngineRemoteException>(new KOSSecurityException));
    EXPECT_THROW(KOSUtilityFunctions::throwConcreteRemoteException(name, "m"),
                 KOSSecurityException);
}

// With no getType override, the base class supplies a fixed text, which cannot tell one such class
// from another.
TEST(KOSUtilityFunctionsTest, UnnamedRemoteClassesAreUndefinded) {
    EXPECT_EQ("Undefinded", UnnamedRemoteException().getType());
    EXPECT_EQ("KOSEngineUnknownRemoteException", KOSEngineUnknownRemoteException().getType());
    UnnamedRemoteException prototype;
    EXPECT_THROW(prototype.throwInstance("m"), UnnamedRemoteException);
}

// The expected limits assume a 64-bit long. LONG_MIN has no positive counterpart in long, and its
// 20 characters plus the terminator are the longest text here.
TEST(LtoaTest, WritesEveryLong) {
    const struct {
        long value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {42, "42"},
        {-2147483648L, "-2147483648"},
        {LONG_MIN, "-9223372036854775808"},
        {LONG_MAX, "9223372036854775807"},
    };
    for (const auto& c : cases) {
        Ltoabuf buffer;
        EXPECT_STREQ(c.text, ltoa(c.value, buffer));
        // Compares addresses, not text: the result must start at the beginning of the caller's
        // buffer, even for a short value such as "0".
        EXPECT_EQ(buffer.text, ltoa(c.value, buffer));
    }
}

}  // namespace
