# Run by the test install.ConsumerBuildsAgainstInstalledTree (cmake -P):
#   1. installs the build (BUILD_DIR, configuration CONFIG) into WORK_DIR/prefix;
#   2. configures and builds examples/installed against it with find_package(Kosmarin);
#   3. runs the FileDB example, the FileDB quick starts (writing, then querying forward and
#      backward, then a table of another frame size) and the engine demo (with the demo's
#      bootstrap file, then with the one installed in share/kosmarin) from the consumer's build.
# Any failing step fails the test with that step's output.

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KosInstallCheck: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# Nothing of the tests may have been installed.
file(GLOB_RECURSE fixtures ${prefix}/*gatewayprobe* ${prefix}/*fakegateway* ${prefix}/*loadtarget*)
if(fixtures)
  message(FATAL_ERROR "test fixtures were installed: ${fixtures}")
endif()

set(java_home_arg "")
if(JAVA_HOME)
  set(java_home_arg -DJAVA_HOME=${JAVA_HOME})
endif()
run("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/installed
  -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_BUILD_TYPE=${CONFIG} -DKOS_SOURCE_DIR=${SOURCE_DIR} ${java_home_arg})
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)

file(MAKE_DIRECTORY ${WORK_DIR}/tables)
run("run file_db_writer" ${WORK_DIR}/consumer/file_db_writer ${WORK_DIR}/tables)
if(NOT run_output MATCHES "1 D ClOrdID=ORD-1 Account=ACC-7 Price=101.50\n2 D ClOrdID=ORD-2 Account=ACC-9 Price=99.25\n")
  message(FATAL_ERROR "file_db_writer printed:\n${run_output}")
endif()
# The FileDB quick starts as a user runs them: the first writes a table, the second queries it.
file(MAKE_DIRECTORY ${WORK_DIR}/quickstart)
run("run quickstart_filedb" ${WORK_DIR}/consumer/quickstart_filedb ${WORK_DIR}/quickstart)
run("run quickstart_filedb_2" ${WORK_DIR}/consumer/quickstart_filedb_2 ${WORK_DIR}/quickstart)
set(expected "ORD-2, ORD-3 or ORD-5 from 09:30:01 to 09:30:03:
  2 ORD-2 at 1767346201000000000
  3 ORD-3 at 1767346202000000000
the last two:
  4 ORD-4 at 1767346203000000000
  5 ORD-5 at 1767346204000000000
")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "quickstart_filedb_2 printed:\n${run_output}")
endif()
run("run quickstart_filedb_3" ${WORK_DIR}/consumer/quickstart_filedb_3 ${WORK_DIR}/quickstart)
if(NOT run_output STREQUAL "  5 ORD-5\n  4 ORD-4\n  3 ORD-3\n")
  message(FATAL_ERROR "quickstart_filedb_3 printed:\n${run_output}")
endif()
run("run quickstart_filedb_4" ${WORK_DIR}/consumer/quickstart_filedb_4 ${WORK_DIR}/quickstart)
if(NOT run_output STREQUAL "250 records, 100 a frame\n")
  message(FATAL_ERROR "quickstart_filedb_4 printed:\n${run_output}")
endif()
# The engine demo on the installed libraries and jar alone: the gateway is found beside the
# installed engine API, the class path names the installed jar, the engine's message logs go
# through the installed FileDB binding into WORK_DIR/logs (beside the copied properties).
set(JAVAENGINE_JAR ${prefix}/lib/javaengine.jar)
set(DEMO_LIBRARY_DIR ${prefix}/lib)
set(DEMO_TABLEBRIDGE tablebridge)
if(CONFIG STREQUAL "Debug")
  set(DEMO_TABLEBRIDGE tablebridge_d)
endif()
configure_file(${SOURCE_DIR}/examples/demo-engine.properties ${WORK_DIR}/demo-engine.properties COPYONLY)
set(DEMO_ENGINE_PROPERTIES ${WORK_DIR}/demo-engine.properties)
configure_file(${SOURCE_DIR}/examples/demo-bootstrap.xml ${WORK_DIR}/demo-bootstrap.xml @ONLY)
run("run engine_demo" ${WORK_DIR}/consumer/engine_demo
  "java:DemoEngine:${WORK_DIR}/demo-bootstrap.xml")
if(NOT run_output MATCHES "DLL::open: successful.*>> sent ORDER-1 as message 1.*>> engine stopped")
  message(FATAL_ERROR "engine_demo printed:\n${run_output}")
endif()
if(NOT EXISTS ${WORK_DIR}/logs/DEMO_out)
  message(FATAL_ERROR "engine_demo left no message log in ${WORK_DIR}/logs")
endif()
# The commented bootstrap file and properties installed under share/kosmarin start the engine
# as they stand.
run("run engine_demo with the installed bootstrap file" ${WORK_DIR}/consumer/engine_demo
  "java:Engine:${prefix}/share/kosmarin/bootstrap.xml")
if(NOT run_output MATCHES "DLL::open: successful.*>> sent ORDER-1 as message 1.*>> engine stopped")
  message(FATAL_ERROR "engine_demo with share/kosmarin/bootstrap.xml printed:\n${run_output}")
endif()
message(STATUS "the installed tree builds and runs the examples")
