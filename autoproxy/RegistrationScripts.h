// The registration scripts of the thirteen classes (REGISTRY resources 102 to 112, 124, 125),
// in the registrar's script language. The registrar replaces %MODULE% with the module's
// absolute path.
#pragma once

#include "autoproxy/AutoproxyApi.h"

#include "autoproxy/AutoproxyClasses.h"

#include <string>

namespace autoproxy {

// The script of one class, for example for KOSComValue (script 103):
//
//   HKCR {
//     Autoproxy.KOSComValue.1 = s 'KOSComValue Class' { CLSID = s '{...}' }
//     Autoproxy.KOSComValue = s 'KOSComValue Class' {
//       CLSID = s '{...}'
//       CurVer = s 'Autoproxy.KOSComValue.1'
//     }
//     NoRemove CLSID {
//       ForceRemove {...} = s 'KOSComValue Class' {
//         ProgID = s 'Autoproxy.KOSComValue.1'
//         VersionIndependentProgID = s 'Autoproxy.KOSComValue'
//         ForceRemove 'Programmable'
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
//         'TypeLib' = s '{LIBID}'
//       }
//     }
//   }
//
// The three controls add, after InprocServer32, the keys Control, Insertable,
// ToolboxBitmap32 = '%MODULE%, <bitmap>' and MiscStatus = '0' { '1' = '132497' }, and after
// TypeLib the key Version = '1.0'. 132497 is 0x20591: recompose on resize, can't link inside,
// inside-out, activate when visible, invisible at run time, set client site first: the
// controls take no space and draw nothing in a running container.
AUTOPROXY_API std::string registrationScript(const ClassEntry& entry);

}  // namespace autoproxy
