#!/bin/sh
# The firmware's endless loops survive a second compiler: the sources of the
# fault handlers, the idle loop of main and the start-up's default handlers
# are compiled with clang for thumbv7m-none-eabi at each optimisation level,
# and every one of those functions must contain a branch to itself. (An
# empty C++ loop may be assumed to end; clang then drops it, and a fault
# handler falls through into whatever follows it.) The image that GCC
# built is checked the same way.
#
#   endless_loops.sh CLANGXX OBJDUMP FIRMWARE_DIR PICOLIBC_INCLUDE WORK_DIR IMAGE.elf
set -eu
clang=$1 objdump=$2 fw=$3 libc=$4 work=$5 image=$6
mkdir -p "$work"

# Each line: a source file, then the functions in it that must loop for ever.
cases="USER/varnok_it.cpp HardFault_Handler MemManage_Handler BusFault_Handler UsageFault_Handler
USER/main.cpp main
Libraries/CORE/startup_varnok.cpp Default_Handler HardFault_Handler MemManage_Handler BusFault_Handler UsageFault_Handler"

# The functions of an object's disassembly that branch to themselves: an
# unconditional branch (b, b.n, b.w) whose target is its own address.
self_branches() {
  "$objdump" -d "$1" | awk '
    /^[0-9a-f]+ <[^>]+>:$/ { fn = $2; gsub(/[<>:]/, "", fn); next }
    $3 ~ /^b(\.n|\.w)?$/ {
      at = $1; sub(/:$/, "", at)
      if ($4 == at) print fn
    }' | sort -u
}

failed=0
# expect_loops WHERE FILE FUNCTION...
expect_loops() {
  where=$1 file=$2
  shift 2
  looping=$(self_branches "$file")
  for fn in "$@"; do
    if ! echo "$looping" | grep -qx "$fn"; then
      echo "$where: $fn has no branch to itself (its endless loop was dropped)"
      failed=1
    fi
  done
}

expect_loops "$(basename "$image")" "$image" main Default_Handler \
  HardFault_Handler MemManage_Handler BusFault_Handler UsageFault_Handler
for level in -O1 -O2 -Os -O3; do
  while read -r source functions; do
    object="$work/$(basename "$source" .cpp)$level.o"
    "$clang" --target=thumbv7m-none-eabi -mfloat-abi=soft $level -std=c++20 \
      -fno-exceptions -fno-rtti -ffunction-sections -Wall -Wextra -Werror \
      -I"$fw/USER" -I"$fw/Libraries/CORE" -I"$fw/Libraries/VarnokLib/inc" -I"$fw/SYSTEM/delay" \
      -isystem "$libc" -c "$fw/$source" -o "$object"
    # shellcheck disable=SC2086 # a list of names
    expect_loops "$source $level" "$object" $functions
  done <<EOF
$cases
EOF
done
[ "$failed" = 0 ] || exit 1
echo "every endless loop kept by GCC and by clang at -O1, -O2, -Os and -O3"
