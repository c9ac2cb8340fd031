#pragma once
// The registry stand-in: HKEY_CLASSES_ROOT only. Keys are paths relative to HKCR joined with
// '\' ("CLSID\{...}\InprocServer32"); names of keys and values compare case-insensitively
// (ASCII) and keep the case they were created with. Values are strings; the default value of
// a key has the empty name.
//
// Storage: one per-user file, $COMLAYER_REGISTRY, else kosmarin/com-registry under
// $XDG_DATA_HOME (or ~/.local/share, the home directory taken from the password database
// when HOME is not set). Because the registry decides which code gets
// loaded, the file must belong to the user and must not be group- or world-writable; such a
// file is refused (E_ACCESSDENIED) and never read. Every change takes an exclusive lock on
// "<file>.lock", re-reads the file, applies the change and replaces the file atomically
// (write, fsync, rename), so another process sees a registration as a whole. Readers use a
// process-wide cache that is refreshed whenever the file changes.
//
// Tests may switch to an in-memory registry with RegistryUseMemory.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/comtypes.h"

namespace comlayer {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Keys nest at most this many levels below HKCR, as in the Windows registry. A deeper key
// is refused (E_INVALIDARG), and a registry file holding one is not read.
constexpr std::size_t kRegistryMaxKeyDepth = 512;

// One key with its values and subkeys.
class RegistryKey {
 public:
  std::string name;
  std::map<std::string, std::string, CaseInsensitiveLess> values;
  std::map<std::string, std::unique_ptr<RegistryKey>, CaseInsensitiveLess> subkeys;
};

// The whole tree, edited inside RegistryEdit.
class RegistryTree {
 public:
  RegistryTree();
  RegistryTree(const RegistryTree& other);
  RegistryTree(RegistryTree&&) = default;
  RegistryTree& operator=(const RegistryTree&) = delete;
  RegistryTree& operator=(RegistryTree&&) = default;

  // Creates the key and every missing parent; E_INVALIDARG for an empty path component or a
  // key deeper than kRegistryMaxKeyDepth.
  HRESULT CreateKey(std::string_view path);
  // Creates the key when missing and sets the value (name "" is the default value).
  HRESULT SetValue(std::string_view path, std::string_view name, std::string_view data);
  HRESULT DeleteValue(std::string_view path, std::string_view name);
  // Removes the key with all its subkeys; REGDB_E_KEYMISSING when absent.
  HRESULT DeleteTree(std::string_view path);
  const RegistryKey* Find(std::string_view path) const;
  RegistryKey* Find(std::string_view path);
  const RegistryKey& Root() const { return *root_; }

 private:
  std::unique_ptr<RegistryKey> root_;
};

// Reads a string value: REGDB_E_KEYMISSING for a missing key, REGDB_E_INVALIDVALUE for a
// missing value, E_ACCESSDENIED or REGDB_E_READREGDB when the file is refused or unreadable.
HRESULT RegistryGetValue(std::string_view path, std::string_view name, std::string& data);
// S_OK when the key exists, S_FALSE when not, or the read error.
HRESULT RegistryKeyExists(std::string_view path);
HRESULT RegistrySubkeys(std::string_view path, std::vector<std::string>& names);
// Applies edit to the current tree and stores the result as one change; nothing is stored
// when edit fails (its HRESULT is returned).
HRESULT RegistryEdit(const std::function<HRESULT(RegistryTree&)>& edit);

// Where the registry lives: an explicit file, the default per-user file, or memory (empty).
void RegistryUseFile(const std::string& path);
void RegistryUseDefaultFile();
void RegistryUseMemory();
std::string RegistryDefaultPath();

// Runs a registration script (the text form of a REGISTRY resource) against the registry.
//
//   HKCR {
//     NoRemove CLSID {
//       ForceRemove {GUID} = s 'Name' {
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
//       }
//     }
//   }
//
// A key may carry a default value (= s 'text') and a block of subkeys and named values
// (val name = s 'text'). ForceRemove deletes the key before it is written and with it on
// unregistration; NoRemove keeps the key on unregistration (its subkeys are still visited);
// a plain key is removed on unregistration once nothing else is left in it. %NAME% is
// replaced from replacements ("%%" is a percent sign); quotes inside texts are doubled ('').
// The whole script is one registry change. E_INVALIDARG for a script that does not parse,
// also for blocks nested deeper than keys may be.
HRESULT RunRegistrationScript(std::string_view script, bool registering,
                              const std::map<std::string, std::string>& replacements);

}  // namespace comlayer
