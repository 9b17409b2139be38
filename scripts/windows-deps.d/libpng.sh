# libpng, static, with zlib.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch libpng1.6 libpng)
run cmake -S "$src" -B "$deps/libpng-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
  -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_INCLUDE_DIR="$prefix/include" \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" >/dev/null
run ninja -C "$deps/libpng-build" -j"$jobs" install >/dev/null
