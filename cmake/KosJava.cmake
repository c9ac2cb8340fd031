# The JDK that everything JVM-related builds against: OpenJDK 17, pinned by JAVA_HOME because
# another JDK may be installed beside it. Include it in every folder that builds Java classes
# or links libjvm (imported targets are per folder).
#
# kos_link_jvm(<target>)   links the JVM library and puts its folder into the target's RUNPATH
#                          (libjvm is never copied next to the project's libraries)

if(NOT JAVA_HOME)
  if(DEFINED ENV{JAVA_HOME} AND IS_DIRECTORY "$ENV{JAVA_HOME}")
    set(_kos_java_home "$ENV{JAVA_HOME}")
  else()
    set(_kos_java_home /usr/lib/jvm/java-17-openjdk-amd64)
  endif()
  set(JAVA_HOME "${_kos_java_home}" CACHE PATH "JDK used for the Java classes and libjvm")
endif()

find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)

set(KOS_JVM_LIBRARY_DIR "${JAVA_HOME}/lib/server")

function(kos_link_jvm target)
  target_link_libraries(${target} PUBLIC JNI::JNI JNI::JVM)
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "${KOS_JVM_LIBRARY_DIR}")
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "${KOS_JVM_LIBRARY_DIR}")
endfunction()
