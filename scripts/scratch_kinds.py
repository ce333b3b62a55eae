"""The new-kind experiment: which places of the engine must decide about a new node kind.

Copies the engine's sources to a scratch folder, adds one inline kind (`ScratchInline`) and one
block kind (`ScratchBlock`) to the tree's variants, builds the engine library there (unoptimised,
every error kept) and lists the places the compiler stops at: the exhaustive switches, the
`static_assert` fallbacks of the writers and the walk, and every other visitor that names each
kind. A place that handles kinds by `std::get_if` chains or a `default:` compiles without a word
and is not listed; such a place skips the new kind silently.

    python3 scripts/scratch_kinds.py              # the places, one per line, and a count
    python3 scripts/scratch_kinds.py --jobs 2 --keep /tmp/scratch

The build takes a few minutes on two cores, so CI does not run it; run it before adding a kind
and after changing how kinds are dispatched.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
AST = "src/model/ast.h"

SCRATCH_TYPES = """
// The scratch kinds of the new-kind experiment (scripts/scratch_kinds.py).
struct ScratchInline {
  OptPos pos;
  bool operator==(const ScratchInline&) const = default;
};
struct ScratchBlock {
  OptPos pos;
  bool operator==(const ScratchBlock&) const = default;
};

"""


def add_scratch_kinds(ast_text: str) -> str:
    """The tree's header with the two scratch kinds declared and added to both variants."""
    for variant, kind in (("InlineVariant", "ScratchInline"), ("BlockVariant", "ScratchBlock")):
        match = re.search(r"using %s =\s*std::variant<([^;]*)>;" % variant, ast_text)
        if match is None:
            raise SystemExit(f"scratch_kinds: no `using {variant} = std::variant<...>;` in {AST}")
        ast_text = (ast_text[:match.end(1)] + f", {kind}" + ast_text[match.end(1):])
    first = re.search(r"using InlineVariant =", ast_text)
    return ast_text[:first.start()] + SCRATCH_TYPES.lstrip("\n") + ast_text[first.start():]


PLACE = re.compile(r"^(?:.*/)?(src/[^:\s]+):(\d+):\d+: (error|required from here)(.*)$")


def places(log: str) -> list[tuple[str, int, str]]:
    """The places in the engine's sources where the build stopped, or which instantiated what
    stopped it, in file and line order; the tree's own header and the standard library left out."""
    found: dict[tuple[str, int], str] = {}
    for line in log.splitlines():
        match = PLACE.match(line)
        if match is None:
            continue
        path, number, what, rest = match.group(1), int(match.group(2)), match.group(3), match.group(4)
        if path == AST or "no return statement" in rest:
            continue
        found.setdefault((path, number), (what + rest).strip()[:120])
    return [(path, number, message) for (path, number), message in sorted(found.items())]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--keep", help="build in this folder and keep it")
    args = parser.parse_args()

    scratch = pathlib.Path(args.keep) if args.keep else pathlib.Path(tempfile.mkdtemp(prefix="tovel-kinds-"))
    try:
        if scratch.exists():
            shutil.rmtree(scratch)
        scratch.mkdir(parents=True)
        for name in ("CMakeLists.txt", "src", "binding"):
            source = ROOT / name
            if source.is_dir():
                shutil.copytree(source, scratch / name)
            else:
                shutil.copy2(source, scratch / name)
        cmake_dir = ROOT / "cmake"
        if cmake_dir.is_dir():
            shutil.copytree(cmake_dir, scratch / "cmake")
        header = scratch / AST
        header.write_text(add_scratch_kinds(header.read_text()))

        build = scratch / "build"
        subprocess.run(
            ["cmake", "-S", str(scratch), "-B", str(build), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS=-O0", "-DTOVEL_BUILD_MODULE=OFF",
             "-DTOVEL_UNITY=ON", "-DTOVEL_UNITY_BATCH=32"],
            check=True, stdout=subprocess.DEVNULL)
        result = subprocess.run(
            ["ninja", "-C", str(build), "-k", "0", "-j", str(args.jobs), "tovel_engine"],
            capture_output=True, text=True)
        log = result.stdout + result.stderr
        found = places(log)
        for path, number, message in found:
            print(f"{path}:{number}: {message}")
        files = len({path for path, _, _ in found})
        print(f"scratch_kinds: {len(found)} places in {files} files must decide about a new kind"
              + ("" if result.returncode else " (the build passed: nothing forced a decision)"))
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
