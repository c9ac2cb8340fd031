// The members of the type library's interfaces, as data: names, DISPIDs, kinds and
// parameters, in declaration order (which is also the vtable order after IDispatch's seven).
#pragma once

#include <string_view>
#include <vector>

namespace autoproxy {

enum class ParamType {
    Long,     // long (32 bits)
    Bstr,     // BSTR
    Variant,  // VARIANT
    Object,   // an interface of the library, named by ParamSpec::objectInterface
};

enum ParamFlags : unsigned {
    kParamIn = 1,
    kParamOut = 2,
    kParamRetval = 4,
};

struct ParamSpec {
    std::string_view name;             // empty for the parameter of a property put
    ParamType type;
    std::string_view objectInterface;  // for ParamType::Object
    int indirection;                   // pointer levels: BSTR* 1, IKOSComValue* 1, IKOSComValue** 2
    unsigned flags;
};

enum class MemberKind { Method, PropertyGet, PropertyPut };

struct MemberSpec {
    int dispid;
    MemberKind kind;
    std::string_view name;
    std::vector<ParamSpec> params;

    // "method initialize" or "property engineIOR"
    std::string helpString() const;
};

struct InterfaceSpec {
    std::string_view name;
    std::string_view iid;
    bool dispinterface;   // false: a dual interface deriving from IDispatch
    std::vector<MemberSpec> members;

    // "IKOSComValue Interface"
    std::string helpString() const;
    // The number of distinct DISPIDs (a property's get and put share one).
    int dispidCount() const;
};

// The thirteen dual interfaces in object-map order, then _IKOSComEventSupplierEvents.
const std::vector<InterfaceSpec>& interfaceTable();

// The interface with this name, or nullptr.
const InterfaceSpec* findInterface(std::string_view name);

}  // namespace autoproxy
