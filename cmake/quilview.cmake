# Helpers shared by the subsystem folders, the tests, the benchmarks and the fuzz targets.

# The hot leaves that stay out of the call-trace ring: container templates, the memory pool,
# the toolkit's screen objects, texts, lines, groups (the scrolled one too, which walks its
# thousands of children a step), layouts, geometry and edit marks, the compiler's own
# library templates inlined into them, and the structure items with the group walk and
# descriptor rules that build them (run once per field). They
# call back into little of the program beyond the views' own factories, which are traced, so a
# crash report still names the callers that reached them, while their hooks would cost more
# than their own work.
set(QV_UNTRACED_SOURCES
  /foundation/arrays.h /foundation/mempool. /ui/screenobject. /ui/ligne. /ui/groupe.
  /ui/geometry. /ui/console_port. /ui/layout. /ui/widgets. /ui/scrollgroup. /ui/editmark.
  /include/c++/ /structviews/fsitem.
  /structviews/fsgroup. /structviews/fsdesc.
  CACHE INTERNAL "")

# Flags every program source gets: the program has no exceptions, and the call-trace ring
# is fed by the instrumentation hooks. Instrumenting after inlining leaves inlined bodies
# without hooks of their own where the compiler can (clang); elsewhere the hot leaves are
# left out by their source files.
function(qv_program_source target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -finstrument-functions-after-inlining)
  else()
    string(REPLACE ";" "," untraced "${QV_UNTRACED_SOURCES}")
    target_compile_options(${target} PRIVATE -finstrument-functions
                           -finstrument-functions-exclude-file-list=${untraced})
  endif()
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
  endif()
endfunction()
