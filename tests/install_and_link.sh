#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a scratch prefix, then builds and runs a C program
# against it with pkg-config alone and with CMake, and runs the installed
# kolm-filter, which must find its libraries wherever the prefix is.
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

# Libraries consumers do not call stay private.
if "$pkg_config" --libs kolm | grep -q -- -lcgicodec; then
  echo "kolm.pc: -lcgicodec should be under Libs.private"; exit 1
fi
"$pkg_config" --libs --static kolm | grep -q -- -lcgicodec

# The CMake package must leave the consumer's GLIB_* variables alone.
mkdir -p "$prefix/cmake-consumer"
cat >"$prefix/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
set(GLIB_FOUND consumer-value)
set(GLIB_LIBRARIES consumer-value)
find_package(kolm REQUIRED)
if(NOT GLIB_FOUND STREQUAL "consumer-value" OR NOT GLIB_LIBRARIES STREQUAL "consumer-value")
  message(FATAL_ERROR "find_package(kolm) changed GLIB_*")
endif()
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

# The installed tool, moved to another prefix, without LD_LIBRARY_PATH.
if [[ -x $prefix/bin/kolm-filter ]]; then
  mv "$prefix/bin" "$prefix/moved-bin" && mkdir "$prefix/moved" && mv "$prefix/moved-bin" "$prefix/moved/bin"
  mv "$(dirname "$(find "$prefix" -maxdepth 3 -name libkolm.so -not -path "*/moved/*" | head -1)")" "$prefix/moved/"
  env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/moved/bin/kolm-filter" --version
  env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/moved/bin/kolm-filter" -t 'tns1:Device//.' >/dev/null
  if [[ -x $prefix/moved/bin/kolm-eventd ]]; then
    env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/moved/bin/kolm-eventd" --help >/dev/null
  fi
fi
echo "pkg-config and CMake consumers built and ran"
