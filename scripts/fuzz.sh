#!/usr/bin/env bash
# Builds a fuzz target with clang and runs it.
#
#   scripts/fuzz.sh MINUTES [TARGET]
#
# TARGET is "parse" (the default: source text to a document and on to AST JSON), "reader"
# (AST JSON text back to a document, and the parse-write-read round trip), "roads" (the
# direct-to-HTML fast path against the parse and render, for every source the fast path takes;
# its inputs may be long enough for references to spend the budget of what they copy),
# "html5" (the HTML parser: well-formed trees, serialising never fails), "commonmark" (the
# CommonMark parser's event invariants and HTML writer, every option set), "includes" (include
# expansion over files in memory: a host and files split by 0x01 bytes), "lint" (source text
# to the linter's warnings, with extensions chosen by the first byte), "outline" (the HTML
# structure outline of any bytes, with and without the list-delimiter marker), "assessment"
# (the Markdown construct assessment of Markdown and Tovel source split at the first NUL byte),
# "html_import" (HTML as from_html imports it, in each mode: no writer refusal),
# "markdown_import" (Markdown through the whole import and its migration report),
# "markdown_prepasses" (the import's source passes alone, with their invariants) or "carriers"
# (carrier preparation, lifting, import and restoring of Markdown; seeds in fuzz/carriers-seeds).
#
# Configures build/fuzz with clang++ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# builds, extracts a seed corpus from the test suites (and, with TOVEL_COMMONMARK_SPEC, the
# CommonMark examples, for the targets that read Markdown or HTML) into build/fuzz/corpus, then
# fuzzes for
# MINUTES with the dictionary, in 3 worker processes by default (FUZZ_WORKERS sets another count).
# Crashing, hanging and memory-hungry inputs are kept in build/fuzz/crashes/; the run goes on
# past them.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:?usage: scripts/fuzz.sh MINUTES [parse|reader|roads|html5|commonmark|includes|lint|outline|assessment|html_import|markdown_import|markdown_prepasses|carriers]}
target=${2:-parse}
case $target in
  parse) corpus_flags=() dict=tovel.dict max_len=4096 ;;
  reader) corpus_flags=(--reader) dict=ast_json.dict max_len=16384 ;;
  roads) corpus_flags=(--raw) dict=tovel.dict max_len=16384 ;;
  html5) corpus_flags=(--raw) dict=html5.dict max_len=16384 ;;
  commonmark) corpus_flags=(--raw) dict=commonmark.dict max_len=4096 ;;
  includes) corpus_flags=(--includes) dict=tovel.dict max_len=4096 ;;
  lint) corpus_flags=() dict=tovel.dict max_len=4096 ;;
  outline) corpus_flags=(--raw) dict=html5.dict max_len=16384 ;;
  html_import) corpus_flags=(--raw) dict=html_import.dict max_len=16384 timeout=30 ;;
  assessment) corpus_flags=(--assessment) dict=commonmark.dict max_len=8192 ;;
  markdown_import) corpus_flags=(--markdown) dict=commonmark.dict max_len=4096 ;;
  markdown_prepasses) corpus_flags=(--markdown) dict=commonmark.dict max_len=4096 ;;
  carriers) corpus_flags=(--markdown) dict=carriers.dict max_len=4096 ;;
  *) echo "fuzz: unknown target $target" >&2; exit 1 ;;
esac
# One input may take up to `timeout` seconds under the sanitizers. The HTML import writes each
# input five times (three modes, the carrier import, the widened options), and a few kilobytes
# of column spans may legitimately grow to the output budget of 1,000,000 bytes, a quarter of a
# million cells read back at every write: that target gets 30 seconds, every other 10.
timeout=${timeout:-10}
cxx=${CXX_FUZZ:-}
if [[ -z $cxx ]] && ! command -v clang++-19 >/dev/null; then
  TOVEL_FUZZ_TOOLS=ON bash scripts/setup.sh
fi
if [[ -z $cxx ]]; then
  for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
    if command -v "$candidate" >/dev/null; then
      cxx=$candidate
      break
    fi
  done
fi
[[ -n $cxx ]] || { echo "fuzz: clang++ not found" >&2; exit 1; }

cores=$(nproc)
workers=${FUZZ_WORKERS:-$((cores < 3 ? cores : 3))}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DTOVEL_BUILD_MODULE=OFF \
  -DTOVEL_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz -j3 --target "${target}_fuzz"

# The CommonMark specification's examples seed the targets that read Markdown or HTML when
# TOVEL_COMMONMARK_SPEC names the specification text (or a folder holding it); the project does
# not ship it, so without the variable the corpus is the project's own strings.
spec=${TOVEL_COMMONMARK_SPEC:-}
case $target in
  commonmark | outline | assessment | html5 | html_import | markdown_import | markdown_prepasses)
    if [[ -n $spec && -e $spec ]]; then corpus_flags+=(--spec-examples "$spec"); fi ;;
esac
python3 fuzz/make_corpus.py "build/fuzz/seeds-$target" "${corpus_flags[@]}"
# The linter reads what the parse reads, so its saved seeds are the parse target's.
seed_dir=fuzz/$target-seeds
if [[ $target == lint ]]; then seed_dir=fuzz/parse-seeds; fi
if [[ -d $seed_dir ]]; then cp "$seed_dir"/* "build/fuzz/seeds-$target/"; fi
mkdir -p "build/fuzz/corpus-$target" build/fuzz/crashes

# Fork mode keeps fuzzing after a crash, a timeout or an out-of-memory input; each of them is
# written to crashes/ with its kind as the file name's prefix.
cd build/fuzz
exec "./${target}_fuzz" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time=$((minutes * 60)) -dict="../../fuzz/$dict" -max_len="$max_len" -timeout="$timeout" \
  -rss_limit_mb=2048 -artifact_prefix=crashes/ -print_funcs=0 -print_final_stats=1 "corpus-$target" "seeds-$target"
