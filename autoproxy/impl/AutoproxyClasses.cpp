/*
 * Looks up class table entries by coclass name and builds ProgIDs: coclass X gives Autoproxy.X,
 * and Autoproxy.X.1 with the version.
 */
#include "AutoproxyClasses.h"

namespace autoproxy {

std::string ClassEntry::progId() const
{
    return versionIndependentProgId() + ".1";
}

std::string ClassEntry::versionIndependentProgId() const
{
    return "Autoproxy." + std::string(coclass);
}

const ClassEntry* findClass(std::string_view coclass)
{
    for (const ClassEntry& entry : kClasses)
        if (entry.coclass == coclass)
            return &entry;
    return nullptr;
}

}  // namespace autoproxy
