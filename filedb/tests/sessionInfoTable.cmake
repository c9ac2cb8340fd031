# Session-info tables on real files, with a second process (the tool below) writing or reading
# the same table.

add_executable(filedb_si_tool siTool.cpp)
target_link_libraries(filedb_si_tool PRIVATE filedb)
set_target_properties(filedb_si_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

foreach(variant filedb filedb_byteorder)
  kos_test(${variant}_si_tests SOURCES sessionInfoTableTest.cpp testSupport.cpp LIBS ${variant}
    TEST_PREFIX "${variant}.")
  target_compile_definitions(${variant}_si_tests PRIVATE
    FDB_TEST_HELPER="$<TARGET_FILE:filedb_test_helper>"
    FDB_SI_TOOL="$<TARGET_FILE:filedb_si_tool>")
  add_dependencies(${variant}_si_tests filedb_si_tool)
endforeach()
