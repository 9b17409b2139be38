# OpenSSL's libcrypto (no shared library, engines, modules or legacy ciphers).
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch openssl)
(cd "$src" && run ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy \
    --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib >/dev/null)
run make -C "$src" -j"$jobs" build_libs >/dev/null
cp -r "$src/include/openssl" "$prefix/include/"
cp "$src/libcrypto.a" "$prefix/lib/"
