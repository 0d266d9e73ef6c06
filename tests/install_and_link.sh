#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a C program
# against it with pkg-config alone, and configures a CMake consumer.
# install_and_link.sh BUILD SOURCE CC [PKG_CONFIG [TOOLCHAIN_FILE [EMULATOR...]]]:
# a cross build passes the target's pkg-config, its toolchain file and the
# emulator that runs the target's programs.
set -euo pipefail
build=$1 source=$2 cc=$3 pkg_config=${4:-pkg-config} toolchain=${5:-}
shift $(($# < 5 ? $# : 5))
emulator=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name kolm.pc | head -1)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$("$pkg_config" --cflags --libs kolm)
"$cc" -Wall -Wextra -Werror -o "$prefix/consumer" "$source" $flags
LD_LIBRARY_PATH=$libdir "${emulator[@]}" "$prefix/consumer"

mkdir -p "$prefix/cmake-consumer"
cat >"$prefix/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kolm REQUIRED)
add_executable(consumer $source)
target_link_libraries(consumer PRIVATE kolm::kolm)
CMAKE
if [[ -n $toolchain ]]; then
  compiler=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
  compiler=(-DCMAKE_C_COMPILER="$cc")
fi
cmake -S "$prefix/cmake-consumer" -B "$prefix/cmake-consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  "${compiler[@]}" >/dev/null
cmake --build "$prefix/cmake-consumer/build" >/dev/null
LD_LIBRARY_PATH=$libdir "${emulator[@]}" "$prefix/cmake-consumer/build/consumer"
echo "pkg-config and CMake consumers built and ran"
