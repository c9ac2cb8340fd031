/*
 * Builds a platform file name for a library, loads it with dlopen and looks up one symbol, tracing
 * each step to standard output. Either step failing ends in an InfraException carrying the
 * loader's own message. On success the library handle is not kept or closed here, so the library
 * stays loaded and the returned address stays usable.
 */
#include "infra/DynamicLibrary.h"

#include <dlfcn.h>

#include <iostream>

#include "DynamicLibraryLoad.h"
#include "infra/InfraException.h"

namespace {

#ifdef KOS_DEBUG_BUILD
constexpr bool kDebugBuild = true;
#else
constexpr bool kDebugBuild = false;
#endif

// The loader's own text for the last failure of this thread, "" when it has none.
std::string takeLoaderError() {
    // dlerror also clears the pending message, so a second call for the same failure would find
    // none.
    const char* error = dlerror();
    if (error == nullptr) {
        return {};
    }
    std::string text(error);
    std::cout << "DLL operation error:\n" << text << "\n";
    return text;
}

}  // namespace

std::string dynamicLibraryFileName(const std::string& libraryName, bool toolsetSuffix,
                                   bool debugBuild) {
    // Suffix order is fixed: "abc" with both flags set gives "libabc_vs100_d.so".
    std::string fileName = "lib" + libraryName;
    if (toolsetSuffix) {
        fileName += "_vs100";
    }
    if (debugBuild) {
        fileName += "_d";
    }
    return fileName + ".so";
}

void* getDynamicMethod(const std::string& libraryName, const std::string& methodName,
                       bool toolsetSuffix) {
    return getDynamicMethodFromFile(
        libraryName, dynamicLibraryFileName(libraryName, toolsetSuffix, kDebugBuild), methodName);
}

void* getDynamicMethodFromFile(const std::string& libraryName, const std::string& fileName,
                               const std::string& methodName) {
    std::cout << "+DLL::open: trying to open dynamic library \"" << libraryName << "\"\n";
    std::cout << "Dynamic library name translated from \"" << libraryName << "\" to \""
              << fileName << "\".\n";

    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded later.
    void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const std::string error = takeLoaderError();
        std::cout << "-DLL::open: failed\n" << std::flush;
        throw InfraException("Cannot find library \"" + libraryName + "\". " + error);
    }
    std::cout << "-DLL::open: successful\n";

    std::cout << "+DLL::find: trying to find symbol \"" << methodName << "\"\n";
    // Drops any older message, so that the text read after a failed lookup belongs to this dlsym.
    dlerror();
    void* method = dlsym(library, methodName.c_str());
    std::cout << "=DLL::find: symbol=" << method << "\n";
    if (method == nullptr) {
        // Copied before dlclose, which may replace or invalidate the loader's message. A symbol
        // whose address is null also lands here, with an empty text.
        const std::string error = takeLoaderError();
        dlclose(library);
        std::cout << "-DLL::find: failed\n" << std::flush;
        throw InfraException("Cannot find method \"" + methodName + "\" in library \"" +
                             libraryName + "\". " + error);
    }
    std::cout << "-DLL::find: successful\n" << std::flush;
    return method;
}
