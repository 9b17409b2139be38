# utf8proc, one C file.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch utf8proc)
run $host-gcc -O2 -DUTF8PROC_STATIC -c "$src/utf8proc.c" -o "$deps/utf8proc.o"
$host-ar rcs "$prefix/lib/libutf8proc.a" "$deps/utf8proc.o"
cp "$src/utf8proc.h" "$prefix/include/"
