#!/usr/bin/env python3
"""Builds a seed corpus for a fuzz target from the test suites' input strings.

Usage: make_corpus.py OUT_DIR [--reader | --raw | --includes | --assessment | --markdown]
                      [--spec-examples PATH]

Every string literal of tests/cpp/**/*.cc (plain, raw and u8 literals, adjacent pieces joined),
every string constant of tests/python/*.py and the source of every writer fixture case
(tests/fixtures/<writer>/<area>.txt) becomes one seed, prefixed with the control byte the
target reads first; each seed appears once with positions off and once on.

With --reader the corpus is for the AST JSON reader target: every string appears once as AST
JSON text (control byte 0x00) and twice as Tovel source for the parse-and-read round trip
(0x84 and 0x87); the expected outputs of the JSON fixtures, and, when the `tovel` module can
be imported, the `parse_json` text of every source, are added as AST JSON text.

With --raw every string is one seed as it stands, without a control byte (for the target that
reads its whole input as the source).

Beside the strings, a few longer sources whose references copy about as much text from their
definitions as one parse allows (`reference_budget_seeds`): no test string is long enough to
reach that budget, and mutations of these fall on both sides of it.

With --assessment every string is one seed for the Markdown assessment target, twice: as the
Markdown source alone, and as itself, a NUL byte and itself again (Markdown and Tovel source).

With --spec-examples PATH (a CommonMark specification text, or a folder holding spec*.txt) the
examples of that specification join the strings: each example's Markdown, and for --raw also
its expected HTML (the HTML parser and the structure outline read HTML). The specification is
not part of the project, so local fuzz runs use it when it is at hand and CI keeps to the
project's own strings.

With --markdown every string is one seed as it stands (the Markdown import target reads its
whole input as Markdown).

With --includes every string is a host document for the include expansion target, once with
positions off and once on (control bytes 0x00 and 0x01), with no file of its own: the target
then resolves its directives to built-in files.
"""
import ast
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The fixture reader lives beside the harness that runs the fixtures.
sys.path.insert(0, str(ROOT / "tests" / "python"))
import fixture_cases  # noqa: E402

# Adjacent literals separated only by whitespace are one C++ string.
CPP_LITERAL = re.compile(
    r'(?:u8)?R"([^(\s]{0,16})\((.*?)\)\1"'  # raw string
    r'|(?:u8)?"((?:[^"\\\n]|\\.)*)"',  # ordinary string
    re.S,
)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def unescape_cpp(body: str) -> bytes:
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", body[i + 2:])
            if m:
                out.append(int(m.group(0), 16))
                i += 2 + len(m.group(0))
                continue
        if e in "uU":
            width = 4 if e == "u" else 8
            digits = body[i + 2:i + 2 + width]
            try:
                out += chr(int(digits, 16)).encode("utf-8", "surrogatepass")
                i += 2 + width
                continue
            except ValueError:
                pass
        if e in "1234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
            continue
        out += ESCAPES.get(e, e).encode("utf-8")
        i += 2
    return bytes(out)


def cpp_strings(text: str):
    pieces = []
    last_end = None
    for m in CPP_LITERAL.finditer(text):
        value = m.group(2).encode("utf-8") if m.group(2) is not None else unescape_cpp(m.group(3))
        if last_end is not None and text[last_end:m.start()].strip() == "":
            pieces[-1] += value
        else:
            pieces.append(value)
        last_end = m.end()
    return pieces


def python_strings(text: str):
    try:
        tree = ast.parse(text)
    except SyntaxError:
        return []
    return [node.value.encode("utf-8", "surrogatepass") for node in ast.walk(tree)
            if isinstance(node, ast.Constant) and isinstance(node.value, str)]


def reader_json_seeds(sources):
    """AST JSON texts for the reader target: the JSON fixtures' outputs and parse_json's."""
    texts = set()
    for path in fixture_cases.fixture_files():
        if path.parent.name != "json":
            continue
        try:
            texts.update(case.expected.encode("utf-8") for case in fixture_cases.read_cases(path))
        except fixture_cases.FixtureError:
            continue
    try:
        import tovel  # noqa: PLC0415
    except ImportError:
        return texts
    for source in sources:
        try:
            texts.add(tovel.parse_json(source.decode("utf-8")).encode("utf-8"))
        except Exception:  # noqa: BLE001 - a source the module refuses is no seed; the tests judge it
            continue
    return texts


def reference_budget_seeds():
    """Sources of 5 to 12 KB whose reference links copy, in all, just under (or exactly) and just
    over the 1,000,000 bytes a parse of a short source may copy from definitions: one long
    definition used many times, with a title, beside short ones, inside emphasis, list items,
    quotes, table cells and headings."""
    long_destination = "/" + "u" * 9999
    titled = f'[a]: /{"u" * 4998} "{"t" * 5000}"\n[b]: /s\n\n'  # 9,999 bytes a use
    short = f"[a]: /{'v' * 1998}\n[s]: /s\n\n"  # 1,999 bytes a use
    shapes = [
        (100, lambda n: f"[a]: {long_destination}\n\n" + " ".join(["[x][a]"] * n) + "\n"),
        (99, lambda n: titled + " ".join(["[x][a] *[y][b]*"] * n) + "\n"),
        (99, lambda n: titled + " ".join(["[y][b]"] * 40) + "\n\n" + "- [x][a] and /[z][b]/\n" * n),
        (249, lambda n: short + "> [x][a] [s][s]\n" * 250 + "\n| a | b |\n|---|---|\n"
         + "| [x][a] | [s][s] |\n" * n),
        (250, lambda n: short + "".join(f"# T [x][a] {i}\n\n[x][a] [s][s]\n\n" for i in range(n))),
    ]
    return [build(n).encode("utf-8") for fits, build in shapes for n in (fits, fits + 1)]


