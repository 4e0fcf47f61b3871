# SPDX-FileCopyrightText: 2026 the hello authors
# SPDX-License-Identifier: MIT

# Cross-building for arm64 with Debian's g++-aarch64-linux-gnu; what is built
# runs under qemu-user's qemu-aarch64, from the qemu-user package.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
