#!/usr/bin/env bash
# What each call of a small file's copy costs the kernel: copy_calls.c with
# each choice of calls, and Tarvex, taking turns over the same tree of
# 10,000 files of 1 KiB moved from a disk directory to a tmpfs, the tree
# made afresh before every run; medians and fastest runs.
#
#     sudo bench/floor/copy_calls.sh build/tarvex [ROUNDS] [CHOICE ...]
#
# CHOICE: letters of copy_calls.c ("-" for none), or "tarvex". Needs root
# for the tmpfs; the disk directory is made under /var/tmp.
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
choices=("$@")
[ ${#choices[@]} -eq 0 ] && choices=(- r x o t s c rxotsc tarvex)
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /var/tmp/copy-calls-XXXX)
cc -O2 -o "$work/copy_calls" "$here/copy_calls.c"
mkdir "$work/d"
mount -t tmpfs copy-calls "$work/d"
trap 'umount "$work/d"; rm -rf "$work"' EXIT
head -c 10240000 /dev/urandom > "$work/pattern"
declare -A times
for round in $(seq "$rounds"); do
  for choice in "${choices[@]}"; do
    rm -rf "$work/SRC" "$work/d/DST" && mkdir "$work/SRC" "$work/d/DST"
    (cd "$work/SRC" && split -b 1024 -a 5 -d --additional-suffix=.TXT "$work/pattern" F)
    sync
    start=$(date +%s%N)
    if [ "$choice" = tarvex ]; then
      TARVEX_DRIVES="C=$work;D=$work/d" "$program" 'C:\SRC\*.*' 'D:\DST' > "$work/out"
    else
      "$work/copy_calls" "$work/SRC" "$work/d/DST" "$choice" "$work/out"
    fi
    end=$(date +%s%N)
    [ "$(ls "$work/d/DST" | wc -l)" = 10000 ] || { echo "$choice: not every file moved" >&2; exit 1; }
    times[$choice]+="$(( (end - start) / 1000 )) "
  done
done
for choice in "${choices[@]}"; do
  echo "${times[$choice]}" | tr ' ' '\n' | grep . | sort -n |
    awk -v c="$choice" '{t[NR] = $1 / 1e6} END {printf "%-8s median %.4f s  fastest %.4f s\n", c, t[int((NR + 1) / 2)], t[1]}'
done
