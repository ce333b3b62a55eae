"""The engine's CommonMark parser against the reference reader, event for event.

Every case compares `tovel._markdown_events` with the reference reader's events (kinds,
payloads and byte ranges, text unmerged) and `tovel._markdown_html` with its HTML, under each
option set the importers and carriers use. The hand-written cases take the rules of the
CommonMark syntax section by section, then the extensions; the seeded random documents mix
every construct densely. Counts are modest by default; TOVEL_TEST_SCALE=N runs N times as
many random documents. Documents that hit a known fault of the reference reader (listed in
`md_reference.reference_fault` and in the parser's header) are left out of the random runs;
test_commonmark.py pins the engine's reading there.
"""
import os

import pytest

import md_generate
import md_reference
import tovel

TABLES, FOOTNOTES, STRIKE, TASKS = 1 << 1, 1 << 2, 1 << 3, 1 << 4
SMART, HEADING_ATTRS, YAML, PLUSES = 1 << 5, 1 << 6, 1 << 7, 1 << 8
MATH, DEFLISTS, SUPER, SUB, WIKI = 1 << 10, 1 << 12, 1 << 13, 1 << 14, 1 << 15

# The option sets of the callers: plain CommonMark; the Markdown import and the assessment
# (with and without metadata blocks); carrier lifting and the block map (math added); the
# inline-carrier scan (every extension).
OPTION_SETS = {
    "none": 0,
    "import": TABLES | FOOTNOTES | STRIKE | TASKS | YAML,
    "import-no-metadata": TABLES | FOOTNOTES | STRIKE | TASKS,
    "carriers": TABLES | FOOTNOTES | STRIKE | TASKS | MATH,
    "all": (TABLES | FOOTNOTES | STRIKE | TASKS | SMART | HEADING_ATTRS | YAML | PLUSES | MATH
            | DEFLISTS | SUPER | SUB | WIKI),
}


def _scale():
    value = os.environ.get("TOVEL_TEST_SCALE", "1")
    if not value.isdigit() or int(value) < 1:
        raise ValueError(f'TOVEL_TEST_SCALE must be a positive integer, not "{value}"')
    return int(value)


def _callback(start, end, link_type, reference):
    # Answers every other reference, so both the answered and the unanswered road run.
    return (f"/found/{reference}", "T") if (start + end) % 2 == 0 else None


def _reference_html(text, options):
    return md_reference.pyromark.html(text, options=options)


def _check(text, options, callback=None):
    mine = tovel._markdown_events(text, options=options, broken_link_callback=callback)
    ref = md_reference.reference_events(text, options, callback)
    if mine != ref:
        for index, (a, b) in enumerate(zip(mine + [None] * len(ref), ref + [None] * len(mine))):
            if a != b:
                pytest.fail(f"events differ for {text!r} (options {options}) at event {index}:\n"
                            f"  engine:    {mine[max(0, index - 1):index + 3]}\n"
                            f"  reference: {ref[max(0, index - 1):index + 3]}")
    if callback is None:
        assert tovel._markdown_html(text, options=options) == _reference_html(text, options), text


