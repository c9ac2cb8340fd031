/*
 * Splits an address at its first colon into protocol and configuration, and joins them again in
 * toString, which the stream operator prints.
 */
#include "infra/Url.h"

#include "infra/InfraException.h"

const std::string Url::SEPARATOR = ":";

Url::Url(const std::string& address) {
    const std::string::size_type at = address.find(SEPARATOR);
    // A colon at position 0 would leave the protocol empty, so it is refused like a missing one.
    // "tcp:host:80" gives "tcp" and "host:80"; "tcp:" is accepted with an empty configuration.
    if (at == std::string::npos || at == 0) {
        throw WrongConfigurationException(
            "URL " + address + " doesn't have form \"<scheme>:<scheme-specific-part>\" ");
    }
    protocol_ = address.substr(0, at);
    configuration_ = address.substr(at + SEPARATOR.size());
}

Url::Url(const std::string& protocol, const std::string& configuration)
    : protocol_(protocol), configuration_(configuration) {}

Url::Url(const Url& other) = default;
Url& Url::operator=(const Url& other) = default;
Url::~Url() = default;

const std::string& Url::getProtocol() const { return protocol_; }

const std::string& Url::getConfiguration() const { return configuration_; }

std::string Url::toString() const { return protocol_ + SEPARATOR + configuration_; }

std::ostream& operator<<(std::ostream& out, const Url& url) { return out << url.toString(); }
