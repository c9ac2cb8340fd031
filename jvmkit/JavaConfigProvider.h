#pragma once

// The JVM's options and the Java engine's start arguments, read from the bootstrap document.
//
// JavaConfigProvider merges the root's Default/JVMSettings with the process element's own
// JVMSettings into one JVMOptions (shared, counted). A JVMSettings element holds
//   <option name="-Xmx" value="512m"/>                 -> -Xmx512m
//   <property name="-Dapp.mode" value="test"/>         -> -Dapp.mode=test
//   <property name="-Djava.class.path" value="b.jar" append="true"/>
// Values expand $(NAME), then %NAME%, from the environment. A later entry of a name replaces an
// earlier one unless it appends; the options come out in name order. The class path is
// normalised for this platform: '/' paths, entries joined and ended with ':' (';' accepted).
//
// JavaClientConfigProvider reads the process element's name, type and bootstrapDataFile
// attributes, the engine's start arguments.

#include <cstddef>
#include <string>

#include "fixapi/counted_ptr.h"
#include "infra/XMLData.h"
#include "jvmkit/JVMOptions.h"
#include "jvmkit/Java.h"

class JavaConfigProvider {
public:
    // The document's root element and the process element (either may be empty).
    JavaConfigProvider(const XMLData& root, const XMLData& process);
    // The same from two XML texts, each parsed as a document of its own; initialises the XML
    // layer when needed.
    JavaConfigProvider(const std::string& xmlDefaultConfig, const std::string& xmlSpecificConfig);
    JavaConfigProvider(const JavaConfigProvider& other) = default;
    JavaConfigProvider& operator=(const JavaConfigProvider& other) = default;
    virtual ~JavaConfigProvider();

    counted_ptr<JVMOptions> getOptions() { return options_; }

    // Descends from element through the child elements with the tags path[0..n-1]. A missing
    // step gives an empty element when allowMissing is true, else XMLBadFormatException.
    static XMLData findNode(const XMLData& element, const char* path[], std::size_t n,
                            bool allowMissing);

private:
    JavaConfigProvider();

    void addOption(const std::string& option);
    void initFromConfigString(const std::string& xmlDefaultConfig,
                              const std::string& xmlSpecificConfig);
    void initFromXMLData(const XMLData& root, const XMLData& process);

    counted_ptr<JVMOptions> options_;
};

class JavaClientConfigProvider {
public:
    JavaClientConfigProvider();
    // The document's root element (not read) and the process element.
    JavaClientConfigProvider(XMLData& root, XMLData& process);
    JavaClientConfigProvider(const JavaClientConfigProvider& other) = default;
    JavaClientConfigProvider& operator=(const JavaClientConfigProvider& other) = default;
    virtual ~JavaClientConfigProvider();

    void initFromXmlConfig(XMLData& root, XMLData& process);

    const std::string& getType() const { return type_; }
    const std::string& getName() const { return name_; }
    const std::string& getBootstrap() const { return bootstrapDataFile_; }

    // The engine's start arguments as a String[]: "-name", name, "-type", type,
    // "-bootstrapDataFile", bootstrapDataFile.
    virtual JavaArray getJavaArgs(Java& java) const;

private:
    void loadSettings(XMLData& root, XMLData& process);

    std::string type_;
    std::string name_;
    std::string bootstrapDataFile_;
};
