#pragma once

// The engine address: a protocol, a colon and a configuration text. Only the first colon splits,
// so the configuration may hold colons of its own. A plain value.

#include <ostream>
#include <string>

class Url {
public:
    static const std::string SEPARATOR;  // ":"

    // Splits the whole address; throws WrongConfigurationException when it has no protocol.
    explicit Url(const std::string& address);
    // Stores both parts unchanged, without a check.
    Url(const std::string& protocol, const std::string& configuration);
    Url(const Url& other);
    Url& operator=(const Url& other);
    ~Url();

    const std::string& getProtocol() const;
    const std::string& getConfiguration() const;
    // protocol + ":" + configuration
    std::string toString() const;

private:
    std::string protocol_;
    std::string configuration_;
};

std::ostream& operator<<(std::ostream& out, const Url& url);