# One case per rule, section by section.
CASES = {
    "tabs": ["\tfoo\tbaz\t\tbim\n", "  - foo\n\n\tbar\n", ">\t\tfoo\n", "- foo\n\n\t\tbar\n",
             "*\t*\t*\t\n", "#\tFoo\n", ">\t-\n> \t1. a\n", "- a\n \t- b\n  \t* c\n"],
    "backslash escapes": ["\\*not emphasized*\n\\`not code`\n1\\. not a list\n",
                          "\\\\*emphasis*\n", "foo\\\nbar\n", "`` \\[\\` ``\n", "a\\qb \\\n",
                          "\\```a``\n", "a<\\#\n"],
    "entities": ["&nbsp; &amp; &copy; &AElig; &Dcaron;\n", "&#35; &#1234; &#992; &#0;\n",
                 "&#X22; &#XD06; &#xcab;\n", "&nbsp &x; &#; &#x; &ThisIsNotDefined;\n",
                 "[foo](/f&ouml;&ouml; \"f&ouml;&ouml;\")\n", "`f&ouml;&ouml;`\n"],
    "thematic breaks": ["***\n---\n___\n", "+++\n", "--\n**\n", " ***\n   ***\n", "    ***\n",
                        "_ _ _ _ a\n", "Foo\n***\nbar\n", "* Foo\n* * *\n* Bar\n"],
    "atx headings": ["# foo\n## foo\n###### foo\n", "####### foo\n", "#5 bolt\n",
                     "# foo *bar* \\*baz\\*\n", "### foo ###     \n", "# foo#\n",
                     "## h2\t#\n", "# *a* #\n", "# a&amp; #\n", "# <a> ##\n", "# foo\t\n",
                     "## \n#\n### ###\n",
                     "# a]\t\n# *a*\t\n# `a`\t \n# a&amp;\t\n# a<b>\t\n# [a](b)\t\n# *a*\t #\n",
                     "# ***a***\t\n# $x$\t\n# ~~a~~\t\n# a {#x}\t\n# a {.c} \t\n"],
    "setext headings": ["Foo *bar*\n=========\n", "Foo *bar\nbaz*\n====\n", "Foo\n= =\n",
                        "Foo  \n-----\n", "> Foo\n---\n", "- Foo\n---\n", "\n====\n",
                        "Foo\nbar\n---\nbaz\n", "[foo]: /url\n===\n[foo]\n"],
    "indented code": ["    a simple\n      indented code block\n", "    chunk1\n\n    chunk2\n  \n \n \n    chunk3\n",
                      "Foo\n    bar\n", "    foo\nbar\n", "\n    \n    foo\n    \n\n",
                      "    foo  \n", "    a\r\n    b\r\n"],
    "fenced code": ["```\n<\n >\n```\n", "``\nfoo\n``\n", "````\naaa\n```\n``````\n",
                    "```\n", "`````\n\n```\naaa\n", "> ```\n> aaa\n\nbbb\n", " ```\n aaa\naaa\n```\n",
                    "```\naaa\n  ```\n", "``` ```\naaa\n", "```ruby startline=3 $%@#$\n```\n",
                    "~~~ aa ``` ~~~\nfoo\n~~~\n", "```\na\n  ", "```\r\na\r\n\r\nb\r\n```\r\n", " ```\n\t", "   ```\n  \t", "> ```\n> \t", "-  ```\n    \t", ">    ```\n>\t\t", "~~~b\ta c\n~~~\n"],
    "html blocks": ["<table><tr><td>\n<pre>\n**Hello**,\n\n_world_.\n</pre>\n</td></tr></table>\n",
                    # A blank line ends the block past a tab its containers used in part.
                    "* <n>\n\t \n* <n>\n\t\n> <n>\n>\t \n1. <div>\n \t \nb\n",
                    " <div>\n  *hello*\n         <foo><a>\n", "</div>\n*foo*\n",
                    "<DIV CLASS=\"foo\">\n\n*Markdown*\n\n</DIV>\n", "<a href=\"foo\">\n*bar*\n</a>\n",
                    "<del>*foo*</del>\n", "<pre language=\"haskell\"><code>\nimport Text\n</code></pre>\nokay\n",
                    "<style\n  type=\"text/css\">\nh1 {color:red;}\n</style>\nokay\n",
                    "<!-- Foo\n\nbar\n   baz -->\nokay\n", "<?php\n\n  echo '>';\n\n?>\nokay\n",
                    "<!DOCTYPE html>\n", "<![CDATA[\nfunction\n]]>\nokay\n", "Foo\n<div>\nbar\n</div>\n",
                    "  <div>\r\n  a\r\n\r\nq\n", "- <div>\n- foo\n", "<div>\n\tx\n  \n",
                    "> <div>\n>  \n> > <div>\n> >  \t\n", "* <!--\n\t-", "> <div>\n>\tx"],
    "link reference definitions": ["[foo]: /url \"title\"\n\n[foo]\n",
                                   "   [foo]: \n      /url  \n           'the title'  \n\n[foo]\n",
                                   "[foo]: /url 'title\n\nwith blank line'\n\n[foo]\n",
                                   "[foo]:\n/url\n\n[foo]\n", "[foo]:\n\n[foo]\n", "[foo]: <>\n\n[foo]\n",
                                   "[foo]: <bar>(baz)\n\n[foo]\n", "[FOO]: /url\n\n[Foo]\n",
                                   "[ΑΓΩ]: /φου\n\n[αγω]\n", "[foo]: /url \"title\" ok\n",
                                   "# [Foo]\n[foo]: /url\n> bar\n", "[foo]: /url\nbar\n===\n[foo]\n",
                                   "[foo]: /foo-url \"foo\"\n[bar]: /bar-url\n  \"bar\"\n\n[foo],\n[bar]\n",
                                   "- a\n\n[x]: /u\n[y]: /v\n# h\n", "- a\n\n[x]: /u\nz\n",
                                   "- a\n\n[x]:/u\n===\n", "- a\n\n[x]:/u\n[y]:/v\n  |-|\n", "[a]:l\n-\nb\n", "> [a]:l\n> -\n> - c\n",
                                   "- [a]:\n=\n\n[a]\n", "> [a]: x \"t\n==\n\"\n\n[a]\n",
                                   "> [a]:\n  ===  \n> [b]:\n\t=\n", ">-\n>[a]:/\n>[b]:/\n", "1. -\n   [a]:>\n"],
    "paragraphs": ["aaa\n\nbbb\n", "  aaa\n bbb\n", "aaa\n             bbb\n                                       ccc\n",
                   "aaa     \nbbb     \n", "a \nb\r\nc\\\r\nd  \r\ne\n", "a\t\nb \t\nc\n"],
    "block quotes": ["> # Foo\n> bar\n> baz\n", "># Foo\n>bar\n> baz\n", "> # Foo\n> bar\nbaz\n",
                     "> foo\n---\n", "> - foo\n- bar\n", ">     foo\n    bar\n", ">\n", ">\n>  \n> \n",
                     "> foo\n\n> bar\n", "> bar\nbaz\n> foo\n", "> > > foo\nbar\n", ">     code\n\n>    not code\n",
                     "> - a\n> # b\n", "> - a\n>\n", ">-\n>\n-\n", "> > *\n> >\n>\nx\n", "> *\n>\n\nx\n"],
    "list items": ["1.  A paragraph\n    with two lines.\n\n        indented code\n\n    > A block quote.\n",
                   "- one\n\n two\n", "- one\n\n  two\n", " -    one\n\n     two\n", "   > > 1.  one\n>>\n>>     two\n",
                   "-one\n\n2.two\n", "- foo\n\n\n  bar\n", "123456789. ok\n", "1234567890. not ok\n",
                   "0. ok\n", "-1. not ok\n", "- foo\n\n      bar\n", "-    foo\n\n  bar\n", "-\n  foo\n-\n  ```\n  bar\n  ```\n",
                   "-   \n  foo\n", "-\n\n  foo\n", "- foo\n-\n- bar\n", "*\n", "foo\n*\n\nfoo\n1.\n",
                   "10) foo\n   - bar\n", "- # Foo\n- Bar\n  ---\n  baz\n", "- a\n  |x|\n"],
    "lists": [# A blank line before indented code in an inner item leaves the outer list tight.
              "* * x\n\n        a\n  _\n", "- - a\n\n        b\n  c\n- d\n",
              "- foo\n- bar\n+ baz\n", "1. foo\n2. bar\n3) baz\n", "Foo\n- bar\n- baz\n",
              "The number of windows in my house is\n14.  The number of doors is 6.\n",
              "- foo\n\n- bar\n\n\n- baz\n", "- a\n - b\n  - c\n   - d\n    - e\n", "1. a\n\n  2. b\n\n    3. c\n",
              "- a\n- b\n\n- c\n", "* a\n*\n\n* c\n", "- a\n- b\n\n  [ref]: /url\n- d\n", "- a\n  > b\n  ```\n  c\n  ```\n- d\n",
              "* a\n  > b\n  >\n* c\n", "- a\n  - b\n\n    c\n- d\n", "  - a\n\n\n  - b\n\n\nz\n", "- a\n\n",
              "> - a\n>\n>  * c\n", "- > - a\n  > 1) c\n", "> - a\n>   * b\n>   - c\n",
              "* -\n\n- b\n", "* * -\n\n\n  b\n", "> * -\n>\nb\n", "* -\n\n  b\n",
              # A blank line inside an inner item, then a rule, heading or fence there: the
              # outer list stays tight.
              "- - z\n\n    ***\n  a\n- b\n", "- 1) z\n\n     # h\n  a\n", "- - z\n\n    ```\n    ```\n  a\n"],
    "code spans": ["`foo`\n", "`` foo ` bar ``\n", "` `` `\n", "`  ``  `\n", "` a`\n", "`\nfoo\nbar  \nbaz\n`\n",
                   "`foo   bar \nbaz`\n", "`foo\\`bar`\n", "*foo`*`\n", "`<a href=\"`\">`\n", "```foo``\n",
                   "`foo\n", "`foo``bar``\n", "> `a\n> b` <a\n> href=x>\n", "`a\r\nb`\n",
                   "- `\n `\n- - `\n   `\n", "1. `\n  `\n", "[^a]: `\n `\n[^b]:$$\n $$\n",
                   "- `\n a`\n- `a\n b`\n- `\n a\n `\n", "- $$\n a$$ $x\n a$\n"],
    "emphasis": ["*foo bar*\n", "a * foo bar*\n", "a*\"foo\"*\n", "* a *\n", "foo*bar*\n", "5*6*78\n",
                 "_foo bar_\n", "_ foo bar_\n", "a_\"foo\"_\n", "foo_bar_\n", "пристаням_стремятся_\n",
                 "aa_\"bb\"_cc\n", "foo-_(bar)_\n", "_foo*\n", "*foo bar *\n", "*(*foo)\n", "*(*foo*)*\n",
                 "_foo_bar\n", "_foo_bar_baz_\n", "**foo bar**\n", "** foo bar**\n", "a**\"foo\"**\n",
                 "foo**bar**\n", "__foo bar__\n", "__\nfoo bar__\n", "foo__bar__\n", "**foo\nbar**\n",
                 "*foo**bar**baz*\n", "***foo** bar*\n", "foo***bar***baz\n", "foo******bar*********baz\n",
                 "*foo [bar](/url)*\n", "** is not an empty emphasis\n", "**foo*\n", "*foo**\n",
                 "***foo***\n", "_____foo_____\n", "*foo _bar* baz_\n", "**a<http://foo.bar/?q=**>\n",
                 "a*b c_d e**f\n", "_ a_ *b*c d*e* _f_g h_i_\n"],
    "links": ["[link](/uri \"title\")\n", "[link]()\n", "[link](<>)\n", "[link](/my uri)\n",
              "[link](<foo\nbar>)\n", "[a](<b)c>)\n", "[link](\\(foo\\))\n", "[link](foo(and(bar)))\n",
              "[link](foo\\(and\\(bar\\))\n", "[link](<foo(and(bar)>)\n", "[link](#fragment)\n",
              "[link](/url \"title \\\"&quot;\")\n", "[link](/url \"title\")\n", "[link](   /uri\n  \"title\"  )\n",
              "[link [foo [bar]]](/uri)\n", "[link] bar](/uri)\n", "[link \\[bar](/uri)\n",
              "[![moon](moon.jpg)](/uri)\n", "[foo [bar](/uri)](/uri)\n", "*[foo*](/uri)\n",
              "[foo`](/uri)`\n", "[foo<http://example.com/?search=](uri)>\n",
              "[foo][bar]\n\n[bar]: /url \"title\"\n", "[foo *bar [baz][ref]*][ref]\n\n[ref]: /uri\n",
              "[foo][BaR]\n\n[bar]: /url\n", "[foo] [bar]\n\n[bar]: /url\n", "[foo][bar][baz]\n\n[baz]: /url\n",
              "[foo][]\n\n[foo]: /url\n", "[foo]\n\n[foo]: /url\n", "[foo]bar\n\n[foo]: /url\n",
              "[x][] [X][x] [x]x[x](/v) ![x]\n\n[x]: /u\n", "[c][d] [e][] [f]\n", "[a [b] c]\n",
              "[a\n  b] [\n c]\n"],
    "images": ["![foo](/url \"title\")\n", "![foo *bar*](train.jpg \"train & tracks\")\n",
               "![foo ![bar](/url)](/url2)\n", "![foo [bar](/url)](/url2)\n", "![foo][bar]\n\n[bar]: /url\n",
               "![](/url)\n", "![a *b* `c` ![d](e) <i>](f \"g\")\n", "![[]()]()[]() ![[a](b)](c) [d](e) ![[a](b)](c)[d]\n\n[d]: /u\n"],
    "autolinks": ["<http://foo.bar.baz>\n", "<MAILTO:FOO@BAR.BAZ>\n", "<a+b+c:d>\n", "<localhost:5001/foo>\n",
                  "<http://foo.bar/baz bim>\n", "<foo@bar.example.com>\n", "<foo+special@Bar.baz-bar0.com>\n",
                  "<foo\\+@bar.example.com>\n", "<>\n", "< http://foo.bar >\n", "<m:abc>\n", "http://example.com\n"],
    "raw html": ["<a><bab><c2c>\n", "<a/><b2/>\n", "<a  /><b2\ndata=\"foo\" >\n", "<33> <__>\n",
                 "<a h*#ref=\"hi\">\n", "</a></foo >\n", "foo <!-- this is a --\ncomment - with hyphens -->\n",
                 "foo <!--> foo -->\n", "foo <?php echo $a; ?>\n", "foo <!ELEMENT br EMPTY>\n",
                 "foo <![CDATA[>&<]]>\n", "<a href=\"\\\"\">\n", "x <?a\nb?>\n", "a < b <c d\n"],
    "hard line breaks": ["foo  \nbaz\n", "foo\\\nbaz\n", "foo       \nbaz\n", "foo  \n     bar\n",
                         "*foo  \nbar*\n", "`code  \nspan`\n", "foo\\\n", "foo  \n", "### foo\\\n"],
    "text": ["hello $.;'there\n", "Foo χρῆν\n", "Multiple     spaces\n", "a ! b !c ![d\n", "a ] b [c\n"],
    # Extensions.
    "tables": ["| a | b |\n|:-|-:|\n| c\\|d | e |\n", "p\n| a | b |\n| - | - |\n| c |\n\n| x |\n|---|\nq\n> y\n",
               "a|b\n-|-|-\n", "|a|\n|-|\n|b|\n\n> c\n", "- a\n  |x|\n  |-|\n  |y|\nz\n", "|a|\n|-|\n  # h\n",
               " | a\n | -\n\n| `b|c` | d\n", "a | b\n- | -\n|\nx\n", "p\na | b\n- | -\n", "|x|\n|-|\n|y\\\\|\n",
               "| a |\n|---|\n    |b|\n", "p\n\t| a |\n|:--|\n", "|a|b|\n|-|-|\n\t1. x\n    -\n", "a | b\n- | -\n    [^1]:x\n", "p\n  \t| a |\n|:--|\n", "a | b\n- | -\nc\n       <textarea>\nx\n", "|x|\n|-|\n|_ a|\n|a _|\n|__|\n| __ |\nq|__\n__|q\n", "a|b\n-|-\n+++\n1\n+++\n",
               "[a]:\n|a\n-|\n\n[a]\n", "> [a]:\n> |a\n> -|\n", "[a]:\n|a\n|b\n-|\n", "[a]:\n|a|b\n-|\n", "-\n[a]:a\n|||\n-|-\n",
               "|]\n-\t|\n", "|a\n|-| \t\n", "a|b\n-|\t-\n", "a||\n-|-\n    |\n    x\n",
               "a|b\n-|-\nt<\\|\nt<\\|x|<\\|\nt< \\|<a\\|\n",
               # A run filling a cell opens after white space at the cell's start too.
               "a|b\n-|-\n| **|\nx| **|\n|  *|\n| x | __|\n|  ** |\n|x **|\n"],
    "footnotes": [# A backslash in a label escapes the byte after it.
                  "[^a\\b]: c\n\nx[^a\\b] [^a\\]b] [^\\\\]\n\n[^a\\]b]: d\n[^\\\\]: e\n[^\\x]:\n", "[^a\\[b]: c\n\n[^a\\[b]\n",
                  "x[^n]\n\n[^n]: note\n", "[^a]: x\n    y\nlazy\n\n    z\n\nw [^a] [^b]\n",
                  "[^b]\n\n[^a]: x\n[^b]: y\n", "[^1]: [^1]: note\n", "}\n[^n]: x\n", "- > [^n]:\n  a\n",
                  "[a][^1]\n\n[a]: /u\n[^1]: n\n",
                  "[^n]: + \tcode\nlazy\n", "[^n]:   - \tcode\n[^m]: > \tc\n", "[^ y]: a\n\n[^x  Y]: b\n\n[^y] [^x\ty] [^\ty]\n", "[^ ]: a\n", "[^n]:- [^1]:\n", "[^n]:>[^1]: a\n", "[^a]:\n    - x\n    [^b]: y\n", "[^n]:*\n\nb\n", "[[^n]]()\n\n[^n]: x\n", "![[^n]]()\n\n[^n]: x\n",
                  "- [^a]:*\n\n  a\n", "- [^a]:* x\n\n- a\n",
                  "[^\n] [^ ] [^a][] ![^a] ![^b][] *![^b]*\n\n[^b]: x\n[^ ]: /u\n",
                  "[^a\nb] [^\na]\n\n[^a b]: x\n", "- >- [^a]:\n  a\n"],
    "strikethrough": ["~a~ ~~b~~ ~~~c~~~\n", "H~2~O a~~b~~c\n", "foo~~_d_~~ x\n", "a~~.b~~ ~~.a.~~b\n",
                      "~f~~f~\n", "~~a~\n",
                      "~a\\~~b ~~c \\~~~d ~e!\\~~.\n", "x\\~~a~ ~a\\\\~~b\n",
                      "~f~~ ~~g~~ b~f~\n", "~~a\nx ~a~~f~\n", "~b c~~a~~b~\n"],
    "task lists": ["- [ ] x\n- [x]\n- [X]\ty\n\n  z\n", "1. [ ] a\n\n   b\n", "- [x] \n", "- [x]\nfoo\n",
                   "- [ ] ***\n", "- [x] a\n  ==\n", "* [X]\t[^n]:\n    b\n", "- [x]", "- [ ] <a\n  b>\n- [ ] `a\n    b`\n* [X]\t$$\n\t b$$\n"],
    "metadata": ["+ ---\n\tk: v\n---\n", "2) ---\n\tk\n---\n", "---\na: b\n---\n# t\n", "+++\nx\n+++\n", "---\n\n---\n", "a\n\n---\nb: c\n---\n",
                 "---\nx\n---  \n", "- > ---\ntitle: x\n---\n", "> >---\n> >\n\n\n---\n",
                 ">---\n>a\n\nb\n\n---\n", "---\n...\t\n---\n", "---\na\n---\t\nb\n"],
    "math": ["$a$ $$b$$ a$b$c $ x $ $x $y$\n", "$$\nd\n$$ \\$x$ $`a`$\n", "$a{$}b$ $a{b$ ${{a}$\n",
             "$$a$b$$ $$$a$$$ $$$$\n", "*$a*$ [$](a)$\n", "![$x$]() ![$$y$$]() ![a&$<$]()\n"],
    "superscript and subscript": ["^a^ x^2^ ^^a^^ ^a^^b^\n", "~a~ H~2~O ~a b~ ~~s~~\n", "$^$$ [^~~~\n", "^^^a^^^ ^^^^a^^^^ ^^^# a^^^ ^^^^^a^ ^^a^\n", "~~a^~~ ^a~^ ~^~ ^~a^\n",
                                  "^*~\\a*^ ^a *a~* b^ ^**a~**^\n"],
    "smart punctuation": ["\"a\" 'b' don't 5'6\" '90s\n", "a--b a---b a----b a-----b a...b ....\n",
                          "\"a \"b\"\" \"a \"b\" c\" 'a 'b' c'\n", "[c]\"q\" [x]'s a\"\n",
                          "*'*' _'_' *\"*\" '*a'* *a 'b* c' 'a \"b' c\" 'a [b' c](u)\n"],
    "heading attributes": [# A task marker before a setext heading left empty reaches the heading.
                           "- [ ] {}\n  =\n- [ ]  {#a}\n  =\n- [x] # {}\n",
                           # A soft break before a lazy line left empty covers what the item took.
                           "* a\n {}\n  =\n- a\n  {}\n  =\n> a\n {}\n> =\n",
                           "# a {#x .c .d k=v k2 =v2}\n", "# a {#x} #\n", "a {#x}\nb {.c}\n---\n",
                           "# a {k=\"v w\"} \n", "# a \\{#x}\n", "# a {j} {#x y}\n", "# q {>}\n# q {a<b}\n# q {a\\b}\n{>}\n=\n",
                           "# a _{}\n# a *{.c}\na _{.c}\n---\n",
                           "y\\{}\n=\n\nz\\\\\\{#a}\n-\n"],
    "definition lists": [# A blank line after the paragraph that ends an empty definition's list.
                         "* a\n  :\n  _\n\n", "* a\n  :\n  _\n\n* c\n", "* a\n  :\n  b\n  :\n  _\n  \n",
                         "Term\n: def\n", "Term\n:   def\n\n: more\n", "T\n: a\n: b\nT2\n: c\n",
                         "T\n: a\n\nT2\n: b\n", "T\n\n\n: d\n", "- T\n  : d\n", "T\n:     code\n",
                         "T\n: -  ---\n| a |\n|---|\n", "T\n: ---\np\n| a |\n|---|\n",
                         "- [ ] T\n  : d\n- [x] U\n\n  : e\n", "m\n:\n[a]:/\n\nq\n", "b\n:<!X\n[c]:t\n", "* a\n\t:\n> a\n>\t:\n", "c\n:*\n\nb\n", "y\n:\n\n", "- y\n  :\n \n",
                         "T\n: d\n\n[a]: /u\n[b]: /v\n\nx\n", "T\n: d\n\n[a]: /u\nb|c\n-|-\n",
                         "T\n: d\n\n[a]: /u\n[b]: /v\n|a\n-|\n", "a\n:*\n\n a\n", "a\n: * b\n  * c\n\n  d\n",
                         "> a\n>\n> : b\n\n> c\n>\n> : d\n>\n> : e\n",
                         "[a]:\n:\n\n[a]\n", "[a]:\n: b\n", "[a]:\n:\n:\n", "> [a]:\n> :\n't'\n",
                         "- a\n  :b\n\n- c\n", "- a\n  : b\n\n  c\n- d\n", "- a\n  : b\n\n  > c\n- d\n",
                         "a\n:\n:?\n", "1.\n[a]:l\n:\n",
                         # Paragraphs of link reference definitions alone between a term and
                         # its ":" line stand there as blank lines would.
                         "T\n\n[a]: /u\n\n: d\n", "T\n\n[a]: /u\n: d\n", "T\n: a\n\n[b]: /v\n\n: d\n",
                         "- T\n\n  [a]: /u\n\n  : d\n- e\n", "> T\n>\n> [a]: /u\n>\n> : d\n",
                         "A\n: a\n\nT\n\n[a]: /u\n[b]: /v\n\n: d\n", "- A\n  : a\n\n  T\n\n  [a]: /u\n  x\n- e\n",
                         "A\n: a\n\nT\n\n   [a]: /u\n\n: d\n",
                         # A blank line before the ":" keeps an item tight, whatever follows it.
                         "* a\n\n  :<div>\n* c", "* a\n\n  : ```\n* c\n", "* a\n\n  : b\n* c\n",
                         # An item's line that ends a definition list: the list reaches its marker.
                         "- a\n  : b\n\n  - c\n- d", "> a\n> : b\n>\n>  - c\n", "- a\n  : b\n   1. c\n- d\n",
                         # White space alone after ":" is its padding.
                         "m\n:  \n  x\n", "m\n:   \n    x\n", "m\n:    \n    x\n", "m\n:\t\n  x\n",
                         "m\n:     \n  x\n", "- m\n  :  \n    x\n",
                         # A blank line that ends a definition's list still comes before the next.
                         "a\n: d\n  - c\n\n: e\n", "a\n: d\n  > c\n\n: e\n", "a\n: d\n  - c\n\n  - f\n: e\n",
                         # A ":" that ends its line: its content starts one column after it.
                         "`\n:\n -", "a\n:\n - b\n - c\n", "a\n:\n b\n c\n\n d\n", "a\n :\n  > b\n",
                         "a\n:\n     b\n", "- a\n  :\n   - b\n", "> a\n> :\n>  # b\n"],
    "wiki links": ["[[a]] [[a|*b*]] ![[c|d]]\n", "[[a]b]] [[]] [[|b]] [[a|]]\n",
                   "[x [[a]] y](u) [[a|b [c](d)]]\n", "[[a\nb]] *[[a*]]\n", "# [[x]]\t\n# [[x|y]] \t\n# [[x]]b\t\n",
                   "# [[x]]\t #\n# [[x]] \t  #\n# [[x]]\t \t #\n# [[x]] #\n",
                   # White space after a reference link or image ending a heading is trimmed.
                   "# [c][d]\t\n# [d][]\t\n# ![c][d]  \t \n# [c][d]\t #\n# [c](u)\t\n\n[d]: u\n",
                   "[[]]] [[|b]]] [[)[]] [[a][]] [[[]]]\n", "![x[[a]]](u) ![x [[a|b]] y](u)\n",
                   # The first "]" after a wiki link closes its outer bracket, as text.
                   "![![x[[a]]](v)](u)", "![x[[a]]]](v) ![x[[a]] [[b]]]]](v)\n",
                   "[![x[[a]]](v)](u) ![x[[a]] [y] z](v) [x[[a]]]](v)\n",
                   "![x[[a]]][v]](w) [[a]] [b]]\n\n[v]: /q\n",
                   # A wiki image may hold links, wiki links and wiki images; a wiki link none.
                   "![[a[v](u)]] [[a[v](u)]] ![[a[v](u)|b]] ![[a|b[v](u)c]]\n",
                   "![[a[*b*](c)]] *d* ![[a[*b*](c)|d]] *e* ![[a|*b [c](d)*]]\n",
                   "![[a[[b]]c]] ![[a[[b|d *e*]]c|f]] ![[a|x![[b|c]]y]] [[a[[b]]c]]\n",
                   "![[x![[y![[z|w]]]]]] ![[![[![[a|b]]|c]]|d]] ![[a](u)]] ![[[v](u)]]\n",
                   # A footnote reference leaves a wiki link whole.
                   "[[a[^n]b]] [[a[^n]b|c]] ![[a|b[^n]c]] ![[a[^n]]]\n\n[^n]: x\n",
                   # A "[[" whose bracket a "]" closed as text still starts a wiki link.
                   "[[]v]n]] [[a]b]c]d]] x[[a]b]c]]] [[a]v](]] ![[a]b]c]]\n",
                   "[x [[a]b] y]]](u) [[a]b] [[c]] d]] [[a]b](u) c]] *[[a]b]c*]]\n",
                   "[y [[a]b] z](u) ]] [[a]b] [x](u) ]] [[a|b]c]d]] [[a]b]*c*]]\n",
                   # ...the nearest first: one closed as text around another goes below it.
                   "[[![[]w]w]x]|]]]] [[a [[b]c]d]|]]]] [[![[]w]]|]]]] x [[[[a]b]c]]]]\n",
                   # A wiki image leaves the link openers before it inactive.
                   "[![[b]] x] y](u) [![[b]][]]][v] ![x ![[b]] y] z](u)\n\n[v]: /q\n",
                   # An escape right after the "|" keeps its backslash.
                   "[[a|\\*b]] [[]|\\]]] ![[a|\\[b]] [[a|x\\*b]]\n",
                   # ...and one right after the brackets is left out of the target.
                   "[[\\_]] [[\\_|b]] ![[\\_]] [[a\\_b]] [[\\a]] [[\\_\\_]]\n",
                   # A "]]" whose wiki link would hold a link closes nothing; the next one
                   # looks past that bracket.
                   "![[[[a]]]]] [[[[a]]]]] ![[[[a]]] b]]\n",
                   # Pieces that the "|" cuts.
                   "![[a`b|c`d]] ![[a<b title=\"|\">c]] ![[a$b|c$d]] [[a`b|c`d]]\n"],
    # Lines of a code block or paragraph in the document itself, which the block pass takes
    # without its general line work, beside the lines that look like them but must not be.
    "plain lines": ["```\n\tcode\n  \tx\n    ```\n   ``\n   ```x\n```\n",
                    " ```\n a\n  b\nc\n   \n\n```", "```\nx\n   ", "~~~\n```\n~~~~\n",
                    "- a\n\n```\nb\n\n```\n", "- a\n\nb\nc\n", "a\nb\n    c\n  d\n\te\nf",
                    "a\nb\n- c\n1. d\n", "a\n\u00e9\n\x0bb\n", "[f]: /u\nb\nc\n\n[f]\n",
                    "a\n:b\n", "x\n|a|\n|-|\n", "a\r\nb\r\n\r\n```\r\nc\r\n```\r\n"],
    # Text escaped for HTML around the sixteen-byte steps and the slices of the writer.
    "escaped text": ["&<>&<>&<>&<>&<>&<>\n", "a" * 15 + "<\n", "<" + "a" * 16 + "&\n",
                     "`" + "a&" * 9 + "`\n", "```\n" + ("x" * 4094 + "<>&\n") * 2 + "```\n",
                     "```\n" + "&" * 5000 + "\n```\n", "a&b\n", "&\n", "<\n"],
    # Pages of every character width, wide characters around sixteen-byte steps.
    "character widths": ["\u00e9" * 17 + "\n", "a" * 15 + "\u2192" + "b" * 20 + "\n",
                         "\U0001F600" * 3 + "a" * 16 + "\u00ff\n", "\u00ff\u0100 x\n",
                         "&#x10FFFF; &#xFFFF; &#xD800; &#0; &#xFF;\n", "a" * 31 + "\u00e9\n"],
}

