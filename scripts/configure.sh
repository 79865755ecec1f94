# Sourced by scripts/run, scripts/test and scripts/fuzz.
# fe_configure DIR CMAKE-ARGS...: configures the build folder DIR with Ninja.
# Every build compiles with clang when it is installed (it compiles the
# test programs in well under half GCC's time), else with the default
# compiler. A folder configured with another compiler starts afresh.
fe_configure() {
  local dir=$1; shift
  local compilers=() want=default had=default
  if command -v clang++ >/dev/null && command -v clang >/dev/null; then
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    want=clang
  fi
  if grep -q "^CMAKE_CXX_COMPILER:.*clang++\$" "$dir/CMakeCache.txt" 2>/dev/null; then had=clang; fi
  if [ -f "$dir/CMakeCache.txt" ] && [ "$want" != "$had" ]; then rm -rf "$dir"; fi
  cmake -S . -B "$dir" -G Ninja "${compilers[@]}" "$@" >/dev/null
}
