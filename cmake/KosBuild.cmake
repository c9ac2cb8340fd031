# Build conventions shared by every deliverable.
#
# - All shared libraries land in build/lib, all programs in build/bin; libraries carry
#   RUNPATH $ORIGIN and programs $ORIGIN/../lib, so a library loaded by bare name is the
#   project's own copy.
# - The object-oriented libraries carry the toolset suffix "_vs100"; every deliverable named
#   with a debug suffix gets "_d" in a Debug build. The run-time loader builds file names by
#   the same rule, from the KOS_DEBUG_BUILD definition (never from NDEBUG).
# - Libraries and programs made with kos_library / kos_program are installed (`cmake --install`)
#   and exported as the CMake package "Kosmarin" (imported targets Kosmarin::<target>) without
#   further edits; test-only ones say TEST_ONLY (or are made in a `tests` folder), are neither
#   installed nor put into build/lib, and land in build/tests/lib, which every test's
#   LD_LIBRARY_PATH names.

include_guard(GLOBAL)

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)
# Test fixtures built as shared libraries (fake gateways, loader targets): never beside the
# real libraries, so that build/lib can be copied as it is.
set(KOS_TEST_LIBRARY_DIR ${CMAKE_BINARY_DIR}/tests/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_SKIP_BUILD_RPATH OFF)
# RUNPATH (DT_RUNPATH), not RPATH: LD_LIBRARY_PATH may still override it in tests.
add_link_options(LINKER:--enable-new-dtags)

