# libFuzzer targets (clang only).
#
# A fuzzing build is a build of its own, configured with clang and -DKOS_FUZZ=ON:
#
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DKOS_FUZZ=ON \
#     -DKOS_BUILD_TESTS=OFF -DKOS_BUILD_BENCH=OFF -DKOS_BUILD_JVM=OFF
#   cmake --build build-fuzz --target fuzz-targets
#
# Everything it compiles is instrumented for coverage (-fsanitize=fuzzer-no-link) and checked by
# AddressSanitizer + UndefinedBehaviorSanitizer; only the fuzz targets link libFuzzer's main.
# The targets land in build-fuzz/fuzz, and build-fuzz/fuzz/targets.txt lists each with its
# committed seed corpus and its own libFuzzer options ("<name> <corpus folder> [option...]" a
# line) for .ci/fuzz. With another compiler KOS_FUZZ builds nothing and says so.
#
# Builds without KOS_FUZZ turn each target into a test, "<target>.seeds", that hands the target
# its seed inputs once (cmake/KosFuzzReplay.cpp): the plain and sanitizer builds keep the
# targets compiling and their seeds passing.

include_guard(GLOBAL)

option(KOS_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(KOS_FUZZ_ENABLED OFF)
if(KOS_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    if(KOS_SANITIZE)
      message(FATAL_ERROR "KOS_FUZZ brings its own sanitizers: leave KOS_SANITIZE empty")
    endif()
    set(KOS_FUZZ_ENABLED ON)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  else()
    message(WARNING "KOS_FUZZ needs clang (found ${CMAKE_CXX_COMPILER_ID}): no fuzz targets")
  endif()
endif()

# kos_fuzz(<target> SOURCES ... [LIBS ...] CORPUS <folder> [OPTIONS ...])
#   A libFuzzer program in build/fuzz, run by .ci/fuzz from the seed inputs in CORPUS (a folder
#   relative to the calling CMakeLists), with the libFuzzer OPTIONS added to the common ones.
function(kos_fuzz target)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  if(NOT KOS_FUZZ_ENABLED)
    # Elsewhere the target is a test that replays its seeds once.
    if(KOS_BUILD_TESTS AND NOT KOS_FUZZ)
      add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/KosFuzzReplay.cpp)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS})
      set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        BUILD_RPATH "\$ORIGIN/../lib")
      add_test(NAME ${target}.seeds COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
      set(env TZ=UTC)
      if(KOS_SANITIZE)
        list(APPEND env LD_LIBRARY_PATH=${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
      endif()
      set_tests_properties(${target}.seeds PROPERTIES ENVIRONMENT "${env}")
      set_property(GLOBAL APPEND PROPERTY KOS_ALL_TESTS ${target})
    endif()
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    BUILD_RPATH "\$ORIGIN/../lib")
  set_property(GLOBAL APPEND PROPERTY KOS_FUZZ_TARGETS ${target})
  string(JOIN " " options ${ARG_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY KOS_FUZZ_LIST
    "${target} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS} ${options}\n")
endfunction()

# The aggregate target and the list of targets, once every folder has been read.
function(kos_finish_fuzz_targets)
  if(NOT KOS_FUZZ_ENABLED)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY KOS_FUZZ_TARGETS)
  get_property(lines GLOBAL PROPERTY KOS_FUZZ_LIST)
  add_custom_target(fuzz-targets)
  if(targets)
    add_dependencies(fuzz-targets ${targets})
  endif()
  string(REPLACE ";" "" text "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kos_finish_fuzz_targets)
