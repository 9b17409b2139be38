# zlib, from its top-level C files.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch zlib)
# Debian's source drops zlib's own Windows makefiles; the library is its top-level C files.
mkdir -p "$deps/zlib-build"
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
  inftrees trees uncompr zutil; do
  run $host-gcc -O2 -c "$src/$c.c" -o "$deps/zlib-build/$c.o"
done
rm -f "$prefix/lib/libz.a"
$host-ar rcs "$prefix/lib/libz.a" "$deps"/zlib-build/*.o
cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
