// The thirteen creatable classes of the server, in object-map order (the order in which they
// are registered and initialised), and the identifiers of the type library AUTOPROXYLib.
//
// The identifiers themselves are fixed once, in AutoproxyInterfaces.h.
#pragma once

#include "autoproxy/AutoproxyInterfaces.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace autoproxy {

inline constexpr std::string_view kLibraryName = "AUTOPROXYLib";
inline constexpr unsigned short kLibraryMajorVersion = 1;
inline constexpr unsigned short kLibraryMinorVersion = 0;

struct ClassEntry {
    std::string_view coclass;            // "KOSComValue"
    std::string_view implementation;     // "CKOSComValue"
    CLSID clsid;
    std::string_view dualInterface;      // "IKOSComValue"
    IID dualInterfaceId;
    int registrationScript;              // REGISTRY resource id
    int toolboxBitmap;                   // BITMAP resource id; 0 for a plain class
    std::string_view caption;            // design-time caption; empty for a plain class
    bool firesEvents;                    // a source of _IKOSComEventSupplierEvents

    bool isControl() const { return toolboxBitmap != 0; }
    // "Autoproxy.KOSComValue"
    std::string versionIndependentProgId() const { return "Autoproxy." + std::string(coclass); }
    // "Autoproxy.KOSComValue.1"
    std::string progId() const { return versionIndependentProgId() + ".1"; }
};

inline constexpr std::size_t kClassCount = 13;

// clang-format off
inline constexpr std::array<ClassEntry, kClassCount> kClasses{{
    {"KOSComEngineProxy", "CKOSComEngineProxy", CLSID_KOSComEngineProxy,
     "IKOSComEngineProxy", IKOSComEngineProxy::kIid, 102, 101,
     "Kosmarin FIX Engine Proxy", false},
    {"KOSComValue", "CKOSComValue", CLSID_KOSComValue,
     "IKOSComValue", IKOSComValue::kIid, 103, 0, "", false},
    {"KOSComField", "CKOSComField", CLSID_KOSComField,
     "IKOSComField", IKOSComField::kIid, 104, 0, "", false},
    {"KOSComFieldIterator", "CKOSComFieldIterator", CLSID_KOSComFieldIterator,
     "IKOSComFieldIterator", IKOSComFieldIterator::kIid, 105, 0, "", false},
    {"KOSComFieldGroup", "CKOSComFieldGroup", CLSID_KOSComFieldGroup,
     "IKOSComFieldGroup", IKOSComFieldGroup::kIid, 106, 0, "", false},
    {"KOSComFieldGroupIterator", "CKOSComFieldGroupIterator", CLSID_KOSComFieldGroupIterator,
     "IKOSComFieldGroupIterator", IKOSComFieldGroupIterator::kIid, 107, 0, "", false},
    {"KOSComMessage", "CKOSComMessage", CLSID_KOSComMessage,
     "IKOSComMessage", IKOSComMessage::kIid, 108, 0, "", false},
    {"KOSComEvent", "CKOSComEvent", CLSID_KOSComEvent,
     "IKOSComEvent", IKOSComEvent::kIid, 109, 0, "", false},
    {"KOSComUserTicket", "CKOSComUserTicket", CLSID_KOSComUserTicket,
     "IKOSComUserTicket", IKOSComUserTicket::kIid, 110, 0, "", false},
    {"KOSComMessageVector", "CKOSComMessageVector", CLSID_KOSComMessageVector,
     "IKOSComMessageVector", IKOSComMessageVector::kIid, 111, 0, "", false},
    {"KOSComMessageIdVector", "CKOSComMessageIdVector", CLSID_KOSComMessageIdVector,
     "IKOSComMessageIdVector", IKOSComMessageIdVector::kIid, 112, 0, "", false},
    {"KOSComEventSupplier", "CKOSComEventSupplier", CLSID_KOSComEventSupplier,
     "IKOSComEventSupplier", IKOSComEventSupplier::kIid, 124, 123,
     "Kosmarin FIX Engine Event Supplier", true},
    {"KOSComGuaranteedEventSupplier", "CKOSComGuaranteedEventSupplier",
     CLSID_KOSComGuaranteedEventSupplier,
     "IKOSComGuaranteedEventSupplier", IKOSComGuaranteedEventSupplier::kIid, 125, 126,
     "Kosmarin FIX Engine Guaranteed Event Supplier", true},
}};
// clang-format on

}  // namespace autoproxy
