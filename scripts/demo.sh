#!/usr/bin/env bash
# Sets up the machine, builds the firmware image and the simulated board,
# and runs the tamper demo: the boot transcript, then one tamper event.
# Extra arguments go to varnok-sim (see `build/bin/varnok-sim --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
./scripts/build.sh default >/dev/null
image=build/firmware/tamper-demo.elf
echo "demo: running $image on the simulated Varnok board (console of USART1 below)"
exec build/bin/varnok-sim --run-for 60ms --tamper-at 25ms "$@" "$image"
