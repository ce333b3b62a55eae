#!/usr/bin/env bash
# Installs what the build and the tests need (only what is missing), then builds and installs
# the `tovel` module. Safe to run again: with nothing missing it only rebuilds what changed.
#
#   TOVEL_BUILD_TESTS=ON  also builds the C++ test binary in the module's build directory.
#   TOVEL_CHECK_TOOLS=ON  also installs ctags, which `scripts/check_standalone.py` reads
#                         declarations with (scripts/test.sh sets it).
#   TOVEL_FUZZ_TOOLS=ON   also installs the clang toolchain that only the fuzz build uses.
#   TOVEL_BENCH_TOOLS=ON  also installs valgrind, which `bench/pathological.py --instructions`
#                         counts instructions with.
#   TOVEL_UNITY=OFF       compiles one source per translation unit (slower from scratch, but
#                         a one-file change rebuilds one file).
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
PYTHON=${PYTHON:-python3}

debian_packages=(g++ cmake ninja-build ccache pkg-config libfmt-dev libgtest-dev
                 libutf8proc-dev libpcre2-dev)
# The fuzz build needs a clang with libFuzzer that compiles C++23 against this libstdc++
# (clang 14 cannot); the runtime libraries come only as a recommendation, so name them.
if [[ ${TOVEL_FUZZ_TOOLS:-OFF} == ON ]]; then
  debian_packages+=(clang-19 libclang-rt-19-dev)
fi
if [[ ${TOVEL_CHECK_TOOLS:-OFF} == ON ]]; then
  debian_packages+=(universal-ctags)
fi
if [[ ${TOVEL_BENCH_TOOLS:-OFF} == ON ]]; then
  debian_packages+=(valgrind)
fi
missing=()
for package in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# markdown_it is a test-only reader: the Markdown writer's tests read its output back with it.
# pyromark (pinned) and html5lib are test-only reference readers the engine's own CommonMark
# and HTML parsers are compared with.
python_tools=(pytest scikit_build_core hypothesis markdown_it pyromark html5lib)
python_packages=(pytest scikit-build-core hypothesis markdown-it-py pyromark==0.10.3 html5lib)
missing=()
for i in "${!python_tools[@]}"; do
  if ! "$PYTHON" -c "import ${python_tools[$i]}" 2>/dev/null; then
    missing+=("${python_packages[$i]}")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore "${missing[@]}"
fi

# ccache finds its results again from another checkout of the same sources.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# The machine may ship pip's cmake and ninja; either those or Debian's serve.
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -C cmake.define.TOVEL_BUILD_TESTS="${TOVEL_BUILD_TESTS:-OFF}" \
  -C cmake.define.TOVEL_UNITY="${TOVEL_UNITY:-ON}" -C cmake.define.TOVEL_UNITY_BATCH=32 .
