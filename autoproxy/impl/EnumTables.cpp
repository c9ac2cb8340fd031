/*
 * Turns the type library's enum lists into constant tables at compile time and hands them out as
 * one span.
 */
#include "EnumTables.h"

#include "AutoproxyEnums.h"

namespace autoproxy {

namespace {

// Takes the string from the same token as the entry's value, so each name is spelled only once.
#define AUTOPROXY_ENUM_ENTRY(name, value) {#name, value},

constexpr EnumConstant kEventTypes[] = {AUTOPROXY_EVENT_TYPES(AUTOPROXY_ENUM_ENTRY)};
constexpr EnumConstant kSendReceivedTypes[] = {AUTOPROXY_SEND_RECEIVED_TYPES(AUTOPROXY_ENUM_ENTRY)};
constexpr EnumConstant kMessageIdRanges[] = {AUTOPROXY_MESSAGE_ID_RANGES(AUTOPROXY_ENUM_ENTRY)};
constexpr EnumConstant kValueTypes[] = {AUTOPROXY_VALUE_TYPES(AUTOPROXY_ENUM_ENTRY)};
constexpr EnumConstant kUnnamed[] = {AUTOPROXY_UNNAMED_ENUM(AUTOPROXY_ENUM_ENTRY)};
constexpr EnumConstant kFields[] = {AUTOPROXY_FIELDS(AUTOPROXY_ENUM_ENTRY)};

#undef AUTOPROXY_ENUM_ENTRY

constexpr EnumTable kTables[] = {
    {"EVENT_TYPES", kEventTypes},
    {"SEND_RECEIVED_TYPES", kSendReceivedTypes},
    {"MESSAGE_ID_RANGES", kMessageIdRanges},
    {"VALUE_TYPES", kValueTypes},
    {"", kUnnamed},
    {"fields", kFields},
};

}  // namespace

std::span<const EnumTable> typeLibraryEnums()
{
    // The tables have static storage, so the span and the views inside it stay valid for callers.
    return kTables;
}

}  // namespace autoproxy
