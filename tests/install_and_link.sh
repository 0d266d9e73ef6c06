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
libdir=$(dirname "$(find "$prefix" -name kolm-0.pc | head -1)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
# The versioned layout: headers under include/kolm-0, kolm-0.pc, and kolm.pc
# as the same module under its older name.
test -f "$prefix/include/kolm-0/kolm.h" && test ! -e "$prefix/include/kolm.h"
if [[ $("$pkg_config" --cflags --libs kolm-0) != $("$pkg_config" --cflags --libs kolm) ]]; then
  echo "kolm.pc and kolm-0.pc differ"; exit 1
fi
flags=$("$pkg_config" --cflags --libs kolm-0)
# Outside the system's folders the linker, like the loader, finds the
# libraries that libkolm needs through LD_LIBRARY_PATH (see the README). A
# cross linker reads the build machine's LD_LIBRARY_PATH as no list of the
# target's folders: it is given the folder with -rpath-link, which leaves
# no search path in the program.
if [[ -n $toolchain ]]; then flags+=" -Wl,-rpath-link,$libdir"; fi
LD_LIBRARY_PATH=$libdir "$cc" -Wall -Wextra -Werror -o "$prefix/consumer" "$source" $flags
LD_LIBRARY_PATH=$libdir "${emulator[@]}" "$prefix/consumer"
# The library carries no search path of its own: where it lives is the
# loader's business (or the tools').
if readelf -d "$libdir/libkolm.so.0" | grep -qE 'R(UN)?PATH'; then
  echo "libkolm.so.0 has a search path:"; readelf -d "$libdir/libkolm.so.0" | grep -E 'R(UN)?PATH'; exit 1
fi

# Libraries consumers do not call stay private.
if "$pkg_config" --libs kolm-0 | grep -q -- -lkolm-standin-cgicodec; then
  echo "kolm.pc: -lkolm-standin-cgicodec should be under Libs.private"; exit 1
fi
"$pkg_config" --libs --static kolm-0 | grep -q -- -lkolm-standin-cgicodec

# The stand-ins never take the names of a device SDK's libraries and headers.
sdk_names=$(find "$prefix" \( -name 'libevmodel.so*' -o -name 'libcgicodec.so*' \
  -o -path "$prefix/include/evmodel.h" -o -path "$prefix/include/cgicodec.h" \) -print)
if [[ -n $sdk_names ]]; then echo "installed under a device SDK's names:"; echo "$sdk_names"; exit 1; fi
if [[ -f $build/platform/standin/libkolm-standin-evmodel.so.0 ]]; then
  test -f "$libdir/libkolm-standin-evmodel.so.0" && test -f "$libdir/libkolm-standin-cgicodec.so.0"
  test -f "$prefix/include/kolm-standin/evmodel.h"
fi

# What a distribution ships beside the library: the documents laid out so
# that every relative link of theirs reaches an installed file.
docdir=$prefix/share/doc/kolm
for doc in README.md NEWS LICENSE docs/filters.md docs/dashboard.png; do test -f "$docdir/$doc"; done
broken=$(cd "$docdir" && for md in $(find . -name '*.md'); do
  grep -oE '\]\([^)#:]+' "$md" | sed 's/^](//' | while read -r target; do
    [[ -e $(dirname "$md")/$target ]] || echo "$md: $target"
  done
done)
if [[ -n $broken ]]; then echo "installed documents link to what is not installed:"; echo "$broken"; exit 1; fi
if [[ -d $build/man ]]; then
  for page in man1/kolm-filter.1 man8/kolm-eventd.8; do
    if [[ -f $build/man/${page#*/} ]]; then grep -q '^\.TH' "$prefix/share/man/$page"; fi
  done
fi
if [[ -d $build/reference ]]; then
  test -f "$docdir/reference/index.html" && test -f "$docdir/reference/kolm-0.devhelp2"
fi
if [[ -f $build/Kolm-0.typelib ]]; then
  test -f "$prefix/share/gir-1.0/Kolm-0.gir"
  typelib_dir=$libdir/girepository-1.0
  test -f "$typelib_dir/Kolm-0.typelib"
  for python in python3 /usr/bin/python3; do
    if "$python" -c 'import gi' 2>/dev/null; then
      GI_TYPELIB_PATH=$typelib_dir LD_LIBRARY_PATH=$libdir "$python" -c '
import gi
gi.require_version("Kolm", "0")
from gi.repository import Kolm
assert Kolm.Filter.new().to_url_params() == "eventtopic="'
      break
    fi
  done
fi
# kolm-eventd's unit, environment file and man page name the paths of this
# install's prefix, not the configured one.
unit=$prefix/lib/systemd/system/kolm-eventd.service
if [[ -x $prefix/bin/kolm-eventd ]]; then
  test -f "$prefix/etc/kolm/eventd.env" && test -f "$prefix/share/kolm/scenarios/storm.json"
  grep -qx "ExecStart=$prefix/bin/kolm-eventd .*" "$unit"
  grep -qx "EnvironmentFile=$prefix/etc/kolm/eventd.env" "$unit"
  if grep -n '@KOLM_INSTALL\|/usr/local' "$unit" "$prefix"/share/man/man*/* 2>/dev/null; then
    echo "a path not of this install's prefix"; exit 1
  fi
  if [[ -f $prefix/share/man/man8/kolm-eventd.8 ]]; then grep -qF "$prefix/etc/kolm" "$prefix/share/man/man8/kolm-eventd.8"; fi
  if command -v systemd-analyze >/dev/null; then systemd-analyze verify --man=no "$unit"; fi
fi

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

# The installed tool, moved to another prefix, without LD_LIBRARY_PATH. It
# uses the shared library, so a fix to libkolm reaches it.
if [[ -x $prefix/bin/kolm-filter ]]; then
  readelf -d "$prefix/bin/kolm-filter" | grep -q 'NEEDED.*\[libkolm\.so\.0\]'
  if [[ -x $prefix/bin/kolm-eventd ]]; then
    env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/kolm-eventd" --version | grep -q '^kolm-eventd (libkolm) '
  fi
  mv "$prefix/bin" "$prefix/moved-bin" && mkdir "$prefix/moved" && mv "$prefix/moved-bin" "$prefix/moved/bin"
  mv "$(dirname "$(find "$prefix" -maxdepth 3 -name libkolm.so -not -path "*/moved/*" | head -1)")" "$prefix/moved/"
  env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/moved/bin/kolm-filter" --version
  env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/moved/bin/kolm-filter" -t 'tns1:Device//.' >/dev/null
  if [[ -x $prefix/moved/bin/kolm-eventd ]]; then
    env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/moved/bin/kolm-eventd" --help >/dev/null
  fi
fi
echo "pkg-config and CMake consumers built and ran"
