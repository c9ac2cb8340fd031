#include "RegistrationScripts.h"

namespace autoproxy {

namespace {

ScriptKey key(std::string name, std::optional<std::string> defaultValue = std::nullopt,
              KeyRemoval removal = KeyRemoval::Default)
{
    ScriptKey k;
    k.name = std::move(name);
    k.removal = removal;
    k.defaultValue = std::move(defaultValue);
    return k;
}

// The bits of 132497 (0x20591): recompose on resize, can't link inside, inside-out, activate
// when visible, invisible at run time, set client site first. The controls take no space and
// draw nothing in a running container.
constexpr std::string_view kControlMiscStatus = "132497";

}  // namespace

std::vector<ScriptKey> registrationScript(const ClassEntry& entry)
{
    const std::string description = std::string(entry.coclass) + " Class";
    const std::string clsid(entry.clsid);
    const std::string progId = entry.progId();
    const std::string independentProgId = entry.versionIndependentProgId();
    const std::string module(kModulePlaceholder);

    ScriptKey versioned = key(progId, description);
    versioned.subkeys.push_back(key("CLSID", clsid));

    ScriptKey independent = key(independentProgId, description);
    independent.subkeys.push_back(key("CLSID", clsid));
    independent.subkeys.push_back(key("CurVer", progId));

    ScriptKey cls = key(clsid, description, KeyRemoval::ForceRemove);
    cls.subkeys.push_back(key("ProgID", progId));
    cls.subkeys.push_back(key("VersionIndependentProgID", independentProgId));
    cls.subkeys.push_back(key("Programmable", std::nullopt, KeyRemoval::ForceRemove));
    ScriptKey inproc = key("InprocServer32", module);
    inproc.values.push_back({"ThreadingModel", "Apartment"});
    cls.subkeys.push_back(std::move(inproc));
    if (entry.isControl()) {
        cls.subkeys.push_back(key("Control", std::nullopt, KeyRemoval::ForceRemove));
        cls.subkeys.push_back(key("Insertable", std::nullopt, KeyRemoval::ForceRemove));
        cls.subkeys.push_back(key("ToolboxBitmap32", module + ", " + std::to_string(entry.toolboxBitmap),
                                  KeyRemoval::ForceRemove));
        ScriptKey misc = key("MiscStatus", "0");
        misc.subkeys.push_back(key("1", std::string(kControlMiscStatus)));
        cls.subkeys.push_back(std::move(misc));
    }
    cls.subkeys.push_back(key("TypeLib", std::string(kLibraryId)));
    if (entry.isControl())
        cls.subkeys.push_back(key("Version", std::to_string(kLibraryMajorVersion) + "." +
                                                 std::to_string(kLibraryMinorVersion)));

    ScriptKey clsidRoot = key("CLSID", std::nullopt, KeyRemoval::NoRemove);
    clsidRoot.subkeys.push_back(std::move(cls));

    std::vector<ScriptKey> script;
    script.push_back(std::move(versioned));
    script.push_back(std::move(independent));
    script.push_back(std::move(clsidRoot));
    return script;
}

const ClassEntry* classOfRegistrationScript(int resourceId)
{
    for (const ClassEntry& entry : kClasses)
        if (entry.registrationScript == resourceId)
            return &entry;
    return nullptr;
}

}  // namespace autoproxy
