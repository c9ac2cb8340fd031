/*
 * Supplies the server's resources from constants in the code: one string and three toolbox
 * bitmaps. The pictures are written as rows of digits and turned into pixel bytes at compile time,
 * so a lookup only searches a finished table. Both lookups report an unknown id through an empty
 * result and not through an error.
 */
#include "autoproxy/AutoproxyResources.h"

#include <cstddef>

namespace autoproxy {

namespace {

// Rows of hexadecimal palette indexes (0 black, 7 light grey, 8 dark grey, 9 blue, 15 white).
using Rows = const char[16][17];

// Each row is 16 digits plus the terminating NUL, hence 17 characters. The loops stop at 16 and
// never read the NUL.
constexpr ToolboxBitmap makeBitmap(int id, Rows& rows)
{
    ToolboxBitmap bitmap{id, {}};
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 16; ++x) {
            const char c = rows[y][x];
            // '9' gives 9 and 'F' gives 70 - 65 + 10 = 15. Letters must be upper case: 'f' would
            // give 47, outside the palette.
            bitmap.pixels[y][x] = static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
    return bitmap;
}

constexpr Rows kProxyRows = {
    "7777777777777777", "7000000000000007", "70FFFFFFFFFFFF07", "70F9999FFFFFFF07",
    "70F9FFF9FFFFFF07", "70F9FFF9FFFFFF07", "70F9999FFFFFFF07", "70F9FFFFFFFFFF07",
    "70F9FFFFF8888F07", "70F9FFFFF8FFFF07", "70FFFFFFF888FF07", "70FFFFFFF8FFFF07",
    "70FFFFFFF8888F07", "70FFFFFFFFFFFF07", "7000000000000007", "7777777777777777",
};
constexpr Rows kSupplierRows = {
    "7777777777777777", "7000000000000007", "70FFFFFFFFFFFF07", "70F99999FFFFFF07",
    "70F9FFFFFFFFFF07", "70F9999FFFFFFF07", "70F9FFFFFFFFFF07", "70F99999FFFFFF07",
    "70FFFFFFF8FFFF07", "70FFFFFFF88FFF07", "70F888888888FF07", "70FFFFFFF88FFF07",
    "70FFFFFFF8FFFF07", "70FFFFFFFFFFFF07", "7000000000000007", "7777777777777777",
};
constexpr Rows kGuaranteedRows = {
    "7777777777777777", "7000000000000007", "70FFFFFFFFFFFF07", "70FF9999FFFFFF07",
    "70F9FFFFFFFFFF07", "70F9FF999FFFFF07", "70F9FFFF9FFFFF07", "70FF9999FFFFFF07",
    "70FFFFFFF8FFFF07", "70FFFFFFF88FFF07", "70F888888888FF07", "70FFFFFFF88FFF07",
    "70FFFFFFF8FFFF07", "70FFFFFFFFFFFF07", "7000000000000007", "7777777777777777",
};

constexpr ToolboxBitmap kBitmaps[] = {
    makeBitmap(101, kProxyRows),
    makeBitmap(123, kSupplierRows),
    makeBitmap(126, kGuaranteedRows),
};

}  // namespace

// The view points at a string literal and stays valid for the life of the library. On nullopt the
// module adds no string.
std::optional<std::string_view> loadStringResource(unsigned id)
{
    if (id == kProjectNameStringId)
        return std::string_view("Kosmarin ActiveX FIX Engine Proxy");
    return std::nullopt;
}

// The pointer leads into the constant table, so the caller must not free it.
const ToolboxBitmap* findToolboxBitmap(int id)
{
    for (const ToolboxBitmap& bitmap : kBitmaps)
        if (bitmap.id == id)
            return &bitmap;
    return nullptr;
}

}  // namespace autoproxy
