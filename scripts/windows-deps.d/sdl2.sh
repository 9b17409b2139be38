# SDL2, static.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch libsdl2 SDL2)
[ -d "$src" ] || src=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "libsdl2-2*" | head -n1)
run cmake -S "$src" -B "$deps/sdl2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON \
  -DSDL_TEST=OFF >/dev/null
run ninja -C "$deps/sdl2-build" -j"$jobs" install >/dev/null
# Our main is Qt's: no SDL_main, no GUI-subsystem flag from SDL.
sed -i -e 's/-Dmain=SDL_main//g' -e 's/-lSDL2main//g' -e 's/-mwindows//g' "$prefix/lib/pkgconfig/sdl2.pc"
