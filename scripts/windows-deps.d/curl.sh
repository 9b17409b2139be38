# libcurl over Schannel, HTTP(S) only.
# A recipe of scripts/windows-deps, run in its shell; the library is built again
# whenever this file changes.
src=$(fetch curl)
# HTTPS through Windows' own TLS (Schannel), checked against the system's store.
run cmake -S "$src" -B "$deps/curl-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DZLIB_INCLUDE_DIR="$prefix/include" \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" >/dev/null
run ninja -C "$deps/curl-build" -j"$jobs" install >/dev/null
