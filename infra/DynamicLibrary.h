#pragma once

// The run-time library loader.

#include <string>

// Loads library `libraryName` and returns the address of its export `methodName`; never null.
// The file loaded is the one dynamicLibraryFileName names for infra's own build (the "_d"
// suffix in a Debug build). Traces each step on standard output. Throws InfraException
// "Cannot find library ..." or "Cannot find method ..."; after a missing export the library has
// been unloaded again. A library that delivered an export stays loaded for the process's life.
void* getDynamicMethod(const std::string& libraryName, const std::string& methodName,
                       bool toolsetSuffix);

// "lib" + name + ["_vs100" when toolsetSuffix] + ["_d" when debugBuild] + ".so"
std::string dynamicLibraryFileName(const std::string& libraryName, bool toolsetSuffix,
                                   bool debugBuild);