def spec_example_seeds(path: pathlib.Path, with_html: bool):
    """The Markdown (and, when asked, the expected HTML) of every example of a CommonMark
    specification text."""
    if path.is_dir():
        candidates = sorted(path.glob("spec*.txt"))
        if not candidates:
            raise SystemExit(f"make_corpus: no spec*.txt in {path}")
        path = candidates[-1]
    import md_reference  # noqa: PLC0415 - needs the reference reader, only for this option

    seeds = set()
    for _number, _section, markdown, html in md_reference.spec_examples(path):
        seeds.add(markdown.encode("utf-8"))
        if with_html:
            seeds.add(html.encode("utf-8"))
    return seeds


def html_table_footnote_seeds():
    """HTML tables (sections, spans, captions, alignment) and footnote shapes (the engine's
    endnotes, editor and word-processor notes, back-links, carriers) for the HTML import."""
    seeds = [
        "<table><caption>c</caption><colgroup><col></colgroup><thead><tr><th colspan=2>h</th>"
        "</tr></thead><tbody class=b><tr><td rowspan=0 style='text-align:right'>a</td><td>b</td>"
        "</tr><tr><td>c</td></tr></tbody><tbody id=e></tbody><tfoot><tr><th scope=row>f</th>"
        "</tr></tfoot></table>",
        "<table><tr><th rowspan=3>h</th><th>i</th></tr><tr><th>j</th></tr><tr></tr>"
        "<tr><td colspan=1000 rowspan=65534>x</td></tr><caption><table><tr><td>n</td></tr>"
        "</table></caption></table>",
        "<p>x<sup id=fnref1 class=k><a href='#fn1' role=doc-noteref>1</a></sup></p>"
        "<section role=doc-endnotes><hr><ol><li id=fn1 data-tovel-inline-footnote><p>n"
        "<a href='#fnref1' role=doc-backlink>b</a></p></li><li id=fn2 "
        "data-tovel-footnote-label=q><p>m<a href='#fnref2' role=doc-backlink>c</a></p></li>"
        "</ol></section><p>after<a id=fnref2 href='#fn2' role=doc-noteref>2</a></p>",
        "<p>Text<a href='#_ftn1' name='_ftnref1'>[1]</a></p><div><br><hr><div id=ftn1><p>"
        "<a href='#_ftnref1' name='_ftn1'>[1]</a> Note<a id=r2 href='#n2' "
        "class=footnote-ref>2</a></p></div><p id=n2>two <sup><span><a href='#r2' "
        "class=footnote-back>b</a></span></sup></p></div>",
    ]
    return [seed.encode("utf-8") for seed in seeds]


def main() -> int:
    out = pathlib.Path(sys.argv[1])
    reader = "--reader" in sys.argv[2:]
    raw = "--raw" in sys.argv[2:]
    includes = "--includes" in sys.argv[2:]
    assessment = "--assessment" in sys.argv[2:]
    markdown_import = "--markdown" in sys.argv[2:]
    raw = raw or markdown_import
    out.mkdir(parents=True, exist_ok=True)
    seeds = set()
    for path in sorted((ROOT / "tests" / "cpp").rglob("*.cc")):
        seeds.update(cpp_strings(path.read_text(encoding="utf-8", errors="replace")))
    for path in sorted((ROOT / "tests" / "python").glob("*.py")):
        seeds.update(python_strings(path.read_text(encoding="utf-8", errors="replace")))
    for path in fixture_cases.fixture_files():
        try:
            cases = fixture_cases.read_cases(path)
        except fixture_cases.FixtureError as error:
            # A malformed file fails the fixture tests; the corpus does without it.
            print(f"make_corpus: skipped {error}", file=sys.stderr)
            continue
        seeds.update(case.source.encode("utf-8", "surrogatepass") for case in cases)
    if "--spec-examples" in sys.argv[2:]:
        spec = pathlib.Path(sys.argv[sys.argv.index("--spec-examples") + 1])
        seeds.update(spec_example_seeds(spec, with_html=raw and not markdown_import))
    seeds.update(html_table_footnote_seeds())
    long_seeds = set(reference_budget_seeds())
    written = 0
    # 0x04: sections on, positions off; 0x07: positions, source lines and sections on. The
    # reader target reads 0x00 as JSON text and bit 7 as source with the same option bits.
    controls = (0x00, 0x84, 0x87) if reader else (0x04, 0x07)
    if includes:
        controls = (0x00, 0x01)
    if reader:
        for text in reader_json_seeds(seeds):
            if 2 <= len(text) <= 65536:
                data = b"\x00" + text
                (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
                written += 1
    for seed in sorted(seeds | long_seeds):
        if len(seed) < 2 or (len(seed) > 4096 and seed not in long_seeds):
            continue
        if raw:
            (out / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
            written += 1
            continue
        if assessment:
            markdown = seed.replace(b"\0", b"")
            for data in (markdown, markdown + b"\0" + markdown):
                (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
                written += 1
            continue
        for control in controls:
            data = bytes([control]) + seed
            (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
            written += 1
    print(f"make_corpus: {written} seeds in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
