# Cross build for Windows with the posix-threaded mingw-w64 compilers of the processor the
# including toolchain file sets in CMAKE_SYSTEM_PROCESSOR (x86_64, i686); the C and C++ run
# times are linked statically so that the programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(qv_mingw ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${qv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${qv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${qv_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${qv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(QV_WINE_PROGRAM wine CACHE STRING "The wine loader that runs the ${CMAKE_SYSTEM_PROCESSOR} programs")
