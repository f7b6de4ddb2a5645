# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers, in
# their POSIX threads flavour (g++-mingw-w64-x86-64-posix), which is the one
# whose C++ library has std::thread and std::mutex.
#
# The C compiler is named too: the game is C++ only, but GoogleTest, built
# from source for the tests, enables C.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEL_CIBLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVEL_CIBLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEL_CIBLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEL_CIBLE}-windres)

# Libraries and headers come from the Windows tree only; programs (the
# build's own tools) from the machine that builds.
set(CMAKE_FIND_ROOT_PATH /usr/${TARVEL_CIBLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
