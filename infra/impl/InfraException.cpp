/*
 * Holds one message string per exception and hands it out as a C string, as a std::string or
 * through a stream, so all three show what setMessage stored last.
 */
#include "infra/InfraException.h"

InfraException::InfraException() = default;

InfraException::InfraException(const std::string& message) { setMessage(message); }

InfraException::InfraException(const char* message) {
    // A std::string may not be built from a null pointer, so null is stored as readable text.
    setMessage(message != nullptr ? message : "(null)");
}

InfraException::InfraException(const InfraException& other) = default;
InfraException& InfraException::operator=(const InfraException& other) = default;
InfraException::~InfraException() = default;

// The pointer belongs to message_: it ends with this exception and may dangle after the next
// setMessage.
const char* InfraException::what() const noexcept { return message_.c_str(); }

const std::string& InfraException::getMessage() const { return message_; }

void InfraException::setMessage(const std::string& message) { message_ = message; }

std::ostream& operator<<(std::ostream& out, const InfraException& exception) {
    return out << exception.getMessage();
}

KOS_DEFINE_EXCEPTION(XMLBadFormatException, InfraException);
KOS_DEFINE_EXCEPTION(WrongConfigurationException, InfraException);
KOS_DEFINE_MESSAGE_EXCEPTION(SingletonStateException, InfraException);
KOS_DEFINE_MESSAGE_EXCEPTION(CommunicationException, InfraException);
