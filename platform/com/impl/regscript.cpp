// Registration scripts: the text form of REGISTRY resources (see registry.h).

#include <cctype>

#include "platform/com/registry.h"

namespace comlayer {
namespace {

// Normal keys go at unregistration once they have no subkeys left. Force keys are cleared before
// registering and removed with their whole subtree afterwards. Keep keys stay, though their
// subkeys are still processed.
enum class Removal { Normal, Force, Keep };

struct ScriptKey {
  std::string name;
  Removal removal = Removal::Normal;
  // Absent means the script gives no default value and none is written, which differs from an
  // empty text.
  std::optional<std::string> defaultValue;
  std::vector<std::pair<std::string, std::string>> namedValues;
  std::vector<ScriptKey> subkeys;
};

// A recursive-descent parser in which each method moves pos_ forward and returns false at the
// first error, with no recovery. It keeps a view and a reference, so the script and the
// replacements must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const std::map<std::string, std::string>& replacements)
      : text_(text), replacements_(replacements) {}

  // Accepts any number of root blocks; a script of nothing but white space succeeds with no roots.
  bool parseScript(std::vector<ScriptKey>& roots) {
    while (true) {
      skipSpace();
      if (pos_ == text_.size()) return true;
      std::string root;
      if (!word(root)) return false;
      if (root != "HKCR" && root != "HKEY_CLASSES_ROOT") return false;
      ScriptKey key;
      if (!block(key, 0)) return false;
      roots.push_back(std::move(key));
    }
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // The white space after the brace tells a block from a name such as {GUID}. The brace is only
  // looked at here; block steps over it.
  bool atBlockOpen() {
    skipSpace();
    return pos_ + 1 < text_.size() && text_[pos_] == '{' &&
           std::isspace(static_cast<unsigned char>(text_[pos_ + 1]));
  }
  bool expect(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Puts in the value for each %NAME%, and a single percent sign for %%. An unknown name or an
  // unpaired percent sign fails. Inserted values are not scanned again, so percent signs in them
  // stay.
  bool replace(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '%') {
        out += raw[i];
        continue;
      }
      const std::size_t end = raw.find('%', i + 1);
      if (end == std::string_view::npos) return false;
      const std::string name(raw.substr(i + 1, end - i - 1));
      if (name.empty()) {
        out += '%';
      } else {
        auto it = replacements_.find(name);
        if (it == replacements_.end()) return false;
        out += it->second;
      }
      // Left on the closing percent sign; the loop's increment steps past it.
      i = end;
    }
    return true;
  }
  // A bare word, a quoted text, or a braced name such as {GUID} (a '{' not followed by space).
  bool word(std::string& out) {
    skipSpace();
    if (pos_ == text_.size()) return false;
    if (text_[pos_] == '\'') return quoted(out);
    const std::size_t start = pos_;
    if (text_[pos_] == '{') {
      const std::size_t end = text_.find('}', pos_);
      if (end == std::string_view::npos) return false;
      pos_ = end + 1;
    } else {
      while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
             text_[pos_] != '{' && text_[pos_] != '}' && text_[pos_] != '=') {
        ++pos_;
      }
    }
    // Without progress, as at a stray '}' or '=', there is no word, and the caller fails instead
    // of taking an empty name.
    return pos_ > start && replace(text_.substr(start, pos_ - start), out);
  }
  bool quoted(std::string& out) {
    if (!expect('\'')) return false;
    std::string raw;
    while (pos_ < text_.size()) {
      if (text_[pos_] == '\'') {
        // A doubled quote stands for one: 'it''s' gives it's. Replacement waits until the closing
        // quote has been found.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          raw += '\'';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return replace(raw, out);
      }
      raw += text_[pos_++];
    }
    return false;
  }
  // = s 'text'
  bool stringValue(std::string& out) {
    std::string type;
    return expect('=') && word(type) && type == "s" && quoted(out);
  }
  // depth: how many keys below HKCR the block's key is. A block holds keys one level deeper,
  // so nesting ends where the registry's keys do, long before the stack would.
  bool block(ScriptKey& key, std::size_t depth) {
    if (!atBlockOpen() || depth >= kRegistryMaxKeyDepth) return false;
    ++pos_;
    while (true) {
      skipSpace();
      if (pos_ == text_.size()) return false;
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      std::string first;
      if (!word(first)) return false;
      if (first == "val") {
        std::string name, data;
        if (!word(name) || !stringValue(data)) return false;
        key.namedValues.emplace_back(std::move(name), std::move(data));
        continue;
      }
      ScriptKey sub;
      if (first == "ForceRemove" || first == "NoRemove") {
        sub.removal = first == "ForceRemove" ? Removal::Force : Removal::Keep;
        if (!word(sub.name)) return false;
      } else {
        sub.name = std::move(first);
      }
      skipSpace();
      if (pos_ < text_.size() && text_[pos_] == '=') {
        std::string data;
        if (!stringValue(data)) return false;
        sub.defaultValue = std::move(data);
      }
      // The block is optional, so its absence is no error; once one has opened, a failure inside
      // it fails the script.
      if (atBlockOpen() && !block(sub, depth + 1)) return false;
      key.subkeys.push_back(std::move(sub));
    }
  }

