// JVM options and the engine's start arguments from the bootstrap document.

#include "jvmkit/JavaConfigProvider.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>

#include "infra/InfraException.h"
#include "infra/UtilityFunctions.h"
#include "jvmkit/JavaConversions.h"

namespace {

constexpr const char* kClassPathProperty = "-Djava.class.path";
// Semicolons in a configured class path are rewritten to this character, so either form may be
// used in the document.
constexpr char kClassPathSeparator = ':';

// Name to the text that follows it in the option: "=" + value for a property, the value for
// an option. Ordered by name, which is the order of the options.
using Settings = std::map<std::string, std::string>;

// Accepts both $(NAME) and %NAME%. The passes run one after the other on the same text, so what
// the first inserts is scanned by the second.
void expandVariables(std::string& text) {
    UtilityFunctions::expandEnvironmentVariables(text, "$(", ")");
    UtilityFunctions::expandEnvironmentVariables(text, "%", "%");
}

// Ends the class path with a separator, so that appended pieces join, and writes it the way
// this platform reads it.
void normaliseClassPath(std::string& value) {
    // A closing ';' counts too, because the next line turns it into ':'. For example,
    // lib\a.jar;b.jar gains a ':' and ends as lib/a.jar:b.jar: after all three steps. An empty
    // value becomes a lone ':'.
    if (value.empty() || (value.back() != ';' && value.back() != ':')) value += kClassPathSeparator;
    std::replace(value.begin(), value.end(), ';', kClassPathSeparator);
    std::replace(value.begin(), value.end(), '\\', '/');
}

// Merges one settings element into the map, on top of what earlier calls left there. With "=a"
// stored for a property, a value b replaces it with "=b", while append="true" makes it "=ab". An
// empty element changes nothing.
void readSettings(const XMLData& settings, Settings& merged) {
    if (settings.isEmpty()) return;
    for (const XMLData& child : settings.getChildrenElements()) {
        std::string tag = XMLData::DOMToString(child.getElementTag());
        std::string name = child.getAttrStringValue("name", "");
        std::string value = child.getAttrStringValue("value", "");
        // The name is the map key and the start of the option text, so an element without one
        // cannot be used.
        if (name.empty())
            throw XMLBadFormatException("Error near 'value=\"" + value +
                                        "\"': 'name' attribute should not be empty");
        bool property;
        if (tag == "option")
            property = false;
        else if (tag == "property")
            property = true;
        else
            throw XMLBadFormatException("unknown tag: " + tag);
        // Only properties can append; an option always replaces an earlier one of the same name.
        std::string append = property ? child.getAttrStringValue("append", "") : std::string();

        // Expansion comes first so that separators and backslashes brought in by a variable are
        // normalised too.
        expandVariables(value);
        if (name == kClassPathProperty) normaliseClassPath(value);

        // Replacing starts the text afresh; a property's text, and an append to nothing,
        // begin with "=". Appending adds no separator.
        std::string& stored = merged[name];
        // Only the exact text "true" appends; any other value replaces.
        if (append != "true") stored.clear();
        // The '=' is added only to empty text, so an append does not put a second one in the
        // middle: "=a.jar:" and "b.jar:" give "=a.jar:b.jar:".
        if (stored.empty() && (property || append == "true")) stored.push_back('=');
        stored.append(value);
    }
}

// Values of properties that carry credentials are not shown.
bool isSecretName(const std::string& name) {
    // Matches the words anywhere in the name and in any case, so -Djavax.net.ssl.keyStorePassword
    // counts. The cast to unsigned char matters because tolower is undefined for negative values.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"password", "passwd", "secret", "token"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Builds text for the log only; the JVM gets the real value. Searching backwards from position 0
// tests just the first character, so a hidden property shows as name=*** and a hidden option as
// name***.
std::string shownOption(const std::string& name, const std::string& text) {
    std::string shown = name;
    if (!isSecretName(name))
        shown.append(text);
    else
        shown.append(text.rfind('=', 0) == 0 ? "=***" : "***");
    return shown;
}

}  // namespace

// ---- JavaConfigProvider

JavaConfigProvider::JavaConfigProvider() : options_(new JVMOptions) {}

// Delegating first creates options_, which addOption needs as soon as the settings are read.
JavaConfigProvider::JavaConfigProvider(const XMLData& root, const XMLData& process)
    : JavaConfigProvider() {
    initFromXMLData(root, process);
}

JavaConfigProvider::JavaConfigProvider(const std::string& xmlDefaultConfig,
                                       const std::string& xmlSpecificConfig)
    : JavaConfigProvider() {
    initFromConfigString(xmlDefaultConfig, xmlSpecificConfig);
}

JavaConfigProvider::~JavaConfigProvider() = default;

void JavaConfigProvider::addOption(const std::string& option) { *options_ += option; }

// Walks down one tag at a time and stops at the first empty node, so an empty result means some
// step was missing. The caller's n must not exceed the length of path.
XMLData JavaConfigProvider::findNode(const XMLData& element, const char* path[], std::size_t n,
                                     bool allowMissing) {
    XMLData node = element;
    for (std::size_t i = 0; i < n && !node.isEmpty(); ++i)
        node = node.getChildByTag(path[i], allowMissing);
    return node;
}

void JavaConfigProvider::initFromConfigString(const std::string& xmlDefaultConfig,
                                              const std::string& xmlSpecificConfig) {
    // The XML library must be initialised before the first parseDoc, and a repeated call skips
    // this.
    if (!XMLData::isInitialized()) XMLData::initialize();
    XMLData root(XMLData::parseDoc(xmlDefaultConfig.data(), xmlDefaultConfig.size()));
    XMLData process(XMLData::parseDoc(xmlSpecificConfig.data(), xmlSpecificConfig.size()));
    initFromXMLData(root, process);
}

void JavaConfigProvider::initFromXMLData(const XMLData& root, const XMLData& process) {
    static const char* defaultsPath[] = {"Default", "JVMSettings"};
    static const char* ownPath[] = {"JVMSettings"};
    // Everything is read before the first option is added: a bad element adds none.
    Settings merged;
    // The order decides precedence: defaults go in first, so the process's own settings replace or
    // extend them.
    readSettings(findNode(root, defaultsPath, 2, true), merged);
    readSettings(findNode(process, ownPath, 1, true), merged);
    for (const auto& [name, text] : merged) {
        std::cout << "Configuring Java with: \"" << shownOption(name, text) << "\"\n";
        // Adds the unmasked text, one option per name. An option -Xmx with value 512m becomes
        // -Xmx512m.
        addOption(name + text);
    }
    std::cout << std::flush;
}

// ---- JavaClientConfigProvider

JavaClientConfigProvider::JavaClientConfigProvider() = default;

JavaClientConfigProvider::JavaClientConfigProvider(XMLData& root, XMLData& process) {
    initFromXmlConfig(root, process);
}

JavaClientConfigProvider::~JavaClientConfigProvider() = default;

void JavaClientConfigProvider::initFromXmlConfig(XMLData& root, XMLData& process) {
    loadSettings(root, process);
}

// Reads only the process element. If it is empty, the fields keep their earlier values; a missing
// attribute gives an empty string. Variables are expanded in the data file path alone, not in name
// or type.
void JavaClientConfigProvider::loadSettings(XMLData&, XMLData& process) {
    if (process.isEmpty()) return;
    name_ = process.getAttrStringValue("name", "");
    type_ = process.getAttrStringValue("type", "");
    bootstrapDataFile_ = process.getAttrStringValue("bootstrapDataFile", "");
    expandVariables(bootstrapDataFile_);
}

JavaArray JavaClientConfigProvider::getJavaArgs(Java& java) const {
    // Flags and values alternate, and an unset value is still passed as an empty string, so the
    // positions never shift. The count 6 below must follow any change to this list.
    const std::string texts[] = {"-name", name_, "-type", type_, "-bootstrapDataFile", bootstrapDataFile_};
    // The empty string fills every slot at first and also supplies the Java that jArray works
    // with.
    JavaArray args = jArray(6, cToJ(java, ""));
    for (std::size_t i = 0; i < 6; ++i) args.set(i, cToJ(java, texts[i]));
    return args;
}
