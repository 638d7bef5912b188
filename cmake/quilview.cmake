# Helpers shared by the subsystem folders, the tests, the benchmarks and the fuzz targets.

set(QV_SUBSYSTEMS "" CACHE INTERNAL "")

# Flags every program source gets: the program has no exceptions, and the call-trace ring
# is fed by the instrumentation hooks.
function(qv_program_source target)
  target_compile_options(${target} PRIVATE -fno-exceptions -finstrument-functions)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# qv_subsystem(NAME DIR [DIR...]): a static library of every .cpp in the folders given.
# The folders are globbed so that new sources need no edit here.
function(qv_subsystem name)
  set(sources "")
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    qv_program_source(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    set(QV_SUBSYSTEMS ${QV_SUBSYSTEMS} ${name} CACHE INTERNAL "")
  endif()
endfunction()

# An interface target that links every subsystem library in one rescanned group.
function(qv_link_group name)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
  if(QV_SUBSYSTEMS)
    string(REPLACE ";" "," group "${QV_SUBSYSTEMS}")
    target_link_libraries(${name} INTERFACE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
endfunction()
