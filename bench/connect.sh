#!/usr/bin/env bash
# Whole-run connection cost: `zelkor read-mac` against the in-process virtual chip, with the
# default reset before and the hard reset after (their pauses are real: 0.1 s + 0.05 s and 0.1 s),
# and without either; `zelkor version` is the start-up floor.
# Usage: bench/connect.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" TERM=dumb
cd "$tmp"
zelkor="$build/zelkor"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --runs 30 \
    "$zelkor version" \
    "$zelkor --port sim://orv20k1 read-mac" \
    "$zelkor --port sim://orv20k1 --before no-reset --after no-reset read-mac" \
    "$zelkor --port sim://orv20k1 --chip orv20k1 --before no-reset --after no-reset read-mac"
else
  for args in "version" "--port sim://orv20k1 read-mac" \
              "--port sim://orv20k1 --before no-reset --after no-reset read-mac"; do
    start=$(date +%s%N)
    for _ in $(seq 30); do $zelkor $args >/dev/null; done
    end=$(date +%s%N)
    echo "zelkor $args: $(( (end - start) / 30000 )) us per run"
  done
fi
