# What the benchmarks' run.sh scripts share; sourced after they set `repo` and BUILD.

# Builds the benchmark's worker TARGET (Release, in BUILD) and prints its path.
build_bench() {
  cmake -S "$repo" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_TESTS=OFF >/dev/null || return
  ninja -C "$BUILD" "$1" >/dev/null || return
  echo "$BUILD/bin/$1"
}

# Copies FILE COUNT times into FOLDER as IMG_<i><EXT>, each copy its own bytes (its number after
# the image), so that every file is new content:  distinct_copies FILE FOLDER COUNT EXT
distinct_copies() {
  i=0
  while [ "$i" -lt "$3" ]; do
    cp "$1" "$2/IMG_$i$4"
    printf '%s' "$i" >>"$2/IMG_$i$4"
    i=$((i + 1))
  done
}
