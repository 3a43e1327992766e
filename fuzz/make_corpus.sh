#!/usr/bin/env bash
# Assembles the hand-written guest_code inputs (fuzz/corpus-src/guest_code/*.S)
# into raw code in fuzz/corpus/guest_code/*.bin, as the fuzz harness loads it
# at 0x08000400.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for src in corpus-src/guest_code/*.S; do
  name=$(basename "$src" .S)
  arm-none-eabi-as -mcpu=cortex-m3 -mthumb -I corpus-src/guest_code "$src" -o "$tmp/$name.o"
  arm-none-eabi-ld -Ttext=0x08000400 -e _start "$tmp/$name.o" -o "$tmp/$name.elf"
  arm-none-eabi-objcopy -O binary -j .text "$tmp/$name.elf" "corpus/guest_code/$name.bin"
  echo "corpus/guest_code/$name.bin"
done
