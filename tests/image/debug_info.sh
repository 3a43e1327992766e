#!/bin/sh
# The images carry DWARF line and variable information: gdb-multiarch,
# reading only the ELF file, finds each function in the project source it
# was written in, and knows the globals' types and main's locals.
#
#   debug_info.sh GDB FIRMWARE_BUILD_DIR
set -eu
gdb=$1 images=$2
failed=0

# expect IMAGE COMMAND TEXT: gdb's answer to COMMAND on IMAGE contains TEXT.
expect() {
  answer=$("$gdb" -nx -batch -ex "$2" "$images/$1" 2>&1)
  case $answer in
    *"$3"*) ;;
    *) echo "$1: '$2' answers '$answer', expected '$3'"; failed=1 ;;
  esac
}

# Each line: image, function, the source file its first line is in.
while read -r image function source; do
  expect "$image" "info line $function" "$source\" starts at address"
done <<EOF
tamper-demo.elf main firmware/USER/main.cpp
tamper-demo.elf TAMPER_IRQHandler firmware/USER/main.cpp
tamper-demo.elf NMI_Handler firmware/USER/varnok_it.cpp
tamper-demo.elf delay_init firmware/SYSTEM/delay/delay.cpp
tamper-demo.elf SystemInit firmware/Libraries/VarnokLib/src/system_varnok.cpp
tamper-demo.elf BKP_TamperPinCmd firmware/Libraries/VarnokLib/src/varnok_bkp.cpp
tamper-demo.elf Reset_Handler firmware/Libraries/CORE/startup_varnok.cpp
examples/blink/blink.elf main examples/blink/main.cpp
tests/drivers/image/driver-test.elf main tests/drivers/image/main.cpp
tests/image/fw/image-strong-tamper.elf TAMPER_IRQHandler tests/image/fw/strong_tamper.cpp
EOF

expect tamper-demo.elf "ptype BKPDataReg" "type = unsigned short [42]"
expect tamper-demo.elf "ptype USART_TEST" "volatile uint16_t BRR;"
expect tamper-demo.elf "info scope main" "Symbol clocks is"
expect tamper-demo.elf "info scope UART_Configuration" "Symbol GPIO_InitStructure is"

[ "$failed" = 0 ] || exit 1
echo "line and variable information found in every image"
