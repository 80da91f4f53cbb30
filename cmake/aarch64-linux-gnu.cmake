# Cross-building for 64-bit ARM (Graviton, and Linux on Apple silicon) with Debian's
# g++-aarch64-linux-gnu, against the :arm64 multiarch -dev packages in /usr/lib/aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The programs run under qemu-aarch64 (Debian's qemu-user), which ctest and the tests go
# through (CMAKE_CROSSCOMPILING_EMULATOR). ISA-L's arm64 package cannot be installed beside
# the amd64 one: point ISAL_INCLUDE_DIR and ISAL_LIBRARY at its unpacked files
# (scripts/aarch64_test.sh does).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Headers and libraries from the arm64 packages only; no host library may be linked.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The programs find their C library and C++ runtime in /usr/lib/aarch64-linux-gnu (Debian's
# libc6:arm64 and libstdc++6:arm64). Not through -L /usr/aarch64-linux-gnu, the cross
# compiler's own copies: so loaded, under qemu-user 7.2, a process that forks or starts a
# thread spins for ever.
find_program(TARVOLIN_QEMU qemu-aarch64)
if(TARVOLIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVOLIN_QEMU})
endif()