# Inputs that once unbalanced the events or read freed memory (fuzz/commonmark-seeds holds them
# with their option bits for the sanitized replay).
FOUND_BY_FUZZING = ["![[>|]a]]", "a\n:\n=\n=", "[[*|~]]", "|\n|-\n", "- a\n  - b\n\n... |\n|:--|\n| 1 |"]



@pytest.mark.parametrize("section", sorted(CASES))
@pytest.mark.parametrize("option_set", sorted(OPTION_SETS))
def test_rules(section, option_set):
    for text in CASES[section]:
        _check(text, OPTION_SETS[option_set])


@pytest.mark.parametrize("option_set", sorted(OPTION_SETS))
def test_inputs_found_by_fuzzing(option_set):
    for text in FOUND_BY_FUZZING:
        _check(text, OPTION_SETS[option_set])


@pytest.mark.parametrize("option_set", ["none", "import", "all"])
def test_rules_with_callback(option_set):
    for texts in CASES.values():
        for text in texts:
            _check(text, OPTION_SETS[option_set], _callback)


@pytest.mark.parametrize("option_set", sorted(OPTION_SETS))
def test_random_documents(option_set):
    """Seeded random documents (a new seed per option set); known reference faults skipped."""
    options = OPTION_SETS[option_set]
    seed = sorted(OPTION_SETS).index(option_set) + 1000
    compared = 0
    for text in md_generate.documents(seed, 150 * _scale()):
        callback = _callback if compared % 2 else None
        mine = tovel._markdown_events(text, options=options, broken_link_callback=callback)
        ref = md_reference.reference_events(text, options, callback)
        if mine != ref and md_reference.reference_fault(text, ref):
            continue
        _check(text, options, callback)
        compared += 1
    assert compared > 100 * _scale()


