#!/usr/bin/env bash
# The chip program and the host program in two processes under a fresh root:
# blocks echoed, and the reset's rescan bytes in the command log.
# Arguments: the emulator command ("" natively), the chip program, the host program.
set -euo pipefail
emu=$1 chip=$2 host=$3
root=$(mktemp -d /tmp/kzsdXXXXXX)
trap 'kill $pid 2>/dev/null || true; rm -rf "$root"' EXIT
export KZ_ROOT=$root
mkfifo "$root/chip.out"
$emu "$chip" 2 > "$root/chip.out" &
pid=$!
exec 3< "$root/chip.out"
read -r line <&3
[ "$line" = listening ] || { echo "chip program: $line"; exit 1; }
$emu "$host" 1024 65536 > "$root/host.out" 2>&1 || { cat "$root/host.out"; exit 1; }
cat "$root/host.out" | grep -v '^\[' || true
grep -q "block of 65536 bytes: echoed" "$root/host.out"
wait $pid
grep -o 'board: sdio rescan [0-9]' "$root/.host/commands.log" | tr '\n' ' '; echo
[ "$(grep -o 'board: sdio rescan [0-9]' "$root/.host/commands.log" | tr -d '\n')" = \
  "board: sdio rescan 1board: sdio rescan 1" ]
