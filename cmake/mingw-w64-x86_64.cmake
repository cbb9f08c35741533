# Cross-builds the program for 64-bit Windows with Debian's MinGW-w64 compiler, in its POSIX
# threads flavour (std::thread needs it): `cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under wine (Debian's wine64 puts it outside PATH).
find_program(QUILLMEND_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(QUILLMEND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMEND_WINE})
endif()