add_compile_options(-Wall -Wextra)
if(KOS_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_definitions($<$<CONFIG:Debug>:KOS_DEBUG_BUILD=1>)

if(KOS_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KOS_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KOS_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KOS_SANITIZE must be empty, 'address' or 'thread'")
endif()

set(KOS_TOOLSET_SUFFIX "_vs100")

# Where `cmake --install` puts things: lib (libraries, the engine's jar), bin (programs),
# include/<folder> (public headers, included as "fixapi/KOSEngineProxy.h"), and
# lib/cmake/Kosmarin (the package). Programs find the libraries through $ORIGIN/../lib.
set(KOS_INSTALL_LIBDIR lib)
set(KOS_INSTALL_BINDIR bin)
set(KOS_INSTALL_INCLUDEDIR include)
set(KOS_INSTALL_PACKAGEDIR lib/cmake/Kosmarin)
set(KOS_PACKAGE_VERSION 1.0)

# A test-only target: named so, or made in a folder called "tests".
function(_kos_is_test_only out flag)
  if(flag OR CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# kos_install(<target>)
#   Installs a library or program and adds it to the exported package; a library's folder's
#   public headers (the *.h at the folder's top) go to include/<folder>. kos_library and
#   kos_program call it; targets made with add_library / add_executable may call it too.
function(kos_install target)
  install(TARGETS ${target} EXPORT KosmarinTargets
    LIBRARY DESTINATION ${KOS_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${KOS_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${KOS_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY KOS_INSTALLED_TARGETS ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    return()
  endif()
  target_include_directories(${target} INTERFACE
    $<INSTALL_INTERFACE:${KOS_INSTALL_INCLUDEDIR}>)
  get_property(done GLOBAL PROPERTY KOS_INSTALLED_HEADER_DIRS)
  if(NOT CMAKE_CURRENT_SOURCE_DIR IN_LIST done)
    set_property(GLOBAL APPEND PROPERTY KOS_INSTALLED_HEADER_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(headers)
      install(FILES ${headers} DESTINATION ${KOS_INSTALL_INCLUDEDIR}/${folder})
    endif()
  endif()
endfunction()

# kos_library(<target> <SHARED|STATIC> [TOOLSET] [DEBUG_SUFFIX] [TEST_ONLY] [OUTPUT_NAME <base>]
#             SOURCES ...)
#   TOOLSET       file name gets "_vs100"
#   DEBUG_SUFFIX  file name gets "_d" in a Debug build
#   TEST_ONLY     a test fixture: built into build/tests/lib, never installed (implied in a
#                 folder called "tests")
# Every library requires C++20 of whatever links it (the public headers use it).
function(kos_library target kind)
  cmake_parse_arguments(ARG "TOOLSET;DEBUG_SUFFIX;TEST_ONLY" "OUTPUT_NAME" "SOURCES" ${ARGN})
  add_library(${target} ${kind} ${ARG_SOURCES})
  target_compile_features(${target} PUBLIC cxx_std_20)
  set(base ${target})
  if(ARG_OUTPUT_NAME)
    set(base ${ARG_OUTPUT_NAME})
  endif()
  set(name ${base})
  if(ARG_TOOLSET)
    string(APPEND name ${KOS_TOOLSET_SUFFIX})
  endif()
  if(ARG_DEBUG_SUFFIX)
    set(name "${name}$<$<CONFIG:Debug>:_d>")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}"
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN"
    CXX_VISIBILITY_PRESET default)
  _kos_is_test_only(test_only "${ARG_TEST_ONLY}")
  if(test_only)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${KOS_TEST_LIBRARY_DIR}
      BUILD_RPATH "\$ORIGIN;\$ORIGIN/../../lib")
  else()
    kos_install(${target})
  endif()
endfunction()

# kos_program(<target> [NO_INSTALL] SOURCES ...)
#   NO_INSTALL  built, never installed (examples; implied in a folder called "tests")
function(kos_program target)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "\$ORIGIN/../lib"
    INSTALL_RPATH "\$ORIGIN/../lib")
  _kos_is_test_only(test_only "${ARG_NO_INSTALL}")
  if(NOT test_only)
    kos_install(${target})
  endif()
endfunction()

# kos_test(<target> SOURCES ... [LIBS ...] [LABELS ...] [JVM] [CONCURRENCY] [TEST_PREFIX p])
#   A GoogleTest program whose tests are registered with CTest one by one.
#   TEST_PREFIX  put before every CTest name (one test source built into two programs)
#   JVM          the tests need a JVM: label "jvm"; not run in the sanitizer builds
#   CONCURRENCY  the tests exercise threads: label "concurrency"; also run under TSan
function(kos_test target)
  cmake_parse_arguments(ARG "JVM;CONCURRENCY" "TEST_PREFIX" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT KOS_BUILD_TESTS)
    return()
  endif()
  if(ARG_JVM AND NOT KOS_BUILD_JVM)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "\$ORIGIN/../lib")
  set(labels ${ARG_LABELS})
  if(ARG_JVM)
    list(APPEND labels jvm)
  endif()
  if(ARG_CONCURRENCY)
    list(APPEND labels concurrency)
    set_property(GLOBAL APPEND PROPERTY KOS_CONCURRENCY_TESTS ${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY KOS_ALL_TESTS ${target})
  gtest_discover_tests(${target}
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
  # Labels and environment go on the discovered tests from a file CTest reads after the
  # discovery's own: list values (several labels or variables) cannot pass through
  # gtest_discover_tests' PROPERTIES, and an empty one would swallow the next property name.
  # Libraries loaded by name (fake gateways, loader targets) are found in the test library
  # folder. The sanitizers intercept dlopen, so the loader no longer sees the calling
  # library's RUNPATH ($ORIGIN): the project's library folder is named as well.
  set(env TZ=UTC LD_LIBRARY_PATH=${KOS_TEST_LIBRARY_DIR}:${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
    ${ARG_ENVIRONMENT})
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${properties_file}
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT [==[${env}]==] LABELS [==[${labels}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# Targets that build only the tests (and what they need), for the sanitizer builds.
function(kos_finish_test_targets)
  get_property(all GLOBAL PROPERTY KOS_ALL_TESTS)
  get_property(conc GLOBAL PROPERTY KOS_CONCURRENCY_TESTS)
  add_custom_target(all-tests)
  add_custom_target(concurrency-tests)
  if(all)
    add_dependencies(all-tests ${all})
  endif()
  if(conc)
    add_dependencies(concurrency-tests ${conc})
  endif()
endfunction()

# kos_bench(<target> SOURCES ... [LIBS ...])
#   A Google Benchmark program in build/benchmarks, run by .ci/bench (never by CI).
function(kos_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks
    BUILD_RPATH "\$ORIGIN/../lib")
endfunction()

# The exported package: lib/cmake/Kosmarin with KosmarinConfig.cmake, its version file and
# the imported targets Kosmarin::<target> of everything kos_install installed. Called once,
# after every folder.
function(kos_finish_install)
  get_property(targets GLOBAL PROPERTY KOS_INSTALLED_TARGETS)
  # A folder that names the source tree as a plain include directory would put a path of
  # this machine into the package: inside the build tree only.
  foreach(target ${targets})
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      set(kept "")
      foreach(dir ${dirs})
        string(FIND "${dir}" "${PROJECT_SOURCE_DIR}" at_source)
        string(FIND "${dir}" "${PROJECT_BINARY_DIR}" at_binary)
        if(at_source EQUAL 0 OR at_binary EQUAL 0)
          set(dir "$<BUILD_INTERFACE:${dir}>")
        endif()
        list(APPEND kept "${dir}")
      endforeach()
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${kept}")
    endif()
  endforeach()
  install(EXPORT KosmarinTargets NAMESPACE Kosmarin:: DESTINATION ${KOS_INSTALL_PACKAGEDIR})
  include(CMakePackageConfigHelpers)
  set(KOS_PACKAGE_WITH_JVM ${KOS_BUILD_JVM})
  configure_package_config_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KosmarinConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/KosmarinConfig.cmake
    INSTALL_DESTINATION ${KOS_INSTALL_PACKAGEDIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/KosmarinConfigVersion.cmake
    VERSION ${KOS_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/KosmarinConfig.cmake
    ${CMAKE_BINARY_DIR}/package/KosmarinConfigVersion.cmake
    DESTINATION ${KOS_INSTALL_PACKAGEDIR})
endfunction()
