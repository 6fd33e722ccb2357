# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which QtCore needs). Tests run under Wine through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# QUILLOM_QT_PREFIX: a QtCore built for this target (scripts/build-qt-windows.sh),
# searched like the MinGW sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUILLOM_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One self-contained exe: no MinGW runtime DLL has to sit beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Link zlib into the exe rather than through zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
