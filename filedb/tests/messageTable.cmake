# Message tables: records and frames, navigation, recovery and the table itself, tested with
# real files and a real second process (the table writer below).

# Writes a table from a textual description; tests of this and later deliverables use it to get
# files written by a separate process (and to stop or kill a writer at chosen points).
add_executable(filedb_mt_writer mtWriter.cpp mtTestSupport.cpp)
target_link_libraries(filedb_mt_writer PRIVATE filedb)
target_compile_definitions(filedb_mt_writer PRIVATE FDB_MT_WRITER="$<TARGET_FILE:filedb_mt_writer>")
set_target_properties(filedb_mt_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

foreach(variant filedb filedb_byteorder)
  kos_test(${variant}_mt_tests SOURCES mtRecordTest.cpp mfrNavigateTest.cpp messageTableTest.cpp
    mtFaultTest.cpp mtQueryTest.cpp mtOracleTest.cpp mtSeekTest.cpp seekByRecords.cpp mtTestSupport.cpp
    testSupport.cpp
    LIBS ${variant})
  target_compile_definitions(${variant}_mt_tests PRIVATE
    FDB_TEST_HELPER="$<TARGET_FILE:filedb_test_helper>"
    FDB_MT_WRITER="$<TARGET_FILE:filedb_mt_writer>")
  add_dependencies(${variant}_mt_tests filedb_mt_writer)
endforeach()

# Crash safety with killed writer processes and cut files; the byte order plays no part here,
# so only the normal library runs it.
kos_test(filedb_mt_crash_tests SOURCES mtCrashTest.cpp mtRecoveryDamageTest.cpp mtTestSupport.cpp testSupport.cpp LIBS filedb)
target_compile_definitions(filedb_mt_crash_tests PRIVATE
  FDB_TEST_HELPER="$<TARGET_FILE:filedb_test_helper>"
  FDB_MT_WRITER="$<TARGET_FILE:filedb_mt_writer>")
add_dependencies(filedb_mt_crash_tests filedb_mt_writer)

# Follow mode: a reader thread waits for records that a writer process is appending.
kos_test(filedb_mt_follow_tests SOURCES mtFollowTest.cpp mtIteratorFollowTest.cpp mtTestSupport.cpp testSupport.cpp LIBS filedb
  CONCURRENCY)
target_compile_definitions(filedb_mt_follow_tests PRIVATE
  FDB_TEST_HELPER="$<TARGET_FILE:filedb_test_helper>"
  FDB_MT_WRITER="$<TARGET_FILE:filedb_mt_writer>")
add_dependencies(filedb_mt_follow_tests filedb_mt_writer)

# The message watcher: table files written here and by a writer process.
kos_test(filedb_watcher_tests SOURCES messageWatcherTest.cpp mtTestSupport.cpp testSupport.cpp LIBS filedb)
target_compile_definitions(filedb_watcher_tests PRIVATE
  FDB_TEST_HELPER="$<TARGET_FILE:filedb_test_helper>"
  FDB_MT_WRITER="$<TARGET_FILE:filedb_mt_writer>")
add_dependencies(filedb_watcher_tests filedb_mt_writer)