  std::string_view text_;
  const std::map<std::string, std::string>& replacements_;
  std::size_t pos_ = 0;
};

// Creates the key before its values and subkeys. An error returns at once and leaves the tree half
// changed, which is harmless because RegistryEdit then drops that tree.
HRESULT registerKey(RegistryTree& tree, const std::string& path, const ScriptKey& key) {
  if (key.removal == Removal::Force && tree.Find(path)) tree.DeleteTree(path);
  if (HRESULT hr = tree.CreateKey(path); FAILED(hr)) return hr;
  if (key.defaultValue) {
    if (HRESULT hr = tree.SetValue(path, "", *key.defaultValue); FAILED(hr)) return hr;
  }
  for (const auto& [name, data] : key.namedValues) {
    if (HRESULT hr = tree.SetValue(path, name, data); FAILED(hr)) return hr;
  }
  for (const ScriptKey& sub : key.subkeys) {
    if (HRESULT hr = registerKey(tree, path + "\\" + sub.name, sub); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Subkeys go first, so a Normal key whose children all came from the script is empty when it is
// tested. Subkeys from elsewhere keep it alive; values do not.
void unregisterKey(RegistryTree& tree, const std::string& path, const ScriptKey& key) {
  if (tree.Find(path) == nullptr) return;
  if (key.removal == Removal::Force) {
    tree.DeleteTree(path);
    return;
  }
  for (const ScriptKey& sub : key.subkeys) unregisterKey(tree, path + "\\" + sub.name, sub);
  if (key.removal == Removal::Normal && tree.Find(path)->subkeys.empty()) tree.DeleteTree(path);
}

}  // namespace

HRESULT RunRegistrationScript(std::string_view script, bool registering,
                              const std::map<std::string, std::string>& replacements) {
  std::vector<ScriptKey> roots;
  // The whole script is parsed before the registry is touched, so a syntax error changes nothing.
  if (!Parser(script, replacements).parseScript(roots)) return E_INVALIDARG;
  // A single edit covers all keys, so they are registered together or not at all. Paths begin
  // below the root, whose name is not part of them.
  return RegistryEdit([&](RegistryTree& tree) -> HRESULT {
    for (const ScriptKey& root : roots) {
      for (const ScriptKey& key : root.subkeys) {
        if (registering) {
          if (HRESULT hr = registerKey(tree, key.name, key); FAILED(hr)) return hr;
        } else {
          unregisterKey(tree, key.name, key);
        }
      }
    }
    return S_OK;
  });
}

}  // namespace comlayer
