// The type library AUTOPROXYLib (TYPELIB resource 1 of the server): version 1.0, locale
// 1033, 64-bit system kind, 35 type descriptions in the library's order.
#pragma once

#include "autoproxy/AutoproxyApi.h"

#include "platform/com/typelib.h"

namespace autoproxy {

AUTOPROXY_API const TypeLibDesc& typeLibrary();

}  // namespace autoproxy
