#!/bin/sh
# The sources of the FreeDOS package under their own names again, on a system
# with long file names:
#
#     sh RESTORE.SH DIRECTORY
#
# makes DIRECTORY the project's tree: each file that FILES.TXT lists, copied
# from its 8.3 name here to its name in the project, with its mode. The names
# here may have come in upper case (unzip) or in lower case (a FAT disk that
# Linux mounts), so either is taken.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: sh RESTORE.SH DIRECTORY" >&2
  exit 2
fi
here=$(dirname "$0")
here_name() {
  if [ -e "$here/$1" ]; then
    printf '%s\n' "$here/$1"
  else
    printf '%s\n' "$here/$(printf '%s' "$1" | tr 'A-Z' 'a-z')"
  fi
}
list=$(here_name FILES.TXT)
tr -d '\r' < "$list" | while read -r short mode name; do
  from=$(here_name "$(printf '%s' "$short" | tr '\\' /)")
  mkdir -p "$1/$(dirname "$name")"
  cp "$from" "$1/$name"
  chmod "$mode" "$1/$name"
done
