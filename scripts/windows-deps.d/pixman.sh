# pixman, cairo's pixel engine.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch pixman)
run meson setup --cross-file "$deps/mingw.meson" --prefix "$prefix" --default-library static \
  --buildtype release -Dgtk=disabled -Dlibpng=disabled -Dtests=disabled \
  "$deps/pixman-build" "$src" >/dev/null
run ninja -C "$deps/pixman-build" -j"$jobs" install >/dev/null
