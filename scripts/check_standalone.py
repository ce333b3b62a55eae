"""Checks that every source of a unity build also compiles on its own.

A unity build compiles several sources as one translation unit, so a source that forgot an
include still compiles whenever a source before it in the same batch included the header. This
check finds those sources without compiling every source a second time:

1. The batches are read from the unity files CMake generated in the build directory, and the
   flags of each batch from its compile_commands.json.
2. The preprocessor lists the headers each source reaches on its own (`-M`, which only
   preprocesses and costs a small fraction of a compile).
3. The headers that a source sees only because an earlier source of its batch included them are
   its masked headers. A source can lean on a masked header only through a name that it writes
   itself (comments and literals left out) and that a masked header declares but none of its
   own headers does; a source with such a name is suspect. What a header declares (types,
   functions, variables, enumerators, macros, aliases) is read by ctags, which parses without
   compiling.
4. Each suspect source is compiled alone (`-fsyntax-only`, with its batch's flags). A source that
   fails there is a finding, and the check fails with the compiler's message.

Step 3 is what keeps the check cheap: most sources write no name that only a masked header
spells, and those cannot depend on one. It looks at names, not at what they mean, so a name that
an own header declares for another purpose (an overload taking other types, say) hides a dependence;
`--all` compiles every source alone instead (minutes, not seconds).

    python3 scripts/check_standalone.py build/sanitize          # what CI runs
    python3 scripts/check_standalone.py build/sanitize --all    # every source alone
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# Comments, then string and character literals (raw strings as a whole), which name nothing.
NOISE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]{0,16})\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S,
)
DIRECTIVE = re.compile(r"^[ \t]*#[^\n]*(?:\\\n[^\n]*)*", re.M)
KEYWORDS = frozenset("""
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
    char32_t class compl concept const consteval constexpr constinit const_cast continue
    co_await co_return co_yield decltype default delete do double dynamic_cast else enum
    explicit export extern false float for friend goto if inline int long mutable namespace new
    noexcept not not_eq nullptr operator or or_eq private protected public register
    reinterpret_cast requires return short signed sizeof static static_assert static_cast
    struct switch template this thread_local throw true try typedef typeid typename union
    unsigned using virtual void volatile wchar_t while xor xor_eq final override
""".split())
UNITY_MEMBER = re.compile(r'^#include "([^"]+)"', re.M)


def names_in(path: str, cache: dict[str, frozenset[str]]) -> frozenset[str]:
    """The identifiers a file spells outside comments, literals and preprocessor lines."""
    found = cache.get(path)
    if found is None:
        try:
            text = Path(path).read_text(errors="replace")
        except OSError:
            text = ""
        text = DIRECTIVE.sub(" ", NOISE.sub(" ", text))
        found = frozenset(IDENTIFIER.findall(text))
        cache[path] = found
    return found


# The kinds of declaration a source can use by name: classes, macros, enumerators, functions,
# enumerations, namespaces, prototypes, structures, typedefs, unions, variables, external
# variables, namespace aliases and names brought in by a using declaration. Enumerators keep
# their enumeration's scope; the rest count only outside classes.
CTAGS_KINDS = "cdefgnpstuvxAN"


def declared_names(files: list[str], jobs: int,
                   kinds: str = CTAGS_KINDS) -> dict[str, tuple[frozenset[str], frozenset[str]]]:
    """What each file declares, by ctags in chunks run side by side: the names declared outside
    classes, and every name it declares (members too)."""
    chunks = [files[i:i + 64] for i in range(0, len(files), 64)]

    def run(chunk: list[str]) -> str:
        return subprocess.run(
            ["ctags", "-f", "-", "--language-force=C++", f"--kinds-C++={kinds}",
             "--fields=s", *chunk], capture_output=True, text=True, errors="replace").stdout

    outer: dict[str, set[str]] = {f: set() for f in files}
    every: dict[str, set[str]] = {f: set() for f in files}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for output in pool.map(run, chunks):
            for line in output.splitlines():
                fields = line.split("\t")
                if len(fields) < 3:
                    continue
                key = os.path.realpath(fields[1])
                if key not in every:
                    continue
                every[key].add(fields[0])
                scope = fields[-1] if len(fields) > 3 else ""
                if not scope.startswith(("class:", "struct:", "union:")):
                    outer[key].add(fields[0])
    return {f: (frozenset(outer[f]), frozenset(every[f])) for f in files}


def batch_flags(command: str) -> list[str]:
    """A unity batch's compile command without its compiler, output and input."""
    words = shlex.split(command)[1:]
    flags, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c"):
            skip = True
            continue
        if word.startswith("-fsanitize") or word in ("-MD", "-MT", "-MF"):
            continue
        flags.append(word)
    return flags


