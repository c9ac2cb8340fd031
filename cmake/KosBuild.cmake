# Build conventions shared by every deliverable.
#
# - All shared libraries land in build/lib, all programs in build/bin; libraries carry
#   RUNPATH $ORIGIN and programs $ORIGIN/../lib, so a library loaded by bare name is the
#   project's own copy.
# - The object-oriented libraries carry the toolset suffix "_vs100"; every deliverable named
#   with a debug suffix gets "_d" in a Debug build. The run-time loader builds file names by
#   the same rule, from the KOS_DEBUG_BUILD definition (never from NDEBUG).

include_guard(GLOBAL)

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)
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

# kos_library(<target> <SHARED|STATIC> [TOOLSET] [DEBUG_SUFFIX] [OUTPUT_NAME <base>] SOURCES ...)
#   TOOLSET       file name gets "_vs100"
#   DEBUG_SUFFIX  file name gets "_d" in a Debug build
function(kos_library target kind)
  cmake_parse_arguments(ARG "TOOLSET;DEBUG_SUFFIX" "OUTPUT_NAME" "SOURCES" ${ARGN})
  add_library(${target} ${kind} ${ARG_SOURCES})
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
endfunction()

# kos_program(<target> SOURCES ...)
function(kos_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "\$ORIGIN/../lib"
    INSTALL_RPATH "\$ORIGIN/../lib")
endfunction()

# kos_test(<target> SOURCES ... [LIBS ...] [LABELS ...] [JVM] [CONCURRENCY])
#   A GoogleTest program whose tests are registered with CTest one by one.
#   JVM          the tests need a JVM: label "jvm"; not run in the sanitizer builds
#   CONCURRENCY  the tests exercise threads: label "concurrency"; also run under TSan
function(kos_test target)
  cmake_parse_arguments(ARG "JVM;CONCURRENCY" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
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
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
  # Labels and environment go on the discovered tests from a file CTest reads after the
  # discovery's own: list values (several labels or variables) cannot pass through
  # gtest_discover_tests' PROPERTIES, and an empty one would swallow the next property name.
  set(env TZ=UTC ${ARG_ENVIRONMENT})
  if(KOS_SANITIZE)
    # The sanitizers intercept dlopen, so the loader no longer sees the calling library's
    # RUNPATH ($ORIGIN): point it at the project's libraries instead.
    list(APPEND env LD_LIBRARY_PATH=${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  endif()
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
