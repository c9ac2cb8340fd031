/*
 * Checks how a library's short name becomes a file name, and how getDynamicMethod loads that file,
 * looks up a symbol and reports failure. traceOf runs each lookup with standard output captured,
 * so a test can compare the pointer, the exception text and the whole trace of one call. Calls to
 * dlopen with RTLD_NOLOAD then ask the loader whether the library is still in the process. The
 * test libraries must be where the loader can find them.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

#include "infra/DynamicLibrary.h"
#include "infra/InfraException.h"

namespace {

#ifdef KOS_DEBUG_BUILD
const std::string kDebugSuffix = "_d";
#else
const std::string kDebugSuffix = "";
#endif

// The toolset suffix goes before the debug one: javagateway with both flags gives
// libjavagateway_vs100_d.so. Each flag also works without the other.
TEST(DynamicLibraryFileNameTest, AppendsSuffixesByRule) {
    const struct {
        const char* name;
        bool toolset;
        bool debug;
        const char* fileName;
    } cases[] = {
        {"javagateway", true, false, "libjavagateway_vs100.so"},
        {"javagateway", true, true, "libjavagateway_vs100_d.so"},
        {"sysglue", false, false, "libsysglue.so"},
        {"sysglue", false, true, "libsysglue_d.so"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dynamicLibraryFileName(c.name, c.toolset, c.debug), c.fileName);
    }
}

// Formats the address through a stream, because the text for a pointer, null included, is up to
// the standard library and cannot be spelled out in an expected trace.
std::string pointerText(const void* pointer) {
    std::ostringstream out;
    out << pointer;
    return out.str();
}

// Calls getDynamicMethod and returns its standard-output trace.
std::string traceOf(const std::string& library, const std::string& method, bool toolset,
                    void*& found, std::string& error) {
    testing::internal::CaptureStdout();
    // Catching here lets a failed lookup still reach the end of the capture. found then keeps the
    // caller's value, so the tests set it to nullptr beforehand.
    try {
        found = getDynamicMethod(library, method, toolset);
    } catch (const InfraException& e) {
        error = e.getMessage();
    }
    return testing::internal::GetCapturedStdout();
}

TEST(GetDynamicMethodTest, FindsTheExportWithAndWithoutToolsetSuffix) {
    const struct {
        const char* library;
        bool toolset;
        std::string fileName;
    } cases[] = {
        {"infra_loadtarget", true, "libinfra_loadtarget_vs100" + kDebugSuffix + ".so"},
        {"infra_loadtarget_plain", false, "libinfra_loadtarget_plain" + kDebugSuffix + ".so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        void* found = nullptr;
        std::string error;
        const std::string trace = traceOf(c.library, "infra_load_target_answer", c.toolset,
                                          found, error);
        // Both checks end the test on failure, because the pointer is called next and a null one
        // would crash the whole program.
        ASSERT_EQ(error, "");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(reinterpret_cast<int (*)()>(found)(), 42);
        EXPECT_EQ(trace, std::string("+DLL::open: trying to open dynamic library \"") +
                             c.library + "\"\n" +
                             "Dynamic library name translated from \"" + c.library + "\" to \"" +
                             c.fileName + "\".\n" +
                             "-DLL::open: successful\n"
                             "+DLL::find: trying to find symbol \"infra_load_target_answer\"\n"
                             "=DLL::find: symbol=" + pointerText(found) + "\n" +
                             "-DLL::find: successful\n");
        // The library stays loaded.
        EXPECT_NE(dlopen(c.fileName.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
}

TEST(GetDynamicMethodTest, MissingLibraryIsNamedWithoutSuffixes) {
    void* found = nullptr;
    std::string error;
    const std::string trace = traceOf("infra_missing", "anything", true, found, error);
    const std::string fileName = "libinfra_missing_vs100" + kDebugSuffix + ".so";
    // This is the loader's own wording, taken over unchanged into both the exception and the
    // trace.
    const std::string loaderText = fileName + ": cannot open shared object file: No such file or directory";
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(error, "Cannot find library \"infra_missing\". " + loaderText);
    EXPECT_EQ(trace, "+DLL::open: trying to open dynamic library \"infra_missing\"\n"
                     "Dynamic library name translated from \"infra_missing\" to \"" +
                         fileName + "\".\n" + "DLL operation error:\n" + loaderText + "\n" +
                         "-DLL::open: failed\n");
}

TEST(GetDynamicMethodTest, MissingExportUnloadsTheLibraryAgain) {
    const std::string fileName = "libinfra_loadtarget_unload_vs100" + kDebugSuffix + ".so";
    // RTLD_NOLOAD loads nothing and gives null unless the library is already in the process. The
    // test needs a library of its own: one left loaded by another test would make the last check
    // fail.
    ASSERT_EQ(dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    void* found = nullptr;
    std::string error;
    const std::string trace =
        traceOf("infra_loadtarget_unload", "infra_no_such_export", true, found, error);
    EXPECT_EQ(found, nullptr);

    // The loader's text names the file it loaded by its full path.
    const std::string prefix =
        "Cannot find method \"infra_no_such_export\" in library \"infra_loadtarget_unload\". ";
    // Must hold before the substr below, which throws when the text is shorter than the prefix.
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    const std::string loaderText = error.substr(prefix.size());
    EXPECT_NE(loaderText.find(fileName + ": undefined symbol: infra_no_such_export"),
              std::string::npos)
        << loaderText;
    EXPECT_EQ(trace, "+DLL::open: trying to open dynamic library \"infra_loadtarget_unload\"\n"
                     "Dynamic library name translated from \"infra_loadtarget_unload\" to \"" +
                         fileName + "\".\n" +
                         "-DLL::open: successful\n"
                         "+DLL::find: trying to find symbol \"infra_no_such_export\"\n"
                         "=DLL::find: symbol=" + pointerText(nullptr) + "\n" +
                         "DLL operation error:\n" + loaderText + "\n" + "-DLL::find: failed\n");

    // Null again: the failed lookup gave back the handle it had opened.
    EXPECT_EQ(dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
