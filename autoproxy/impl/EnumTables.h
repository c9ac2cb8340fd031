// The type library's enums as data: name and value of every constant, in library order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace autoproxy {

struct EnumConstant {
    std::string_view name;
    std::int32_t value;
};

struct EnumTable {
    std::string_view name;   // empty for the enum without a name
    std::span<const EnumConstant> constants;
};

// EVENT_TYPES, SEND_RECEIVED_TYPES, MESSAGE_ID_RANGES, VALUE_TYPES, the enum without a name,
// fields: the order in which the type library declares them.
std::span<const EnumTable> typeLibraryEnums();

}  // namespace autoproxy
