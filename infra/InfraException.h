#pragma once

// The root of every exception the object-oriented libraries throw, and infra's own subclasses.
// Exceptions are thrown by value and caught by reference, across library boundaries too: each
// class defines its destructor out of line in its own library (one vtable and typeinfo).

#include <exception>
#include <ostream>
#include <string>

class InfraException : public std::exception {
public:
    InfraException();
    explicit InfraException(const std::string& message);
    // A null pointer gives the message "(null)".
    explicit InfraException(const char* message);
    InfraException(const InfraException& other);
    InfraException& operator=(const InfraException& other);
    ~InfraException() override;

    // Valid as long as the exception.
    const char* what() const noexcept override;
    virtual const std::string& getMessage() const;

protected:
    virtual void setMessage(const std::string& message);

private:
    std::string message_;
};

// Writes getMessage() and nothing else.
std::ostream& operator<<(std::ostream& out, const InfraException& exception);

// Declares an exception class with a default and a message constructor; the matching
// KOS_DEFINE_EXCEPTION goes in one source file of the library that owns the class.
#define KOS_DECLARE_EXCEPTION(Name, Base)                                                        \
    class Name : public Base {                                                                   \
    public:                                                                                      \
        Name();                                                                                  \
        explicit Name(const std::string& message);                                               \
        Name(const Name& other);                                                                 \
        Name& operator=(const Name& other);                                                      \
        ~Name() override;                                                                        \
    }

#define KOS_DEFINE_EXCEPTION(Name, Base)                                                         \
    Name::Name() = default;                                                                      \
    Name::Name(const std::string& message) : Base(message) {}                                    \
    Name::Name(const Name& other) = default;                                                     \
    Name& Name::operator=(const Name& other) = default;                                          \
    Name::~Name() = default

// The same for a class that is only ever built with a message.
#define KOS_DECLARE_MESSAGE_EXCEPTION(Name, Base)                                                \
    class Name : public Base {                                                                   \
    public:                                                                                      \
        explicit Name(const std::string& message);                                               \
        Name(const Name& other);                                                                 \
        Name& operator=(const Name& other);                                                      \
        ~Name() override;                                                                        \
    }

#define KOS_DEFINE_MESSAGE_EXCEPTION(Name, Base)                                                 \
    Name::Name(const std::string& message) : Base(message) {}                                    \
    Name::Name(const Name& other) = default;                                                     \
    Name& Name::operator=(const Name& other) = default;                                          \
    Name::~Name() = default

// Malformed XML, or a missing element or attribute.
KOS_DECLARE_EXCEPTION(XMLBadFormatException, InfraException);
// Configuration that cannot be used: a malformed Url, a gateway that cannot be found, ...
KOS_DECLARE_EXCEPTION(WrongConfigurationException, InfraException);
// A singleton used in the wrong state.
KOS_DECLARE_MESSAGE_EXCEPTION(SingletonStateException, InfraException);
// Exported for callers; nothing in the system throws it.
KOS_DECLARE_MESSAGE_EXCEPTION(CommunicationException, InfraException);
