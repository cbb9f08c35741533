#!/usr/bin/env bash
# Sets made by the Linux program verify and repair with the Windows program under wine, and the
# other way round, with names that are not ASCII; and both programs write the same bytes.
#   tests/cross_platform_sets.sh LINUX_PAR2 WINDOWS_PAR2_EXE     (WINE names wine, WINEPREFIX its home)
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
wine=${WINE:-wine64}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmend-cross-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "cross_platform_sets: $*" >&2; exit 1; }

names=("plain.dat" "Grüße-日本.dat" "ünïcødé.txt")

# par2 PLATFORM DIR ARGS...: runs that platform's program in DIR, its output kept in $work/output,
# and prints its exit code.
par2() {
  local platform=$1 dir=$2
  shift 2
  local code=0
  if [ "$platform" = windows ]; then
    (cd "$dir" && LC_ALL=C.UTF-8 WINEDEBUG=-all "$wine" "$windows" "$@" >"$work/output" 2>&1) || code=$?
  else
    (cd "$dir" && "$linux" "$@" >"$work/output" 2>&1) || code=$?
  fi
  echo "$code"
}

expect() {  # expect CODE PLATFORM DIR ARGS...
  local want=$1
  shift
  local got
  got=$(par2 "$@")
  [ "$got" = "$want" ] || { tr '\r' '\n' <"$work/output" | grep -v '%$' >&2; fail "$1 par2 ${*:3} in $2 exited $got, not $want"; }
}

for maker in linux windows; do
  checker=$([ $maker = linux ] && echo windows || echo linux)
  dir="$work/$maker"
  mkdir -p "$dir/original"
  for k in "${!names[@]}"; do seq $((k * 1000)) $((k * 1000 + 4000 + k)) >"$dir/${names[k]}"; done
  cp "$dir"/*.* "$dir/original/"
  expect 0 $maker "$dir" c -r60 -b40 set.par2 "${names[@]}"
  expect 0 $checker "$dir" v set.par2
  printf 'XXXX' | dd of="$dir/${names[1]}" bs=1 seek=100 conv=notrunc status=none
  rm "$dir/${names[2]}"
  expect 1 $checker "$dir" v set.par2
  expect 0 $checker "$dir" r set.par2
  for name in "${names[@]}"; do cmp -s "$dir/$name" "$dir/original/$name" || fail "$checker did not restore $name"; done
done

for file in "$work"/linux/*.par2; do
  cmp -s "$file" "$work/windows/$(basename "$file")" || fail "the two programs wrote $(basename "$file") differently"
done
echo "Sets made on Linux and on Windows are the same bytes, and each platform verifies and repairs the other's."
