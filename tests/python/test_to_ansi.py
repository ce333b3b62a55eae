"""to_ansi: only the writer's own escape sequences reach the terminal. What each construct
writes is in the fixture files under tests/fixtures/ansi/; the arguments to_ansi shares with
to_plain_text are tested in test_to_plain_text.py."""
import re

import tovel

# Every SGR sequence the writer writes; nothing else may follow an ESC in its output.
OWN_SEQUENCE = re.compile(r"\x1b\[(?:0|1|2|3|4|7|9|31|32|33|34|35|36|90|92|93|94|95|96|97)m")

CONTROLS = (
    "".join(chr(c) for c in range(0x20) if c not in (0x0A, 0x0D))
    + "\x7f"
    + "".join(chr(c) for c in range(0x80, 0xA0))
    + "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
)
BIDI = set("\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")


def hostile_document():
    """The control characters, and a forged escape sequence, in every place a document can
    carry text to the writer."""
    c = CONTROLS + "\x1b[31mred\x1b]0;title\x07"
    return "\n\n".join(
        [
            f"# head{c}",
            f"para{c} *strong{c}* {{^sup{c}2^}} {{,sub{c}1,}} `code{c}` $`math{c}`",
            f"[link{c}](http://e.com/{c}) ![alt{c}](p.png) <https://x.y/{c}> [x][ref{c}]",
            f"@user{c} #tag{c} :smile: [sp{c}]{{abbr=\"exp{c}\"}} {{+ins{c}+}} {{# note{c} #}}",
            f"```py{c} \"head{c}\"\nline{c}\n```",
            f"```=html\n<b>{c}</b>\n```",
            f"> quote{c}\n^ caption{c}",
            f"|= h{c} |= i |\n| cell{c} | 2 |\n^ table{c}",
            f":: term{c}\n: def{c}",
            f"::: note \"title{c}\" [label{c}]\nbody{c}\n:::",
            f"- [x] item{c}\n- [ ] item{c}",
            f"*[AB{c}]: expansion{c}",
            f"AB{c} and note[^n]",
            f"[^n]: the note{c}",
        ]
    )


def test_no_control_character_reaches_the_terminal():
    text = tovel.to_ansi(hostile_document())
    without_own = OWN_SEQUENCE.sub("", text)
    assert "\x1b" not in without_own
    # Tabs stay: they move the cursor and nothing else.
    assert {ch for ch in without_own if ord(ch) < 0x20} <= {"\n", "\t"}
    assert not any(0x7F <= ord(ch) <= 0x9F for ch in text)
    assert not BIDI & set(text)
    # The forged sequence lost its escape and shows as text.
    assert "[31mred" in without_own


def test_plain_text_keeps_the_lower_controls():
    # Plain text only loses carriage returns, the C1 controls and the bidirectional controls;
    # escape and the other C0 controls are kept as the document has them.
    text = tovel.to_plain_text("a\x1b[31mb\x07c\x85d\u202ee")
    assert text == "a\x1b[31mb\x07cde\n"


def test_one_wide_cell_over_many_short_rows_stays_linear():
    # Padding every row to the wide column would write rows x width characters (gigabytes
    # here); past the render's limit the rows are drawn unpadded.
    source = "| " + "w" * 200_000 + " |\n" + "| a |\n" * 20_000
    text = tovel.to_ansi(source)
    assert len(text) < 5 * len(source)
    assert "\x1b[2m│\x1b[0m a \x1b[2m│\x1b[0m\n" in text
    # A small table is padded as usual.
    assert "│\x1b[0m b    \x1b[2m│" in tovel.to_ansi("| aaaa |\n| b |\n")