# Long leaves: the parser hands a paragraph's inline events (and a table's rows) out a few
# hundred at a time, so these put every kind of inline piece (and a long unmatched run, which
# stops part way) across those steps, in a paragraph, a loose item, a setext heading, a
# definition title and a long table.
def _long_inlines(seed):
    import random
    rng = random.Random(seed)
    pieces = ["*a*", "**b**", "_c_", "~~d~~", "`e`", "[f](/g)", "![h](i)", "[j]", "<k@l.m>",
              "<http://n>", "&amp;", "\\*", "[^o]", "<b>", "'p'", "$q$", "^r^", "~s~",
              "[[t|u]]", "[", "]", "![", "*", "_", "a  \nb", "c\\\nd", "e\nf", "*" * 300,
              "_" * 301, "[" * 260, "x" * 40]
    return " ".join(rng.choice(pieces) for _ in range(500))


@pytest.mark.parametrize("option_set", ["none", "all"])
def test_long_leaves(option_set):
    for seed in range(2):
        body = _long_inlines(seed)
        words = body.replace("\n", " ").replace("|", "").split(" ")
        table = "| a | b |\n|---|:-:|\n" + "".join(
            f"| {words[i]} | {words[i + 1]} \\| c |\n" for i in range(0, 300, 2)) + "\nz\n"
        for text in (body + "\n\n[j]: /k\n[^o]: n\n", "- x\n\n  " + body + "\n",
                     body + "\n===\n", body + "\n: def\n", table):
            _check(text, OPTION_SETS[option_set])
            _check(text, OPTION_SETS[option_set], _callback)