def batches(build: Path) -> list[tuple[list[str], list[str], str]]:
    """Each unity batch: its compiler, its flags and its member sources in order."""
    found = []
    for entry in json.loads((build / "compile_commands.json").read_text()):
        unity = entry["file"]
        if "/Unity/unity_" not in unity:
            continue
        compiler = shlex.split(entry["command"])[0]
        members = UNITY_MEMBER.findall(Path(unity).read_text())
        found.append(([compiler], batch_flags(entry["command"]), members))
    return found


def headers_of(compiler: list[str], flags: list[str], source: str) -> frozenset[str]:
    done = subprocess.run(compiler + flags + ["-M", source], capture_output=True, text=True)
    if done.returncode != 0:
        # A source whose includes do not even resolve alone is compiled below, which reports it.
        return frozenset()
    words = done.stdout.replace("\\\n", " ").split(":", 1)[1].split()
    return frozenset(os.path.realpath(w) for w in words[1:])


def compile_alone(compiler: list[str], flags: list[str], source: str) -> str | None:
    done = subprocess.run(compiler + flags + ["-fsyntax-only", source], capture_output=True,
                          text=True)
    return None if done.returncode == 0 else done.stderr


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="a unity build directory (compile_commands.json)")
    parser.add_argument("--all", action="store_true", help="compile every source alone")
    parser.add_argument("--list", action="store_true",
                        help="only list the suspect sources and why, compiling nothing")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="processes at once (default: the cores this process may use)")
    args = parser.parse_args()

    work = batches(args.build)
    if not work:
        print(f"check_standalone: no unity batches in {args.build}", file=sys.stderr)
        return 2
    sources = [(c, f, s) for c, f, members in work for s in members]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        own = dict(zip((s for _, _, s in sources),
                       pool.map(lambda job: headers_of(*job), sources)))

        headers = sorted(set().union(*own.values()))
        declared = declared_names(headers, args.jobs)
        # A name the source declares itself (a local, a parameter, a helper of its own) is not
        # one it takes from a header; a using declaration or a namespace it opens is.
        of_source = declared_names([s for _, _, s in sources], args.jobs, "cdefgpstuvxlzm")
        suspects = []
        cache: dict[str, frozenset[str]] = {}
        for compiler, flags, members in work:
            before: set[str] = set()
            for source in members:
                masked = before - own[source]
                before |= own[source]
                if args.all or not own[source]:
                    suspects.append((compiler, flags, source))
                    continue
                if not masked:
                    continue
                # Every name an own header declares, members included, is taken to be the one
                # the source means; a masked header counts only with what it declares outside
                # classes, since a member is reached through a type the source already names.
                own_names: set[str] = set()
                for header in own[source]:
                    own_names |= declared[header][1]
                masked_names: set[str] = set()
                for header in masked:
                    masked_names |= declared[header][0]
                written = names_in(source, cache) - of_source[source][1] - KEYWORDS
                leaning = written & (masked_names - own_names)
                if leaning:
                    suspects.append((compiler, flags, source))
                    if args.list:
                        print(f"{source}: {' '.join(sorted(leaning))}")
        if args.list:
            print(f"check_standalone: {len(sources)} sources, {len(suspects)} suspect")
            return 0

        failures = [(s, error) for (_, _, s), error in
                    zip(suspects, pool.map(lambda job: compile_alone(*job), suspects)) if error]
    for source, error in failures:
        print(f"check_standalone: {source} does not compile on its own:\n{error}")
    print(f"check_standalone: {len(sources)} sources in {len(work)} batches, "
          f"{len(suspects)} compiled alone, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
