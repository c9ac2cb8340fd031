// The resources the server carries besides its type library and registration scripts: the
// string table, the three toolbox bitmaps and the version information.
#pragma once

#include "autoproxy/AutoproxyApi.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace autoproxy {

// String resource 100, the project name; the only string of the table.
inline constexpr unsigned kProjectNameStringId = 100;

// The string resource with this id, or nothing when the table has none (the error reports
// then say "Unknown Error").
AUTOPROXY_API std::optional<std::string_view> loadStringResource(unsigned id);

// A 16 by 16 pixel, 16-colour bitmap: one palette index (0 to 15, the standard 16-colour
// palette) per pixel, rows top to bottom.
struct ToolboxBitmap {
    int id;
    std::array<std::array<std::uint8_t, 16>, 16> pixels;
};

// The toolbox bitmap with this resource id (101, 123, 126), or nullptr.
AUTOPROXY_API const ToolboxBitmap* findToolboxBitmap(int id);

struct VersionInfo {
    std::array<std::uint16_t, 4> fileVersion;
    std::array<std::uint16_t, 4> productVersion;
    std::string_view fileDescription;
    std::string_view productName;
    std::string_view internalName;
    std::string_view originalFilename;
    bool oleSelfRegister;
    std::uint16_t language;   // US English
    std::uint16_t codePage;   // Unicode
};

inline constexpr VersionInfo kVersionInfo{
    {1, 0, 0, 1},
    {1, 0, 0, 1},
    "Kosmarin ActiveX FIX Engine Proxy Module",
    "Kosmarin ActiveX FIX Engine Proxy",
    "autoproxy",
    "autoproxy.DLL",
    true,
    0x0409,
    1200,
};

}  // namespace autoproxy
