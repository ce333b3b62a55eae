#!/usr/bin/env bash
# Runs every test: the layer check, the C++ tests and the fuzz seed corpus under
# AddressSanitizer and UndefinedBehaviorSanitizer, the check that every source of that unity
# build also compiles on its own, and the Python tests against the installed module.
#
# The module is built once with optimisation and the C++ tests once with the sanitizers: a
# second, optimised build of the tests would cost as much as the module again and find what the
# sanitized run finds.
#
#   TOVEL_TEST_SCALE=N   runs N times the modest default number of randomised, property and
#                        differential cases (default 1; the fuzz and bench harnesses are the
#                        place for long runs).
#   TOVEL_FUZZ_BUILD=ON  also builds the libFuzzer target with clang, as scripts/fuzz.sh does
#                        (off by default: it compiles the whole engine a third time, and the
#                        sanitized replay below already keeps the harness compiling).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}

# ccache finds its results again from another checkout of the same sources.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
started=$SECONDS
stamp() { printf '== %s (%ds)\n' "$1" $((SECONDS - started)); }

stamp "set-up and module build"
TOVEL_CHECK_TOOLS=ON TOVEL_FUZZ_TOOLS=${TOVEL_FUZZ_BUILD:-OFF} bash scripts/setup.sh

failed=0
summary=()

run() {
  local name=$1
  shift
  stamp "$name"
  if "$@"; then
    summary+=("$name: ok")
  else
    summary+=("$name: FAILED")
    failed=$((failed + 1))
  fi
}

run "Layer check" "$PYTHON" scripts/check_layers.py src

stamp "sanitized build"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVEL_BUILD_MODULE=OFF \
  -DTOVEL_BUILD_TESTS=ON -DTOVEL_SANITIZE=ON -DTOVEL_UNITY=ON -DTOVEL_UNITY_BATCH=32 >/dev/null
cmake --build build/sanitize -- -k 0 >/dev/null || {
  cmake --build build/sanitize
  exit 1
}
# The unity build above compiles several sources as one; this checks that each also compiles
# alone.
run "Standalone compile check" "$PYTHON" scripts/check_standalone.py build/sanitize

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
run "C++ tests (sanitized)" build/sanitize/tovel_tests --gtest_brief=1

rm -rf build/sanitize/seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/seeds >/dev/null
run "Fuzz seed replay (sanitized)" build/sanitize/parse_fuzz_replay build/sanitize/seeds \
  fuzz/parse-seeds
rm -rf build/sanitize/reader-seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/reader-seeds --reader >/dev/null
run "Reader fuzz seed replay (sanitized)" build/sanitize/reader_fuzz_replay build/sanitize/reader-seeds
rm -rf build/sanitize/html5-seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/html5-seeds --raw >/dev/null
run "HTML5 fuzz seed replay (sanitized)" build/sanitize/html5_fuzz_replay build/sanitize/html5-seeds
rm -rf build/sanitize/commonmark-seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/commonmark-seeds --raw >/dev/null
run "CommonMark fuzz seed replay (sanitized)" build/sanitize/commonmark_fuzz_replay build/sanitize/commonmark-seeds \
  fuzz/commonmark-seeds
rm -rf build/sanitize/includes-seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/includes-seeds --includes >/dev/null
run "Include fuzz seed replay (sanitized)" build/sanitize/includes_fuzz_replay build/sanitize/includes-seeds
run "Lint fuzz seed replay (sanitized)" build/sanitize/lint_fuzz_replay build/sanitize/seeds \
  fuzz/parse-seeds
run "Outline fuzz seed replay (sanitized)" build/sanitize/outline_fuzz_replay build/sanitize/html5-seeds
run "HTML import fuzz seed replay (sanitized)" build/sanitize/html_import_fuzz_replay \
  build/sanitize/html5-seeds fuzz/html_import-seeds
rm -rf build/sanitize/assessment-seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/assessment-seeds --assessment >/dev/null
run "Assessment fuzz seed replay (sanitized)" build/sanitize/assessment_fuzz_replay build/sanitize/assessment-seeds
rm -rf build/sanitize/markdown-import-seeds
"$PYTHON" fuzz/make_corpus.py build/sanitize/markdown-import-seeds --markdown >/dev/null
run "Markdown import fuzz seed replay (sanitized)" build/sanitize/markdown_import_fuzz_replay \
  build/sanitize/markdown-import-seeds fuzz/markdown_import-seeds
run "Markdown pre-pass fuzz seed replay (sanitized)" build/sanitize/markdown_prepasses_fuzz_replay \
  build/sanitize/markdown-import-seeds
run "Carrier fuzz seed replay (sanitized)" build/sanitize/carriers_fuzz_replay fuzz/carriers-seeds
unset ASAN_OPTIONS UBSAN_OPTIONS

if [[ ${TOVEL_FUZZ_BUILD:-OFF} == ON ]] && command -v clang++-19 >/dev/null; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DTOVEL_BUILD_MODULE=OFF \
    -DTOVEL_BUILD_FUZZ=ON -DTOVEL_UNITY=ON >/dev/null
  run "Fuzz target build" cmake --build build/fuzz --target parse_fuzz
fi

# Run from the tests folder so that `import tovel` finds the installed module.
run "Python tests" bash -c "cd tests/python && $PYTHON -m pytest -q -p no:cacheprovider ."

stamp "done"
printf '%s\n' "${summary[@]}"
exit $((failed > 0))
