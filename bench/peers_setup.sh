#!/usr/bin/env bash
# Installs the Markdown engines that bench/peers.py compares the engine with, into the
# Python environment that will run the benchmark (PYTHON, default python3). They are
# benchmark-only: nothing in the module or its tests imports them. Only what is missing is
# installed, without prompts.
set -euo pipefail

PYTHON="${PYTHON:-python3}"

# import name -> package name on the index
declare -A peers=(
  [cmarkgfm]=cmarkgfm
  [pyromark]=pyromark
  [markdown_it]=markdown-it-py
  [mistune]=mistune
)

missing=()
for module in "${!peers[@]}"; do
  if ! "$PYTHON" -c "import ${module}" 2>/dev/null; then
    missing+=("${peers[$module]}")
  fi
done

if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  "$PYTHON" -m pip install --quiet --disable-pip-version-check "${missing[@]}"
else
  echo "peer engines already installed"
fi
