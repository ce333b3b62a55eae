"""C++ source text with comments and literals blanked, for the counting scripts.

`blank_comments_and_literals` keeps every line break and the length of the text, so offsets
and line numbers found in the result hold for the original; the counters then match their
patterns against code alone (a `true` in a comment or a brace in a string counts for nothing).

    from cxx_text import blank_comments_and_literals
    code = blank_comments_and_literals(path.read_text())
    code.count("\n", 0, offset) + 1   # the line of `offset`, in the original too
"""
import re

_NOT_NEWLINE = re.compile(r"[^\n]")
_RAW_OPENER = re.compile(r'(?:u8|u|U|L)?R"([^(\s]{0,16})\(')


def _blank(text: str) -> str:
    return _NOT_NEWLINE.sub(" ", text)


def blank_comments_and_literals(text: str, keep_quotes: bool = True) -> str:
    """`text` with comments, string and character literals replaced by spaces, line breaks kept.

    With `keep_quotes` a literal keeps its opening and closing quote characters (a raw string
    becomes `""` and spaces), so a pattern can still see that an argument was a literal.
    """
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(_blank(text[i:j]))
            i = j
            continue
        if c in "uULR":
            raw = _RAW_OPENER.match(text, i, i + 24)
            if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                close = ")" + raw.group(1) + '"'
                j = text.find(close, raw.end())
                j = n if j < 0 else j + len(close)
                blank = _blank(text[i:j])
                out.append('""' + blank[2:] if keep_quotes else blank)
                i = j
                continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A quote after a digit or letter is a digit separator (1'000), not a literal.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            if keep_quotes and j - i >= 2:
                out.append(c + _blank(text[i + 1:j - 1]) + c)
            else:
                out.append(_blank(text[i:j]))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)
