// The registry file from outside: written as the per-user file, read through the public
// calls, every key visited; then one change stored, which writes the file anew. The tree read
// back from that file must be the tree that was read before.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/registry.h"

using namespace comlayer;

namespace {

std::string gPath;

// Every key under path with its default value, depth first, as "path=value" lines.
void visit(const std::string& path, int depth, std::string& out) {
  if (depth > 32) return;
  std::string value;
  const HRESULT hr = RegistryGetValue(path, "", value);
  out += path + (SUCCEEDED(hr) ? "=" + value : "") + "\n";
  std::vector<std::string> names;
  if (FAILED(RegistrySubkeys(path, names))) return;
  for (const std::string& name : names) visit(path.empty() ? name : path + "\\" + name, depth + 1, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Below the current folder (the fuzz runner's folder for the target): what a finding's abort
  // leaves behind stays with the run.
  char pattern[] = "kos-fuzz-registry-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  gPath = std::filesystem::absolute(pattern).string() + "/com-registry";
  // The fuzzer ends by exit(): the folder goes with the process.
  std::atexit([] { std::filesystem::remove_all(std::filesystem::path(gPath).parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::unlink(gPath.c_str());
  const int fd = ::open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  RegistryUseFile(gPath);  // forgets what was read before

  std::string before;
  if (FAILED(RegistryKeyExists("CLSID"))) return 0;  // refused as a whole
  visit("", 0, before);

  if (FAILED(RegistryEdit([](RegistryTree& tree) { return tree.SetValue("FuzzProbe", "", "x"); }))) {
    std::fprintf(stderr, "a registry that reads cannot be changed\n");
    std::abort();
  }
  if (FAILED(RegistryEdit([](RegistryTree& tree) { return tree.DeleteTree("FuzzProbe"); }))) std::abort();
  RegistryUseFile(gPath);
  std::string after;
  visit("", 0, after);
  if (after != before) {
    std::fprintf(stderr, "the stored registry reads differently:\n%s---\n%s", before.c_str(), after.c_str());
    std::abort();
  }
  return 0;
}
