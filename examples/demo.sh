#!/usr/bin/env bash
# A tour of plisted's main features on a copy of the example file.
# Usage: examples/demo.sh [path/to/plisted]   (default: build/plisted)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plisted=${1:-$here/../build/plisted}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/widget.plist" "$work/widget.plist"
doc=$work/widget.plist

step() { printf '\n$ plisted %s\n' "$*"; "$plisted" "$@" || true; }

step -c "Print" "$doc"                                   # the whole document
step -c "Print :Items:1:Name" "$doc"                     # one value by its path
step -c "Set :Version 1.0.2" -c "Print :Version" "$doc"  # change a value (saved)
step -c "Add :Items: dict" -c "Add :Items:2:Name string Third" -c "Print :Items" "$doc"
step -c "Copy :Items:0 :Featured" -c "Print :Featured" "$doc"
step -c "Merge $here/defaults.plist" "$doc"              # existing keys are skipped
step -c "Import :Note $here/note.txt" -c "Print :Note" "$doc"
step -c "Delete :Icon" -c "CD :Items" -c "Print 0" "$doc"
step -x -c "Print :Items:0" "$doc"                       # XML output
step -c "Set :Missing 1" "$doc"                          # a failing command: exit 1
printf '\n# Interactive: commands on standard input\n'
printf 'Print :Name\nSet :Name Gadget\nSave\nExit\n' | "$plisted" "$doc"
printf '\n\n# The file now:\n'
cat "$doc"
