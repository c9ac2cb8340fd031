#pragma once

// The loader behind getDynamicMethod, for a file name that the caller has already built.

#include <string>

// getDynamicMethod's steps, traces and exceptions, loading fileName for libraryName.
void* getDynamicMethodFromFile(const std::string& libraryName, const std::string& fileName,
                               const std::string& methodName);
