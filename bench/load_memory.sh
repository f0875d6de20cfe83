#!/usr/bin/env bash
# Peak heap of one LoadProgramFile per format, measured with valgrind massif (heap blocks plus
# allocator overhead, at the peak snapshot). The floor is the 1 MB image buffer; a reader that
# holds the file in memory adds about the file's size.
#
# usage: bench/load_memory.sh [load_program_file binary]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/bench/load_program_file}
[ -x "$tool" ] || { echo "no executable $tool" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --write-fixtures "$work" >"$work/list"

# The process without any load: the same tool on a file name that no reader takes.
valgrind --tool=massif --massif-out-file="$work/none.massif" "$tool" "$work/none.elf" 1 >/dev/null 2>&1 || true
peak() { awk -F= '/^mem_heap_B=/ { h = $2 } /^mem_heap_extra_B=/ { if (h + $2 > p) p = h + $2 } END { print p }' "$1"; }
baseline=$(peak "$work/none.massif")
printf "%-8s %12s %12s %12s\n" format file_bytes peak_heap above_idle
printf "%-8s %12s %12s %12s\n" none - "$baseline" 0
while read -r format path size; do
  valgrind --tool=massif --massif-out-file="$work/$format.massif" "$tool" "$path" 1 >/dev/null 2>&1
  p=$(peak "$work/$format.massif")
  printf "%-8s %12s %12s %12s\n" "$format" "$size" "$p" $((p - baseline))
done <"$work/list"
