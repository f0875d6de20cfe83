#!/usr/bin/env bash
# srec_cat converting a 512 KB Intel HEX file to binary, beside our reader loading the same file.
# srec_cat writes the file, so our reader is also checked against a peer's output.
#
# usage: bench/srec_cat_ratio.sh [load_program_file binary] [repeats]
#   default binary: build/bench/load_program_file (configure with -DQUIMBO_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/bench/load_program_file}
repeats=${2:-20}
[ -x "$tool" ] || { echo "no executable $tool" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 524288 /dev/urandom >"$work/image.bin"
srec_cat "$work/image.bin" -binary -o "$work/image.hex" -intel -Output_Block_Size 32
echo "fixture: $(stat -c %s "$work/image.hex") bytes of Intel HEX for 524288 bytes"

now_ns() { date +%s%N; }
ms() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%.3f", ns / n / 1e6 }'; }

start=$(now_ns)
for _ in $(seq "$repeats"); do
  srec_cat "$work/image.hex" -intel -o "$work/out.bin" -binary
done
srec_ns=$(( $(now_ns) - start ))
cmp -s "$work/image.bin" "$work/out.bin" || { echo "srec_cat did not give back the image" >&2; exit 1; }

# Whole process per run, like srec_cat (start-up included).
start=$(now_ns)
for _ in $(seq "$repeats"); do
  "$tool" "$work/image.hex" 1 >/dev/null
done
ours_ns=$(( $(now_ns) - start ))

# In one process: the load alone.
in_process=$("$tool" "$work/image.hex" "$repeats")
in_process_ms=${in_process%% ms*}

srec_ms=$(ms "$srec_ns" "$repeats")
ours_ms=$(ms "$ours_ns" "$repeats")
echo "srec_cat hex->bin:        $srec_ms ms per run ($repeats runs)"
echo "load_program_file:        $ours_ms ms per run (process included)"
echo "LoadProgramFile alone:    $in_process"
awk -v s="$srec_ms" -v o="$ours_ms" -v l="$in_process_ms" \
  'BEGIN { printf "ratio srec_cat / ours:    %.2f (per run), %.2f (against the load alone)\n", s / o, s / l }'
