# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit ARM with hardware floating point (Debian armhf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KOLM_TRIPLET arm-linux-gnueabihf)
set(KOLM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
