#include "javagateway/JavaEngineConfigProvider.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "infra/InfraException.h"
#include "infra/XMLData.h"

namespace {

constexpr const char* kNullConfiguration = "<null>";

// The whole file as 8-bit text; an unreadable file gives the empty text, which then fails to
// parse with the parser's own message, and the reason in failure. Bytes after a NUL within a
// block are dropped, as the engine's readers of this file have always done.
std::string readBootstrapFile(const std::string& path, std::string& failure) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = "cannot open the file: " + std::generic_category().message(errno);
        return text;
    }
    char block[4096];
    for (;;) {
        ssize_t n = ::read(fd, block, 4095);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = "cannot read the file: " + std::generic_category().message(errno);
        if (n <= 0) break;
        text.append(block, strnlen(block, static_cast<std::size_t>(n)));
        if (n < 4095) break;
    }
    ::close(fd);
    return text;
}

}  // namespace

JavaEngineConfigProvider::JavaEngineConfigProvider() : options_(new JVMOptions()) {}

JavaEngineConfigProvider::JavaEngineConfigProvider(const std::string& config,
                                                   const std::string& processName)
    : JavaEngineConfigProvider() {
    initFromConfigString(config, processName);
}

JavaEngineConfigProvider::JavaEngineConfigProvider(const Url& url) : JavaEngineConfigProvider() {
    const std::string& configuration = url.getConfiguration();
    if (configuration == kNullConfiguration) return;

    const std::size_t colon = configuration.find(':');
    if (colon == std::string::npos || colon == 0)
        throw WrongConfigurationException("URL " + url.toString() + " doesn't have form \"<" +
                                          kind() +
                                          ">:<process-name>:<path-to-jni-bootstrap-file>\"");
    const std::string processName = configuration.substr(0, colon);
    // A path written for Windows still opens here.
    std::string path = configuration.substr(colon + 1);
    std::replace(path.begin(), path.end(), '\\', '/');

    std::string failure;
    try {
        initFromConfigString(readBootstrapFile(path, failure), processName);
    } catch (const XMLBadFormatException& e) {
        // The parser's message about an empty text does not say that the file was missing.
        throw WrongConfigurationException("Error while parsing configuration from file \"" + path +
                                          "\": " + e.what() +
                                          (failure.empty() ? "" : " (" + failure + ")"));
    }
    if (!processFound_) {
        missingProcessNote_ = "process \"" + processName +
                              "\" is not named under Processes in the bootstrap file \"" + path + "\"";
    }
}

JavaEngineConfigProvider::~JavaEngineConfigProvider() = default;

const std::string& JavaEngineConfigProvider::kind() {
    static const std::string java = "java";
    return java;
}

const std::string& JavaEngineConfigProvider::getAdapterKind() const { return kind(); }

void JavaEngineConfigProvider::initFromConfigString(const std::string& xml,
                                                    const std::string& processName) {
    if (!XMLData::isInitialized()) XMLData::initialize();
    XMLData root(XMLData::parseDoc(xml.data(), xml.size()));
    const char* processPath[] = {"Processes", processName.c_str()};
    XMLData process = JavaConfigProvider::findNode(root, processPath, 2, true);
    processFound_ = !process.isEmpty();
    options_ = JavaConfigProvider(root, process).getOptions();
    client_.initFromXmlConfig(root, process);
}
