# Qt 6 (Core, Gui, Widgets, Network and the Windows platform plug-in) from Debian's qt6-base.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch qt6-base)
# Debian's host Qt tools of the same version build the Windows Qt; the
# posix-thread compiler, and no host library through pkg-config.
cat >"$deps/qt-mingw.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
mkdir -p "$deps/qt-build"
# Debian's source drops the tablet folder, and its cross patch turns on
# androiddeployqt; Direct2D stays on (the Windows plug-in does not link without it).
(cd "$deps/qt-build" && PKG_CONFIG_LIBDIR= PKG_CONFIG_PATH= run "$src/configure" -prefix "$prefix/qt6" \
    -release -shared -opensource -confirm-license -xplatform win32-g++ -qt-host-path /usr \
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-zstd -qt-zlib -qt-libpng -qt-libjpeg \
    -qt-pcre -qt-harfbuzz -qt-freetype -no-feature-tabletevent -no-feature-androiddeployqt \
    -no-feature-sql -no-feature-printsupport -- -DCMAKE_TOOLCHAIN_FILE="$deps/qt-mingw.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$deps/qt-configure.log" 2>&1) ||
  { tail -n 30 "$deps/qt-configure.log" >&2; exit 1; }
echo "windows-deps: building Qt (about 1,100 steps; progress in $deps/qt-build.log)" >&2
run cmake --build "$deps/qt-build" --parallel "$jobs" >"$deps/qt-build.log" 2>&1 ||
  { tail -n 30 "$deps/qt-build.log" >&2; exit 1; }
run cmake --install "$deps/qt-build" >/dev/null
# The build tree (over a gigabyte) is not needed once Qt is installed.
rm -rf "$deps/qt-build"
