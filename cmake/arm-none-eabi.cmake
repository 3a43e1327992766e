# Cross toolchain for the Varnok (Cortex-M3, Thumb-2, no FPU):
# Debian's arm-none-eabi-gcc with picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

set(VARNOK_CPU_FLAGS "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft --specs=picolibc.specs")
# -fno-zero-initialized-in-bss: the image has no .bss (the start-up copies
# .data and zeroes only the stack), so zero-initialised globals go to .data.
set(VARNOK_DATA_FLAGS "-ffunction-sections -fdata-sections -fno-zero-initialized-in-bss")
set(CMAKE_C_FLAGS_INIT "${VARNOK_CPU_FLAGS} ${VARNOK_DATA_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VARNOK_CPU_FLAGS} ${VARNOK_DATA_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${VARNOK_CPU_FLAGS}")
# The link line already carries the compile flags (CPU and picolibc specs);
# naming the specs file twice makes the driver fail.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
