# SPDX-License-Identifier: LGPL-2.1-or-later
# 64-bit ARM (Debian arm64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KOLM_TRIPLET aarch64-linux-gnu)
set(KOLM_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
