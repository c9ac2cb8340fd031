#pragma once

// The Java gateway's configuration: the JVM options and the Java engine's start arguments,
// read from the engine URL "java:<process-name>:<path-to-jni-bootstrap-file>" (or
// "java:<null>", which reads no file). The bootstrap file's root Default/JVMSettings and the
// JVMSettings of Processes/<process-name> give the options; that process element's name, type
// and bootstrapDataFile attributes give the start arguments. Every element is optional.
//
// Copies copy the start arguments and share the options.

#include <string>

#include "fixapi/IKOSGateway.h"
#include "fixapi/counted_ptr.h"
#include "infra/Url.h"
#include "jvmkit/JVMOptions.h"
#include "jvmkit/Java.h"
#include "jvmkit/JavaConfigProvider.h"

class JavaEngineConfigProvider : public IKOSEngineConfigProvider {
public:
    // config is the bootstrap document's text; its exceptions reach the caller unchanged.
    JavaEngineConfigProvider(const std::string& config, const std::string& processName);
    // WrongConfigurationException for a configuration part that does not name a process and a
    // file, or a file that cannot be read as XML.
    explicit JavaEngineConfigProvider(const Url& url);
    JavaEngineConfigProvider(const JavaEngineConfigProvider& other) = default;
    JavaEngineConfigProvider& operator=(const JavaEngineConfigProvider& other) = default;
    ~JavaEngineConfigProvider() override;

    // "java"
    static const std::string& kind();
    const std::string& getAdapterKind() const override;

    counted_ptr<JVMOptions> getOptions() const { return options_; }
    // String[6]: "-name", name, "-type", type, "-bootstrapDataFile", file.
    JavaArray getJavaArgs(Java& java) const { return client_.getJavaArgs(java); }
    void addOption(const std::string& option) { *options_ += option; }
    // Read from a file whose Processes element does not name the process: the text saying so,
    // which a failing start adds to its message (the engine then starts without the process's
    // settings and arguments). Empty otherwise.
    const std::string& getMissingProcessNote() const { return missingProcessNote_; }

private:
    JavaEngineConfigProvider();
    void initFromConfigString(const std::string& xml, const std::string& processName);

    JavaClientConfigProvider client_;
    counted_ptr<JVMOptions> options_;
    bool processFound_ = false;
    std::string missingProcessNote_;
};
