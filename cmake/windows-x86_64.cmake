# Cross-builds Lumarch for Windows (x86-64) with mingw-w64's posix-thread
# compilers, against the libraries that scripts/windows-deps installs:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake \
#         -DLUMARCH_WINDOWS_PREFIX=<windows-deps prefix> -DLUMARCH_HOST_TOOLS=<native build>/tools
#
# Qt's build-time tools (moc, rcc) are the host's own Qt of the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT LUMARCH_WINDOWS_PREFIX AND DEFINED ENV{LUMARCH_WINDOWS_PREFIX})
  set(LUMARCH_WINDOWS_PREFIX "$ENV{LUMARCH_WINDOWS_PREFIX}")
endif()
if(NOT LUMARCH_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set LUMARCH_WINDOWS_PREFIX to the prefix scripts/windows-deps prints")
endif()
# Checks that CMake compiles on its own see the same prefix.
set(ENV{LUMARCH_WINDOWS_PREFIX} "${LUMARCH_WINDOWS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMARCH_WINDOWS_PREFIX)

# Libraries and headers from the Windows prefix only, never the host's.
set(CMAKE_FIND_ROOT_PATH "${LUMARCH_WINDOWS_PREFIX}" "${LUMARCH_WINDOWS_PREFIX}/qt6" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${LUMARCH_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# The C libraries are static: their own dependencies come along.
set(PKG_CONFIG_ARGN --static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
