// The thirteen creatable classes of the server, in object-map order (the order in which they
// are registered and initialised), and the identifiers of the type library AUTOPROXYLib.
//
// Every identifier is fixed once here and used by the type library, the registration scripts
// and the code alike; the text form is the registry's "{...}" form.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace autoproxy {

inline constexpr std::string_view kLibraryId = "{FCB5EE3F-A1DC-4A93-97DE-D2CB84215FBC}";
inline constexpr std::string_view kLibraryName = "AUTOPROXYLib";
inline constexpr unsigned short kLibraryMajorVersion = 1;
inline constexpr unsigned short kLibraryMinorVersion = 0;
inline constexpr std::string_view kEventsInterfaceId = "{1217F9B6-AD22-44EC-86F7-9D4277348C48}";

struct ClassEntry {
    std::string_view coclass;            // "KOSComValue"
    std::string_view implementation;     // "CKOSComValue"
    std::string_view clsid;              // "{...}"
    std::string_view dualInterface;      // "IKOSComValue"
    std::string_view dualInterfaceId;    // "{...}"
    int registrationScript;              // REGISTRY resource id
    int toolboxBitmap;                   // BITMAP resource id; 0 for a plain class
    std::string_view caption;            // design-time caption; empty for a plain class

    bool isControl() const { return toolboxBitmap != 0; }
    // "Autoproxy.KOSComValue.1"
    std::string progId() const;
    // "Autoproxy.KOSComValue"
    std::string versionIndependentProgId() const;
};

inline constexpr std::size_t kClassCount = 13;

// clang-format off
inline constexpr std::array<ClassEntry, kClassCount> kClasses{{
    {"KOSComEngineProxy", "CKOSComEngineProxy", "{4513F84B-6B97-4D63-A21E-108577E0EDA0}",
     "IKOSComEngineProxy", "{31EB7E23-B170-47D0-9AA5-72687E757FDD}", 102, 101,
     "Kosmarin FIX Engine Proxy"},
    {"KOSComValue", "CKOSComValue", "{5790D648-FFD1-44A9-AEBE-6219DCB6CAE1}",
     "IKOSComValue", "{154920F9-D628-4CC1-8E15-21DEFADE3E15}", 103, 0, ""},
    {"KOSComField", "CKOSComField", "{582DED8D-4E44-4251-9B8B-03C2403729CF}",
     "IKOSComField", "{F2E7F632-99BD-4B16-AE13-E97CFB972C82}", 104, 0, ""},
    {"KOSComFieldIterator", "CKOSComFieldIterator", "{D33B0307-F2E2-408D-9250-298C0501A172}",
     "IKOSComFieldIterator", "{D11555D2-5D0A-4488-A8CE-FFA855FF3787}", 105, 0, ""},
    {"KOSComFieldGroup", "CKOSComFieldGroup", "{D66646C2-8665-4BC9-849A-334697ACE3D8}",
     "IKOSComFieldGroup", "{9C8E8B17-3030-4B6B-866C-1290BE26347C}", 106, 0, ""},
    {"KOSComFieldGroupIterator", "CKOSComFieldGroupIterator", "{3F1B8E8A-EB06-4370-84E4-B53D5EFEBA37}",
     "IKOSComFieldGroupIterator", "{9AD836BE-9BAC-407F-B42F-3031A8559622}", 107, 0, ""},
    {"KOSComMessage", "CKOSComMessage", "{3467A177-3099-4FC5-9161-7CD29E460F53}",
     "IKOSComMessage", "{F2A9A426-0CD1-4AA0-84A6-024FDD88EBA7}", 108, 0, ""},
    {"KOSComEvent", "CKOSComEvent", "{DAC9E7A1-D415-43C9-82E9-95D83B780EB3}",
     "IKOSComEvent", "{45C142AA-1F26-4E5B-81C3-A7029981AB42}", 109, 0, ""},
    {"KOSComUserTicket", "CKOSComUserTicket", "{6E5D2784-FE0A-4851-A65C-3824383C7D3D}",
     "IKOSComUserTicket", "{20E822FF-3E22-40C4-9E05-A52CDC959EC4}", 110, 0, ""},
    {"KOSComMessageVector", "CKOSComMessageVector", "{5E6697F1-525C-4431-A3D4-648004A33F3C}",
     "IKOSComMessageVector", "{B265FEBF-4024-4B4C-B8D4-2662C8EE837F}", 111, 0, ""},
    {"KOSComMessageIdVector", "CKOSComMessageIdVector", "{F6DB8B33-ECF9-46FC-A4EB-77A2F48C3A7C}",
     "IKOSComMessageIdVector", "{6FB5B1C0-74B3-4EC3-BA33-443D8CE085CC}", 112, 0, ""},
    {"KOSComEventSupplier", "CKOSComEventSupplier", "{53AE5120-DEF7-4624-B034-22D1286FDC47}",
     "IKOSComEventSupplier", "{4A7F88A5-A527-4756-9582-3BBCCB331C8F}", 124, 123,
     "Kosmarin FIX Engine Event Supplier"},
    {"KOSComGuaranteedEventSupplier", "CKOSComGuaranteedEventSupplier",
     "{B93EA371-466F-44F3-839F-1986504CC53F}",
     "IKOSComGuaranteedEventSupplier", "{A072870E-38C2-4F7A-B279-AA77E4E6D5AD}", 125, 126,
     "Kosmarin FIX Engine Guaranteed Event Supplier"},
}};
// clang-format on

// The entry of a coclass name, or nullptr.
const ClassEntry* findClass(std::string_view coclass);

}  // namespace autoproxy
