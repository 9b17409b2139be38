# SDL2_mixer, WAV only.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "libsdl2-mixer-*" | head -n1)
[ -n "$src" ] || src=$(fetch libsdl2-mixer)
# Our sounds are 16-bit PCM WAV files: no codec libraries.
run cmake -S "$src" -B "$deps/sdl2-mixer-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF \
  -DSDL2MIXER_MP3=OFF -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF \
  -DSDL2MIXER_WAVE=ON -DSDL2MIXER_DEPS_SHARED=OFF -DSDL2_DIR="$prefix/lib/cmake/SDL2" >/dev/null
run ninja -C "$deps/sdl2-mixer-build" -j"$jobs" install >/dev/null
