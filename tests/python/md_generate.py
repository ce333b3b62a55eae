"""Seeded random Markdown documents for the differential tests of the CommonMark parser.

Documents are built line by line from a vocabulary of container prefixes (block quotes, list
markers of every kind, indentation, footnote definitions), block starts (headings, fences,
the seven kinds of HTML block, rules, tables, definitions, front matter) and inline
fragments (every delimiter, brackets, links, autolinks, code, entities, escapes, raw HTML,
math, breaks). The mix is dense on purpose: lazy lines, interrupted blocks and unclosed
constructs come up often.
"""
import random

INLINE = [
    "a", "b c", "foo", "bar baz", " ", "  ", "\t", "é", "ß", "Ω", "😀", "x1",
    "*", "**", "***", "_", "__", "___", "~", "~~", "~~~", "^", "==", "$", "$$",
    "*a*", "**b**", "_c_", "__d__", "***e***", "~f~", "~~g~~", "^h^", "$x$", "$$y$$",
    "*a **b** c*", "_a_b_", "a*b*c", "a_b_c", "*(*a*)*", "**a*", "*a**", "_ a_", "a _",
    "[", "]", "![", "[a]", "[b][]", "[c][d]", "[^1]", "[^n]", "[^x y]", "[a](/u)",
    "[a](/u \"t\")", "[a](</u v> 't')", "[a]( /u (t) )", "![i](/s)", "![i *j*][a]",
    "[a [b] c]", "[[a]]", "[a](b(c)d)", "[a](<b)", "[x]:", "](/u)", "[a][b][c]",
    "`", "``", "`c`", "``c`d``", "` c `", "`a\nb`",
    "<", ">", "<a>", "</b>", "<a href=\"x\">", "<!-- c -->", "<?p?>", "<!X>", "<![CDATA[x]]>",
    "<http://a.b/c>", "<mailto:x@y>", "<a@b.co>", "<a b='c", "<!--", "-->",
    "&amp;", "&#35;", "&#x41;", "&nbsp;", "&bogus;", "&#0;", "&#xD800;", "&", "&#;",
    "\\*", "\\_", "\\[", "\\\\", "\\`", "\\|", "\\", "\\a", "\\#",
    "|", "a|b", " | ", "'", "\"", "...", "--", "---", "'q'", "\"q\"", "don't",
    "{#id .cls k=v}", "{.c}", "{", "}", "[[wiki]]", "[[w|x]]", "http://x.y",
    "a  ", "b\\", ":", ": d", "~a~", "^a^", "~~a~~b", "H~2~O", "x^2^",
]

PREFIXES = [
    "", "", "", "", "> ", ">", ">> ", "> > ", " > ", "- ", "* ", "+ ", "1. ", "2) ",
    "10. ", "-  ", "-\t", " - ", "   - ", "  ", "    ", "\t", "     ", "> - ", "- > ",
    "- [ ] ", "- [x] ", "* [X]\t", "1. [ ] ", "[^1]: ", "[^n]: ", ": ", ":   ", "-", "1.",
]

BLOCKS = [
    "# {}", "## {} ##", "###### {}", "####### {}", "#{}", "# {} #\t#", "  ### {} {{#i}}",
    "{}\n===", "{}\n---", "{}\n  ==", "```\n{}\n```", "```py x\n{}", "~~~\n{}\n~~~~",
    "````\n```\n````", "   ```\n {}\n   ```", "***", "---", "- - -", "___", " * * *",
    "<div>\n{}\n</div>", "<DIV class=x>\n{}", "<pre>\n{}\n</pre>", "<script>\n{}",
    "<style>{}</style>", "<textarea>\n\n{}</textarea>", "<!-- a\n{}\n-->", "<?x\n{}?>",
    "<!DOCTYPE html>", "<![CDATA[\n{}\n]]>", "<a href=\"u\">\n{}", "</span>\n{}",
    "<table><tr><td>\n{}", "[a]: /url", "[b]: <u v> \"t\"", "[c]:\n/u\n'ti\ntle'",
    "[d]: /u 'x' y", "[A]: /dup", "[^1]: note {}", "[^n]:\n    {}",
    "| a | b |\n|---|:-:|\n| {} | c |", "a | b\n- | -\n{}", "|x|\n|-|\n|{}|\n\n",
    "| a |\n|:--|\n", "Term\n: {}", "Term\n:   def\n\n: more",
    "    indented {}", "\tcode", "{}  \n{}", "{}\\\n{}",
    "---\ntitle: x\n---", "+++\nk = 1\n+++", "---\n\n---",
    "$$\n{}\n$$", "- [ ] {}\n- [x] {}", "1. {}\n1. {}", "- {}\n\n- {}", "* a\n\n  b",
]


def inline(rng, count=None):
    count = rng.randint(1, 6) if count is None else count
    return "".join(rng.choice(INLINE) for _ in range(count))


def line(rng):
    kind = rng.random()
    if kind < 0.45:
        text = inline(rng)
    else:
        template = rng.choice(BLOCKS)
        text = template.replace("{{", "\0").replace("}}", "\1")
        while "{}" in text:
            text = text.replace("{}", inline(rng), 1)
        text = text.replace("\0", "{").replace("\1", "}")
    prefix = rng.choice(PREFIXES) if rng.random() < 0.6 else ""
    if rng.random() < 0.2:
        prefix = rng.choice(PREFIXES) + prefix
    return prefix + text


def document(rng, lines=None):
    lines = rng.randint(1, 12) if lines is None else lines
    parts = []
    for _ in range(lines):
        parts.append(line(rng))
        if rng.random() < 0.3:
            parts.append("" if rng.random() < 0.7 else rng.choice(["  ", ">", "> ", "\t"]))
    text = "\n".join(parts)
    if rng.random() < 0.7:
        text += "\n"
    if rng.random() < 0.1:
        text = text.replace("\n", "\r\n")
    return text


def documents(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        yield document(rng)
