# Cross-build of the Windows executables with Debian's mingw-w64 (posix thread model), e.g.
#   cmake --preset windows && cmake --build --preset windows
# and their zip with `cmake --build --preset windows --target package`.
# The runtime is linked statically, so each .exe runs on a bare Windows without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OGT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OGT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OGT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OGT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OGT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into every executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release executables go out without their symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
