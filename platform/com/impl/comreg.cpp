// comreg: registers or unregisters a COM server module through its exported entry points.
//
//   comreg [-u] [-s] <module>
//   comreg -h | --help
//
// -u calls DllUnregisterServer instead of DllRegisterServer; -s prints nothing; -h and --help
// print the usage on standard output. Exit codes: 0 done (or help), 1 bad arguments, 3 the
// module cannot be loaded, 4 the entry point is missing, 5 the entry point failed.

#include <limits.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/registry.h"
#include "platform/com/runtime.h"

namespace {

void printUsage(std::FILE* out) {
  const std::string registry = comlayer::RegistryDefaultPath();
  std::fprintf(out,
               "usage: comreg [-u] [-s] <module>\n"
               "       comreg -h | --help\n"
               "Registers a COM server module by calling its DllRegisterServer, which writes its\n"
               "classes into the per-user registry file.\n"
               "  -u          unregister: call DllUnregisterServer instead\n"
               "  -s          silent: print nothing\n"
               "  -h, --help  print this text\n"
               "Registry file: %s\n"
               "  ($COMLAYER_REGISTRY, else kosmarin/com-registry under $XDG_DATA_HOME or\n"
               "  ~/.local/share)\n"
               "Exit codes: 0 done, 1 bad arguments, 3 the module cannot be loaded, 4 the entry\n"
               "point is missing, 5 the entry point failed.\n",
               registry.empty() ? "(none: no home directory)" : registry.c_str());
}

int usage() {
  printUsage(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      printUsage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (argv[i][0] == '-' || module != nullptr) {
      return usage();
    } else {
      module = argv[i];
    }
  }
  if (module == nullptr) return usage();

  // The registry keeps the module's absolute path.
  char resolved[PATH_MAX];
  if (::realpath(module, resolved) == nullptr) {
    if (!silent) std::fprintf(stderr, "comreg: cannot find %s\n", module);
    return 3;
  }
  const std::string path = resolved;
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  CoInitialize(nullptr);
  void* handle = nullptr;
  if (FAILED(comlayer::LoadModule(path, &handle))) {
    if (!silent) std::fprintf(stderr, "comreg: cannot load %s\n", path.c_str());
    CoUninitialize();
    return 3;
  }
  void* function = nullptr;
  if (FAILED(comlayer::ModuleFunction(handle, entry, &function))) {
    if (!silent) std::fprintf(stderr, "comreg: %s has no entry point %s\n", path.c_str(), entry);
    CoUninitialize();
    return 4;
  }
  const HRESULT hr = reinterpret_cast<DllRegisterServerFn>(function)();
  CoUninitialize();
  if (FAILED(hr)) {
    if (!silent) {
      // Most failures are the registry file's (refused, unwritable): name it.
      std::fprintf(stderr, "comreg: %s in %s failed: 0x%08" PRIX32 " (registry file: %s)\n", entry,
                   path.c_str(), static_cast<std::uint32_t>(hr),
                   comlayer::RegistryDefaultPath().c_str());
    }
    return 5;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, path.c_str());
  return 0;
}
