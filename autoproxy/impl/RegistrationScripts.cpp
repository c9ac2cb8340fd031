/*
 * Builds the registry script of one class from its class table entry, as text in the ATL
 * registrar's format. The module hands the text over for each class when it is loaded, and
 * controls get extra keys.
 */
#include "autoproxy/RegistrationScripts.h"

#include <sstream>

namespace autoproxy {

std::string registrationScript(const ClassEntry& entry)
{
    const std::string description = std::string(entry.coclass) + " Class";
    const std::string clsid = comlayer::GuidToString(entry.clsid);
    const std::string progId = entry.progId();
    const std::string independent = entry.versionIndependentProgId();

    std::ostringstream s;
    // Braces open and close subkeys, so each block's closing brace must stay paired.
    s << "HKCR\n{\n";
    s << "  " << progId << " = s '" << description << "'\n  {\n";
    s << "    CLSID = s '" << clsid << "'\n  }\n";
    s << "  " << independent << " = s '" << description << "'\n  {\n";
    s << "    CLSID = s '" << clsid << "'\n";
    s << "    CurVer = s '" << progId << "'\n  }\n";
    // NoRemove keeps the shared CLSID key when the server is unregistered. Without it,
    // unregistering would take out every other server's classes too.
    s << "  NoRemove CLSID\n  {\n";
    s << "    ForceRemove " << clsid << " = s '" << description << "'\n    {\n";
    s << "      ProgID = s '" << progId << "'\n";
    s << "      VersionIndependentProgID = s '" << independent << "'\n";
    s << "      ForceRemove 'Programmable'\n";
    // The registrar replaces %MODULE% with the server's path.
    s << "      InprocServer32 = s '%MODULE%'\n      {\n";
    // val makes this a named value of InprocServer32 and not a subkey.
    s << "        val ThreadingModel = s 'Apartment'\n      }\n";
    if (entry.isControl()) {
        s << "      ForceRemove 'Control'\n";
        s << "      ForceRemove 'Insertable'\n";
        s << "      ForceRemove 'ToolboxBitmap32' = s '%MODULE%, " << entry.toolboxBitmap << "'\n";
        s << "      'MiscStatus' = s '0'\n      {\n";
        s << "        '1' = s '132497'\n      }\n";
    }
    s << "      'TypeLib' = s '" << comlayer::GuidToString(LIBID_AUTOPROXYLib) << "'\n";
    if (entry.isControl())
        s << "      'Version' = s '" << kLibraryMajorVersion << '.' << kLibraryMinorVersion << "'\n";
    s << "    }\n  }\n}\n";
    return s.str();
}

}  // namespace autoproxy
