#!/usr/bin/env bash
# Runs every test: the Python tests against the installed module, the C++ tests, and the C++
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}

TOVEL_BUILD_TESTS=ON bash scripts/setup.sh

failed=0
summary=()

run() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    summary+=("$name: ok")
  else
    summary+=("$name: FAILED")
    failed=$((failed + 1))
  fi
}

run "C++ tests" build/module/tovel_tests --gtest_brief=1

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVEL_BUILD_MODULE=OFF \
  -DTOVEL_BUILD_TESTS=ON -DTOVEL_SANITIZE=ON >/dev/null
cmake --build build/sanitize -- -k 0 >/dev/null || {
  cmake --build build/sanitize
  exit 1
}
run "C++ tests (sanitized)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build/sanitize/tovel_tests --gtest_brief=1

# The fuzz target is only built here (never run), and only where a fuzzing clang is installed.
if command -v clang++-19 >/dev/null; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DTOVEL_BUILD_MODULE=OFF \
    -DTOVEL_BUILD_FUZZ=ON >/dev/null
  run "Fuzz target build" cmake --build build/fuzz --target parse_fuzz
fi

# Run from the tests folder so that `import tovel` finds the installed module.
run "Python tests" bash -c "cd tests/python && $PYTHON -m pytest -q -p no:cacheprovider ."

printf '%s\n' "${summary[@]}"
exit $((failed > 0))
