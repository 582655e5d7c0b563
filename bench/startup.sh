#!/usr/bin/env bash
# Start-up cost: `zelkor version` against a trivial C program started the same way.
# Usage: bench/startup.sh [build-dir]
set -euo pipefail
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include <stdio.h>\nint main(void){puts("5.3.1");return 0;}\n' > "$tmp/trivial.c"
cc -O2 -o "$tmp/trivial" "$tmp/trivial.c"
export HOME="$tmp" TERM=dumb
cd "$tmp"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs 300 "$tmp/trivial" "$OLDPWD/$build/zelkor version"
else
  for prog in "$tmp/trivial" "$OLDPWD/$build/zelkor version"; do
    start=$(date +%s%N)
    for _ in $(seq 300); do $prog >/dev/null; done
    end=$(date +%s%N)
    echo "$prog: $(( (end - start) / 300000 )) us per run"
  done
fi
