#!/usr/bin/env bash
# Starts the program twice on the current display: both must open their own window in their own
# process, titled "tarvel_app", 1280 x 720 (or the size given second: a small screen's own).
set -u
app=$1
size=${2:-1280x720}
data=$(mktemp -d)
export XDG_DATA_HOME=$data
"$app" & a=$!
"$app" & b=$!
cleanup() { kill "$a" "$b" 2>/dev/null; wait 2>/dev/null; rm -rf "$data"; }
trap cleanup EXIT

# The window tree, read again when a window vanishes while xwininfo walks it.
window_tree() {
  local t
  for _ in $(seq 20); do
    t=$(xwininfo -root -tree 2>/dev/null) && { echo "$t"; return; }
    sleep 0.05
  done
  xwininfo -root -tree
}

for _ in $(seq 100); do
  n=$(window_tree | grep -c '"tarvel_app"')
  [ "$n" -ge 2 ] && break
  sleep 0.1
done
tree=$(window_tree)
n=$(grep -c '"tarvel_app"' <<<"$tree")
[ "$n" -eq 2 ] || { echo "expected 2 windows named tarvel_app, saw $n"; echo "$tree"; exit 1; }
kill -0 "$a" && kill -0 "$b" || { echo "a start exited early"; exit 1; }
[ "$a" != "$b" ] || exit 1
sizes=$(grep '"tarvel_app"' <<<"$tree" | grep -o " ${size}+" | wc -l)
[ "$sizes" -eq 2 ] || { echo "expected ${size} windows"; grep '"tarvel_app"' <<<"$tree"; exit 1; }
echo "two windows in processes $a and $b"
