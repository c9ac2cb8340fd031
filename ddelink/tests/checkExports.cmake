# The library's face towards the JVM: it exports exactly its six natives, and takes the C++
# runtime from the shared library that libddeml.so needs as well (one runtime in the process)
# instead of carrying a copy of its own.
#   cmake -DLIBRARY=<libddelink.so> -DNM=<nm> -DREADELF=<readelf> -P checkExports.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  Java_com_tavmoor_util_dde_impl_DDEConversation_close0
  Java_com_tavmoor_util_dde_impl_DDEConversation_executeTransaction0
  Java_com_tavmoor_util_dde_impl_DDEInstance_close0
  Java_com_tavmoor_util_dde_impl_DDEInstance_getLastError0
  Java_com_tavmoor_util_dde_impl_DDEInstance_initializeInstance
  Java_com_tavmoor_util_dde_impl_DDEInstance_initiateConversation0)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  list(LENGTH exported count)
  message(FATAL_ERROR "${LIBRARY} exports ${count} symbols, not only its natives:\n${symbols}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE readelf_result)
if(NOT readelf_result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dynamic}")
set(needed)
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${line}")
  list(APPEND needed ${name})
endforeach()
foreach(library libddeml.so libstdc++.so.6)
  if(NOT library IN_LIST needed)
    message(FATAL_ERROR "${LIBRARY} does not need ${library}; it needs: ${needed}")
  endif()
endforeach()
if("libjvm.so" IN_LIST needed)
  message(FATAL_ERROR "${LIBRARY} needs libjvm.so: the JVM that loads it provides JNI")
endif()
message(STATUS "${LIBRARY}: exports ${exported}; needs ${needed}")
