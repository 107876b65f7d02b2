#!/usr/bin/env bash
# Host-side fixture of the file utilities' tests (links cannot be made from inside Wine):
#   make_tree_links.sh TESTBED
# TESTBED/links/tree holds files, a subfolder and two folder links pointing out of the tree
# (one at a folder with files, one at an empty folder); TESTBED/links/qroot becomes the
# prefix's drive Q:, a whole drive that the tree deletion must refuse to empty.
set -euo pipefail
bed=${1:?test bed folder}
mkdir -p "$bed"
bed=$(cd "$bed" && pwd)
d=$bed/links
rm -rf "$d"
mkdir -p "$d/tree/sub" "$d/outside/inner" "$d/empty" "$d/qroot/kept"
echo top > "$d/tree/top.txt"
echo in > "$d/tree/sub/in.txt"
echo keep > "$d/outside/keep.txt"
echo keep2 > "$d/outside/inner/keep2.txt"
echo marker > "$d/qroot/marker.txt"
echo kept > "$d/qroot/kept/file.txt"
ln -s "$d/outside" "$d/tree/link"
ln -s "$d/empty" "$d/tree/elink"
if [ -d "$bed/prefix/dosdevices" ]; then
  ln -sfn "$d/qroot" "$bed/prefix/dosdevices/q:"
fi
