# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit ARM with hardware floating point (Debian armhf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KOLM_TRIPLET arm-linux-gnueabihf)
set(KOLM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# Everything here is built with one compiler, so GCC's notes that a
# parameter's passing changed in GCC 7.1 (an ABI change between compilers)
# say nothing about this build.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
