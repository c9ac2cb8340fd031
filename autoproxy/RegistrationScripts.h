// The registration scripts of the thirteen classes (REGISTRY resources 102 to 112, 124, 125),
// as data: a tree of keys under HKEY_CLASSES_ROOT that the registrar writes or removes.
//
// Semantics, as the registrar applies them:
// - register: a ForceRemove key is deleted with its subtree and written anew; every other key
//   is created when missing and its values are (over)written;
// - unregister: a NoRemove key is kept and only its subkeys are processed; every other key is
//   removed with its whole subtree.
// Values may contain "%MODULE%", which the registrar replaces by the module's absolute path.
#pragma once

#include "AutoproxyClasses.h"

#include <optional>
#include <string>
#include <vector>

namespace autoproxy {

enum class KeyRemoval {
    Default,      // removed on unregistration
    NoRemove,     // never removed (shared keys such as CLSID)
    ForceRemove,  // removed and rewritten as a whole on registration
};

struct ScriptValue {
    std::string name;   // a named value of the key
    std::string data;   // string data
};

struct ScriptKey {
    std::string name;
    KeyRemoval removal = KeyRemoval::Default;
    std::optional<std::string> defaultValue;   // nullopt: the key has no default value
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

inline constexpr std::string_view kModulePlaceholder = "%MODULE%";

// The script of one class: the keys it places directly under HKEY_CLASSES_ROOT, in order.
std::vector<ScriptKey> registrationScript(const ClassEntry& entry);

// The class whose script has this REGISTRY resource id, or nullptr.
const ClassEntry* classOfRegistrationScript(int resourceId);

}  // namespace autoproxy
