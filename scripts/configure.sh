# Sourced by scripts/run, scripts/test and scripts/fuzz.
# fe_configure DIR COMPILER CMAKE-ARGS...: configures the build folder DIR
# with Ninja. COMPILER is "default" (the system's compiler, GCC, for the
# builds the engine runs and is measured from) or "clang" (the sanitizer,
# thread sanitizer and fuzz builds: clang compiles the instrumented test
# programs in well under half GCC's time; the default compiler where clang
# is missing). A
# folder configured with another compiler starts afresh. Libraries compile
# in batches of sources (FE_UNITY).
fe_configure() {
  local dir=$1 want=$2; shift 2
  local compilers=() had=default
  if [ "$want" = clang ] && command -v clang++ >/dev/null && command -v clang >/dev/null; then
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  else
    want=default
  fi
  if grep -q "^CMAKE_CXX_COMPILER:.*clang++\$" "$dir/CMakeCache.txt" 2>/dev/null; then had=clang; fi
  if [ -f "$dir/CMakeCache.txt" ] && [ "$want" != "$had" ]; then rm -rf "$dir"; fi
  cmake -S . -B "$dir" -G Ninja -DFE_UNITY=ON "${compilers[@]}" "$@" >/dev/null
}
