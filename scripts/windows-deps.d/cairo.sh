# cairo, image surfaces and PNG.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch cairo)
# Debian's patches leave the autotools files older than their inputs; touching
# them keeps make from running aclocal, which is not here.
find "$src" \( -name configure -o -name Makefile.in -o -name aclocal.m4 -o -name config.h.in \) \
  -exec touch {} +
mkdir -p "$deps/cairo-build"
# Image surfaces and PNG are all the program draws with; the win32 surface and
# font stay on because 1.16 does not compile for Windows without them.
(cd "$deps/cairo-build" && run "$src/configure" --host=$host --prefix="$prefix" --enable-static \
    --disable-shared --enable-png --enable-win32 --enable-win32-font --disable-xlib --disable-xcb \
    --disable-ft --disable-fc --disable-gobject --disable-script --disable-trace --disable-interpreter \
    --disable-ps --disable-pdf --disable-svg --disable-full-testing --disable-gtk-doc --disable-valgrind \
    --disable-symbol-lookup \
    CFLAGS="-O2" LIBS="-lssp" >/dev/null)
run make -C "$deps/cairo-build/src" -j"$jobs" install >/dev/null
# A static link also needs what the win32 surface and the fortified build call.
sed -i 's/^Libs.private:.*/& -lgdi32 -lmsimg32 -lssp/' "$prefix/lib/pkgconfig/cairo.pc"
