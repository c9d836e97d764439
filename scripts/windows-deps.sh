#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build for MinGW-w64 into <dir>/prefix, once:
# scripts/windows-deps.sh <dir>. Debian has no MinGW packages of them, so they come from Debian's own
# source packages (libsodium, brotli, benchmark) and from the sources that libgtest-dev ships. Nothing is
# downloaded as a binary. A finished build is kept and reused until this script changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
prefix="$dir/prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
stamp="$prefix/.built-by"
recipe=$(cat "$0" "$root/cmake/sodium/CMakeLists.txt" "$toolchain" | sha256sum | cut -c1-16)
if [[ -f $stamp && $(cat "$stamp") == "$recipe" ]]; then
    exit 0
fi
rm -rf "$prefix" "$dir/build"
mkdir -p "$prefix" "$dir/build" "$dir/src"

# Source packages through a private source list made from the machine's own Debian entries, so the
# system's apt configuration stays untouched.
apt_dir="$dir/apt"
fetch_sources() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.d" "$apt_dir/cache/archives/partial"
    local found=0
    for list in /etc/apt/sources.list.d/*.sources; do
        [[ -f $list ]] || continue
        sed 's/^Types: deb$/Types: deb-src/' "$list" >"$apt_dir/sources.d/$(basename "$list")"
        found=1
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.d/sources.list"
        found=1
    fi
    ((found)) || { echo "no Debian source entries found" >&2; exit 1; }
    # A plain sources.list named in SourceParts is not read; give it its own name.
    if [[ -f "$apt_dir/sources.d/sources.list" ]]; then
        mv "$apt_dir/sources.d/sources.list" "$apt_dir/sources-list"
    else
        : >"$apt_dir/sources-list"
    fi
    local options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources-list" -o "Dir::Etc::SourceParts=$apt_dir/sources.d"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
    apt-get "${options[@]}" update >/dev/null
    (cd "$dir/src" && apt-get "${options[@]}" source --download-only libsodium brotli/bookworm benchmark >/dev/null 2>&1)
}
if ! ls "$dir"/src/libsodium_*.dsc "$dir"/src/brotli_*.dsc "$dir"/src/benchmark_*.dsc >/dev/null 2>&1; then
    fetch_sources
fi

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix")

# libsodium: Debian's source with its patches, our build file, the version header its configure would make.
sodium="$dir/build/libsodium-src"
dpkg-source -x "$(ls "$dir"/src/libsodium_*.dsc | tail -1)" "$sodium" >/dev/null
sed -e 's/@VERSION@/1.0.18/' -e 's/@SODIUM_LIBRARY_VERSION_MAJOR@/10/' \
    -e 's/@SODIUM_LIBRARY_VERSION_MINOR@/3/' -e 's/@SODIUM_LIBRARY_MINIMAL_DEF@//' \
    "$sodium/src/libsodium/include/sodium/version.h.in" >"$sodium/src/libsodium/include/sodium/version.h"
cp "$root/cmake/sodium/CMakeLists.txt" "$sodium/CMakeLists.txt"
cmake -S "$sodium" -B "$dir/build/libsodium" "${cross[@]}" >/dev/null
cmake --build "$dir/build/libsodium" --target install >/dev/null
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/libsodium.pc" <<EOF
prefix=$prefix
Name: libsodium
Description: libsodium for MinGW-w64, built from Debian's source package
Version: 1.0.18
Cflags: -I\${prefix}/include -DSODIUM_STATIC=1
Libs: -L\${prefix}/lib -lsodium -ladvapi32
EOF

# Brotli (the embedded front end is stored compressed; the tests compress their own) from Debian's source. Its
# build makes shared and static libraries; the programs link the static ones, so the package files name those.
brotli="$dir/build/brotli-src"
dpkg-source -x "$(ls "$dir"/src/brotli_*.dsc | tail -1)" "$brotli" >/dev/null
cmake -S "$brotli" -B "$dir/build/brotli" "${cross[@]}" -DBROTLI_DISABLE_TESTS=ON >/dev/null
cmake --build "$dir/build/brotli" --target brotlicommon-static brotlidec-static brotlienc-static >/dev/null
cp -r "$brotli/c/include/brotli" "$prefix/include/"
for part in common dec enc; do
    cp "$dir/build/brotli/libbrotli$part-static.a" "$prefix/lib/"
done
for part in dec enc; do
    cat >"$prefix/lib/pkgconfig/libbrotli$part.pc" <<EOF
prefix=$prefix
Name: libbrotli$part
Description: Brotli for MinGW-w64, built from Debian's source package
Version: 1.0.9
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lbrotli$part-static -lbrotlicommon-static
EOF
done

# GoogleTest and GoogleMock from the sources of libgtest-dev.
cmake -S /usr/src/googletest -B "$dir/build/googletest" "${cross[@]}" -DBUILD_GMOCK=ON >/dev/null
cmake --build "$dir/build/googletest" --target install >/dev/null

# Google Benchmark from Debian's source package, for the benchmarks run under Wine.
benchmark="$dir/build/benchmark-src"
dpkg-source -x "$(ls "$dir"/src/benchmark_*.dsc | tail -1)" "$benchmark" >/dev/null
cmake -S "$benchmark" -B "$dir/build/benchmark" "${cross[@]}" -DHAVE_STD_REGEX=0 -DHAVE_GNU_POSIX_REGEX=0 -DHAVE_POSIX_REGEX=0 -DHAVE_STEADY_CLOCK=1 -DBENCHMARK_ENABLE_TESTING=OFF -DGIT_VERSION=1.7.1 \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON >/dev/null
cmake --build "$dir/build/benchmark" --target install >/dev/null

# nlohmann-json is header-only: its Debian headers serve any target.
mkdir -p "$prefix/include"
cp -r /usr/include/nlohmann "$prefix/include/"

rm -rf "$dir/build"
echo "$recipe" >"$stamp"
