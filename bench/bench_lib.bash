# The start the whole-run benchmarks share; sourced by them.

# Stops the benchmark unless BUILD_DIR holds the programs it runs.
bench_tools() {   # BUILD_DIR
  local f
  for f in "$1/adrfix" "$1/make_sample"; do
    [ -x "$f" ] || { echo "no executable $f (build first: make build)" >&2; exit 1; }
  done
}

# A fresh work directory under BENCH_DIR (default /tmp), named for NAME.
bench_work() {    # NAME
  mktemp -d "${BENCH_DIR:-/tmp}/adrfix-$1.XXXXXX"
}
