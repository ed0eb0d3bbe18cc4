# Build for the device's ARMv7 hard-float target with Debian's cross
# toolchain; test programs run under qemu-arm-static (user-mode emulation).
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
# scripts/setup-armhf installs the toolchain, the emulator and the armhf
# libraries (those dpkg cannot install beside the host's under build/armhf-deps).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Programs of the build run through the emulator (ctest, test discovery, and
# the tests that start built programs). The package ships only this name.
find_program(KZ_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KZ_QEMU_ARM})

# Libraries, headers and CMake packages of the target; programs (protoc,
# flatc, ffprobe ...) of the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config sees only the target's .pc files. Set in the environment here, so
# that every try_compile (which re-reads this file) sees the same.
get_filename_component(KZ_ARMHF_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/armhf-deps" ABSOLUTE)
set(ENV{PKG_CONFIG_LIBDIR}
    "${KZ_ARMHF_DEPS}/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
