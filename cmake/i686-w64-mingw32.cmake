# Cross build for 32-bit Windows with mingw-w64 (posix thread model, for
# std::thread and std::mutex). Programs built here run under Wine on Linux:
# gtest_discover_tests and build-time generators go through it.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELTRAX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRAX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRAX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRAX_MINGW_TRIPLET}-windres)

# Only the mingw tree: the host's /usr/include must never be searched.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRAX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELTRAX_WINE NAMES wine)
if(VELTRAX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRAX_WINE})
endif()

# SSE2 arithmetic instead of x87, so that floating point gives the same
# results as on x86-64 (the generated sound is the same byte for byte).
# Sources are UTF-8; so are the program's own narrow strings.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -finput-charset=UTF-8 -fexec-charset=UTF-8")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -finput-charset=UTF-8 -fexec-charset=UTF-8")
# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
