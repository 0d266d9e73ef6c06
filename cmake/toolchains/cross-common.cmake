# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared part of the Debian cross toolchains: set KOLM_TRIPLET and
# KOLM_QEMU, then include this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KOLM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KOLM_TRIPLET}-g++)
# Multiarch: the target's libraries and CMake packages live under
# /usr/lib/<triplet>, its headers beside the build machine's in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE ${KOLM_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${KOLM_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the target")
# bison and re2c run on the build machine; libraries and headers are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The target's programs run under qemu-user with the multiarch C and C++
# libraries (libc6:<arch>, libstdc++6:<arch>) from /, not the cross
# toolchain's copies under /usr/<triplet>, under which threads crash.
# Without qemu-user the build still works; only the tests cannot run here.
find_program(KOLM_QEMU_PROGRAM ${KOLM_QEMU})
if(KOLM_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOLM_QEMU_PROGRAM} -L /)
endif()
