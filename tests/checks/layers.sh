#!/bin/sh
# The module's layers, lowest first: each file of src/LAYER/ includes only
# files of its own layer or of layers below it, the public header and
# system or SDK headers; never the stand-in host. Includes form no cycle.
# usage: layers.sh [SRC_DIR]
set -eu
src=${1:-$(cd "$(dirname "$0")/../../src" && pwd)}
layers="format volume blocks archive interface"

rank() {
  r=0
  for layer in $layers; do
    [ "$layer" = "$1" ] && { echo "$r"; return; }
    r=$((r + 1))
  done
  echo -1
}

status=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for dir in "$src"/*/; do
  layer=$(basename "$dir")
  own=$(rank "$layer")
  if [ "$own" -lt 0 ]; then
    echo "layers: src/$layer is not a layer ($layers)"
    status=1
    continue
  fi
  for file in "$dir"*.h "$dir"*.cpp; do
    [ -e "$file" ] || continue
    name="$layer/$(basename "$file")"
    for target in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
      [ "$target" = "b1reader.h" ] && continue
      case $target in
        */*) to=$(rank "${target%%/*}") ;;
        *) to=-1 ;;
      esac
      if [ "$to" -lt 0 ] || [ ! -e "$src/$target" ]; then
        echo "layers: src/$name includes \"$target\", which is no file of the module's layers"
        status=1
      elif [ "$to" -gt "$own" ]; then
        echo "layers: src/$name includes \"$target\", a layer above its own"
        status=1
      else
        echo "$name $target" >>"$edges"
      fi
    done
  done
done

# A cycle among the includes: repeatedly drop files that include nothing
# left or that nothing left includes; whatever remains lies on a cycle.
cycle=$(awk '
  { from[NR] = $1; to[NR] = $2; nodes[$1]; nodes[$2] }
  END {
    do {
      changed = 0
      for (n in nodes) { outs[n] = 0; ins[n] = 0 }
      for (e = 1; e <= NR; e++)
        if ((from[e] in nodes) && (to[e] in nodes)) { outs[from[e]]++; ins[to[e]]++ }
      for (n in nodes)
        if (outs[n] == 0 || ins[n] == 0) { delete nodes[n]; changed = 1 }
    } while (changed)
    for (n in nodes) print n
  }' "$edges")
if [ -n "$cycle" ]; then
  echo "layers: these files include each other in a cycle:" $cycle
  status=1
fi
[ "$status" = 0 ] && echo "layers: every include in src/ runs down ($layers)"
exit $status
