"""The engine's HTML parser against the reference implementation html5lib.

`tovel._html_tree` writes the parse in the html5lib test-suite line format; `reference_tree`
writes html5lib's parse in the same format. Every case is compared with scripting on and off.
The tables name the tokenizer state or insertion mode each case exercises; the random part
builds documents of tag soup from a fixed seed (TOVEL_TEST_SCALE multiplies their number).
Where html5lib still follows an older standard, the case has its standard tree in
STANDARD_TREES instead (src/html5/parser.h lists the same cases).
"""

from __future__ import annotations

import os
import random

import pytest

import tovel
from html5_reference import reference_tree, soup


def scale() -> int:
    value = os.environ.get("TOVEL_TEST_SCALE", "1")
    if not value.isdigit() or int(value) < 1:
        raise ValueError(f'TOVEL_TEST_SCALE must be a positive integer, not "{value}"')
    return int(value)


def assert_same_tree(text: str) -> None:
    for scripting in (True, False):
        ours = tovel._html_tree(text, scripting)
        expected = reference_tree(text, scripting)
        assert ours == expected, f"{text!r} with scripting={scripting}"


TOKENIZER_STATES = {
    "data": ["", "a&b<c", "a\0b", "x\fy\tz"],
    "RCDATA": ["<title>&amp;&lt;</ti</title >x", "<title>a</title\0>b", "<title></title/>x",
               "<textarea>&notit;</textarea x=1>y", "<title>a</TITLE>b", "<title>a</titlex>"],
    "RAWTEXT": ["<style></stylex></style>x", "<xmp><&amp;\0</xmp>", "<iframe></iframe", "<noembed>a"],
    "script data": [
        "<script>a<b</script>c", "<script><!--</script>x", "<script><!--<script></script>x</script>y",
        "<script><!-- -- --></script>", "<script><!--<script>--></script>", "<script>\0</script>",
        "<script><!--<script>a</script>-->b</script>c", "<script><!--<scripty></script>",
        "<script><!--<SCRIPT>a</Script>--></script>x", "<script><!--\0-<\0", "<script><!-",
        "<script></scrip", "<script><!--<script>a-b--<\0</script>", "<script><!--a-<!--b</script>",
    ],
    "PLAINTEXT": ["<plaintext><b>&amp;</plaintext>\0"],
    "tag open and name": ["<", "<>", "<1a>", "</>", "</1>", "</", "<a", "<A B=C>x", "<a\0b>",
                          "<a/b>", "<a / b = c>", "<div\tid=x\n\fclass=y>", "a<b", "</x y=1>z"],
    "attributes": [
        "<a b=c d='e' f=\"g\" h>", "<a b=\"c\"d>", "<a b=c=d>", "<a b c>", "<a =b>",
        "<a b\"c=d e'f <g>", "<a b=`c>", "<a b=\"\0\">", "<a b=c\0>", "<a b=1 b=2 B=3>",
        "<a b=1/>", "<a b/c>", "<a b=>", "<a b=\">", "<a b", "<a b='", "<a b=c",
        "<p " + " ".join(f"a{i}={i}" for i in range(20)) + " a3=dup a19=dup>",
    ],
    "self-closing": ["<br/>x", "<div/>x", "<a/ b>", "<img/ >", "<span/x>y"],
    "bogus comment": ["<!x>", "<?xml version?>", "</ x>", "<!>", "<?a\0>", "<!a", "</3"],
    "comments": ["<!--a-->", "<!---->", "<!-->", "<!--->", "<!-- --!>", "<!-- --!->", "<!-- -- -->",
                 "<!--a--!b-->", "<!--<!---->", "<!--<!-- -->", "<!-- <!- -->", "<!--\0-->",
                 "<!--a", "<!--a-", "<!--a--", "<!--a--!", "<!-", "<!--<!-", "<!--<!--",
                 "<!-- a --->", "<!-- a ---->", "<!--a<!b-->", "<!--a-<-->", "<!--a--->b-->"],
    "doctype": ["<!DOCTYPE html>", "<!doctype HTML>", "<!DOCTYPEhtml>", "<!DOCTYPE>",
                "<!DOCTYPE html PUBLIC>", "<!DOCTYPE html PUBLIC 'a'>", '<!DOCTYPE html PUBLIC "a" "b">',
                "<!DOCTYPE html PUBLIC'a''b'>", "<!DOCTYPE html SYSTEM>", '<!DOCTYPE html SYSTEM "b" x>',
                "<!DOCTYPE html x>", '<!DOCTYPE html PUBLIC "a>', "<!DOCTYPE html\0>", "<!DOCTYPE",
                '<!DOCTYPE html PUBLIC "a"', "<!DOCTYPE html SYSTEM 'a'", "<!DOCTYPE x PUBLIC",
                "<!DOCTYPE html SYSTEM\"b\">", '<!DOCTYPE html PUBLIC "a"x>', "<!DOCTYPE a b c>",
                '<!DOCTYPE html PUBLIC "a"\n"b">', "<!DOCTYPE html SYSTEM 'a\0'>"],
    "CDATA": ["<svg><![CDATA[x]]]></svg>", "<svg><![CDATA[]]]]></svg>", "<svg><![CDATA[a",
              "<![CDATA[x]]>", "<math><![CDATA[]]></math>", "<svg><![CDATA[a]b]]c]]>d</svg>",
              "<svg><![CDATA[\0]]></svg>", "<svg><![CDATA[a]", "<svg><![CDATA[a]]"],
    "character references": [
        "&amp;&AMP;&amp", "&notin;&notit;&not", "&#65;&#x41;&#X41;&#0;&#x110000;&#xD800;",
        "&#128;&#x9F;&#129;&#x8D;", "&#;&#x;&#xZ&#a", "&#65", "&unknown;&unknown", "&Aacute;&Aacute",
        "&CounterClockwiseContourIntegral;", "&#0000000065;", "&#x00000000000041;",
        "&#99999999999999999999;", "&&amp;", "&#13;", "&#x1F600;", "&nbsp", "&#xFFFE;&#x1FFFF;",
        "<a href='&amp;&amp=x&ampx&amp;x&notit;&notin&#65&#x;'>", "<a href=&lt;&lt=&lt1>",
        "<title>&amp=x&ampx</title>", "<textarea>&#x41;&notit</textarea>", "&ltx&gt;&lt",
        "&acE;&nGt;&NotEqualTilde;", "a & b &; &#", "<a b='&'>",
    ],
    "line breaks": ["a\r\nb\rc\n\rd", "<textarea>\r\nx</textarea>", "<pre>\r\n\r\nx</pre>",
                    "<a b='\r\n'>", "<!--\r\r\n-->", "a\rb&#13;"],
}

INSERTION_MODES = {
    "initial": [" \n", "<!-- c -->x", "<!DOCTYPE html><p><table>", "<p><table>",
                "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 3.2//EN'><p><table>",
                "<!DOCTYPE html SYSTEM 'http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd'><p><table>",
                "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'><p><table>",
                "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN' 'x'><p><table>",
                "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Frameset//EN'><p><table>",
                "<!DOCTYPE xhtml><p><table>", "<!DOCTYPE><p><table>", "<!DOCTYPE html PUBLIC 'HTML'><p><table>",
                "<!doctype html><!doctype html><p>"],
    "before html": ["<!--a--><html a=b>", "</head>x", "</x>y", "<html><html c=d>", " <html>",
                    "</br>", "\n<!--a-->\n<html>"],
    "before head": ["<html> <!--c--><head>", "<html></br>", "<html></p>x", "<html><!DOCTYPE x><head>",
                    "<html></x><head>"],
    "in head": ["<head><meta charset=x><link><base><basefont><bgsound><title>a&amp;b</title>"
                "<style>a<b</style><script>x</script></head>", "<head></head>x", "<head><head>",
                "<head></x>y", "<head> x", "<head><noframes><p></noframes>", "<head><!DOCTYPE x>",
                "<head><html a=b>", "<head></html>x", "<head></body>x", "<head><title>"],
    "in head noscript": ["<head><noscript><link><style>x</style><p>y", "<head><noscript></br>x",
                         "<head><noscript><noscript>", "<head><noscript> <!--c--></noscript>",
                         "<head><noscript><meta><basefont><bgsound><noframes>a</noframes>x",
                         "<head><noscript><!DOCTYPE x><html a=b></x>"],
    "after head": ["<head></head> <!--c--><meta>x", "<head></head><title>t</title>",
                   "<head></head><body a=1>", "<head></head></html>x", "<head></head><frameset>",
                   "<head></head><head><style>s</style>", "<head></head></x><!DOCTYPE y>"],
    "in body": [
        "<p>a<p>b", "<div><p>a</div>b", "<h1>a<h2>b", "<pre>\nx", "<listing>\n\nx", "<pre>x\n",
        "<form><form>x</form>y", "<form><div></form>x", "<li>a<li>b<div><li>c", "<li>a<address><li>",
        "<dd>a<dt>b<dd>c", "<dl><dd><div><dt>", "<plaintext></plaintext>&amp;", "<button><button>",
        "<a>1<a>2", "<b>1<i>2</b>3</i>4", "<nobr>a<nobr>b", "<applet><b>x</applet>y",
        "<marquee>a</marquee>", "<object><p>x</object>", "<br></br>", "<img><image><input type=hidden><input>",
        "<param><source><track><hr>", "<xmp><b>&amp;</xmp>", "<iframe><b></iframe>",
        "<noembed><b></noembed>", "<noscript><b>x</b></noscript>", "<select><option>a<optgroup>b</select>",
        "<ruby>a<ruby>b</ruby>", "<math><mi>x</mi></math><svg><circle/></svg>",
        "<caption><col><colgroup><frame><head><tbody><td><tfoot><th><thead><tr>x", "</p>",
        "</li></dd></dt>", "</h3>", "<body><body a=b c=d>", "<html><body><html x=y>", "</body>x",
        "</html>x", "<span></span></x></span>", "<p><b><div></p>x", "x<frameset>", "<div><frameset><frame>",
        "<p>x<div>y", "<h2>a</h3>b", "<p><h1>a</p>", "<button><p>x</button>y", "<em><p>a</em>b",
        "<a href=1><p>x<a href=2>y", "<b><b><b><b>x</p>y", "<font color=r><p>a</font>b</p>c",
        "<u>a<table><tr><td>b</u>c</table>d", "<i>x<svg><i>y</i></svg>", "<span>a<span>b</span>",
        "<div>a</span>b</div>", "<blockquote><p>a</blockquote>b", "<center><center>x", "<dir>a</dir>",
        "<input type=HIDDEN><frameset>", "<input type=hidden><frameset>", "<ol><li><ul><li>a</ol>b",
        "<b><i><u><s><p>x</b>y", "<a><b><p>x</a>y", "<p><a><p>x", "<nobr><p><nobr>x",
        "<b id=1><b id=2><b id=1><b id=1><b id=1><p>x", "<wbr><keygen><embed><area>", "</sarcasm>x",
        "<option><option>", "<optgroup><option><optgroup>", "<p><listing>", "<p><hr>", "<p><xmp>",
        "<p><plaintext>", "<p><table>", "<!DOCTYPE html><p><table>", "<div><p><li>", "<p></div>x",
        "<b><p></b></p>x", "<body>\0x\0", "<math><p>x", "<svg/>x", "<math/>x", "<br><br/>",
    ],
    "text": ["<title>a</x></title>", "<title><!--x--></title>", "<style>a</style", "<script>x",
             "<textarea>a", "<iframe>a</iframe>x"],
    "in table": [
        "<table>a<tr>", "<table><caption>x</caption><colgroup><col></colgroup><thead><tr><th>h"
        "<tbody><tr><td>d<tfoot><tr><td>f</table>", "<table><col>", "<table><td>", "<table><table>",
        "<table></table>", "<table></body></caption></col></colgroup></html></tbody></td></tfoot>"
        "</th></thead></tr>x", "<table><style>s</style><script>j</script>",
        "<table><input type=hidden><input type=text>", "<table><form><form>", "<table><b>x</b>",
        "<table><!--c-->", "<table>  <tr>", "<table><tr>x<td>y", "<table><span>a</span>",
        "<table><!DOCTYPE x>", "<form><table><form>", "<table><tbody><tr></table>x",
        "<table><col><tbody>", "<table><caption><table>", "<table><tr><td><table></table>x",
        "<b><table><td>x</b>y", "<table><tr><td>a</td>b<td>c", "<table><a>x<tr><td>y</a>",
    ],
    "in table text": ["<table> \n <tr>", "<table>a b<tr>", "<table>\0x</table>", "<table>\0 </table>",
                      "<table> a <!--c--> b </table>", "<table><tr> x </tr></table>"],
    "in caption": ["<table><caption>a<td>b", "<table><caption>a</table>b",
                   "<table><caption></caption></caption>", "<table><caption><b>x</tbody>y</caption>",
                   "<table><caption><p>a</caption>b", "<table><caption></body></col></td>x"],
    "in column group": ["<table><colgroup> <col> x</colgroup>", "<table><colgroup></col>",
                        "<table><colgroup></colgroup></colgroup>", "<table><colgroup><!--c--><html>",
                        "<table><colgroup><td>", "<table><colgroup>"],
    "in table body": ["<table><tbody><td>", "<table><thead></tbody>x", "<table><tfoot><caption>",
                      "<table><tbody></table>x", "<table><tbody></body></tr>x", "<table><thead><tbody>"],
    "in row": ["<table><tr><td>a<tr><td>b", "<table><tr></tr></tr>", "<table><tr></tbody>",
               "<table><tr><caption>", "<table><tr></table>x", "<table><tr></td>x", "<table><tr><th>"],
    "in cell": ["<table><tr><td>a<td>b", "<table><td><table><td>x</table>y", "<table><td></tr>x",
                "<table><td></body>x", "<table><th>a</td>b</th>c", "<table><td><caption>",
                "<table><td><p>a</table>b", "<table><td><b>a</td>b"],
    "in select": ["<select><option>a</option><option>b<optgroup><option>c</optgroup>d</select>",
                  "<select>\0x<!--c--><select>", "<select><input>", "<select><keygen>",
                  "<select><script>x</script>", "<select></select>x", "<select><b>x</b>",
                  "<select><optgroup><option></optgroup>x", "<select></option></optgroup>",
                  "<select><html a=b><!DOCTYPE x>"],
    "in select in table": ["<table><tr><td><select><td>", "<table><select><tr>",
                           "<table><tr><td><select></table>x", "<table><select></tbody>",
                           "<table><tr><td><select><option>a</td>b"],
    "after body": ["<body></body> <!--c-->x", "<body></body></html> <!--d-->", "</body></body>",
                   "<body></body><!DOCTYPE x><html a=b>", "</body>\n\n"],
    "after after body": ["<body></body></html><!--c--> <p>", "</html><!DOCTYPE x>\n<html b=c>x"],
    "in and after frameset": ["<frameset><frame><frameset></frameset>x<p></frameset><noframes>a</noframes>",
                              "<frameset></frameset><noframes>a</noframes><!--c--></html><noframes>b",
                              "<frameset></frameset></html> <noframes>x</noframes><p>y"],
    "foreign content": [
        "<svg><foreignObject><p>a</p></foreignObject></svg>", "<math><mi><b>x</b></mi></math>",
        "<svg><b>x", "<svg><font color=red>x</font></svg>", "<svg><font>x</font></svg>",
        "<svg><title><div>x</div></title></svg>", "<svg><desc><svg><circle/></svg></desc>",
        "<math><annotation-xml encoding=text/html><div>x</div></annotation-xml></math>",
        "<math><annotation-xml encoding=APPLICATION/XHTML+XML><p>x</annotation-xml>",
        "<math><annotation-xml><svg>x</svg></annotation-xml>", "<math><annotation-xml><p>x",
        "<math><mtext><mglyph/><malignmark/>x</mtext>", "<math><mi><mglyph><b>",
        "<svg viewBox=0 clipPathUnits=x><clipPath><feBlend/><linearGradient/></clipPath></svg>",
        "<math definitionURL=x><mi/>", "<svg><![CDATA[a<b]]></svg>", "<svg><script>a</script>x</svg>",
        "<svg><x></X>y</svg>", "<svg>\0</svg>", "<svg xlink:href=x xml:lang=y xmlns=z xmlns:xlink=w xlink:foo=v>",
        "<math><svg><foreignObject><math><mi>x", "<svg><path/><path></path></svg>",
        "<table><svg><g>x</g></svg>", "<svg><table>", "<math><mo><table><td>x", "<svg><g></g><p>x",
        "<svg><foreignObject></svg>x", "<svg></foreignObject>x", "<math><mi></math>x",
        "<svg><tr><td>", "<svg><select><option>", "<svg><script/>x", "<svg><script>a<b>c</script>",
        "<svg><title>a</title><g>b", "<svg><style><b>x</style>",
        "<math><ms><mtext><mn><mo><mi>x", "<svg><FOREIGNOBJECT><div>", "<svg><font size=1>x",
        "<p><svg><div>x", "<ul><li><math><li>", "<svg><h1>x", "<math><mtext></mtext><img>",
    ],
}

PART_CASES = [
    "", " \n\t", "<p>a</p>",
    "<!--a--><!DOCTYPE html><!--b--><html><head><title>t</title></head><!--c--><body><p>x</p>"
    "</body><!--d--></html><!--e-->",
    "a<div>b</div>c", "<center>x<p>y</p></center>", "<center> </center>", "<video><p>fallback</p></video>",
    "<dl><dt>a<dd>b</dl><dl><dt>c</dl>", "<form><p>x</p></form>", "<img src=x alt='a\"<b'>",
    "<del>x</del><s>x</s>", "<ul>\n<li>a</li>\n</ul>", "<section><h2 id=t>T</h2><p>x</p></section>",
    "<p>a<sup><a href=#fn1>1</a></sup></p><hr><ol><li id=fn1>note <a href=#r1>back</a></li></ol>",
    "<a href='#x%20y' name=n>link</a><span id=X>y</span>", "<table><tr><th scope=col align=left>h</th></tr></table>",
    "<pre><code class=language-py>x = 1\n</code></pre>", "<math alttext='x^2'><mi>x</mi></math>",
    "<details><summary>s</summary>body</details>", "<figure><img src=a><figcaption>c</figcaption></figure>",
]


def _cases(table: dict[str, list[str]]):
    return [pytest.param(case, id=f"{name}: {case!r}"[:90]) for name, cases in table.items() for case in cases]


@pytest.mark.parametrize("text", _cases(TOKENIZER_STATES))
def test_tokenizer_states_match_html5lib(text: str) -> None:
    assert_same_tree(text)


@pytest.mark.parametrize("text", _cases(INSERTION_MODES))
def test_insertion_modes_match_html5lib(text: str) -> None:
    assert_same_tree(text)


@pytest.mark.parametrize("text", PART_CASES)
def test_importer_shapes_match_html5lib(text: str) -> None:
    assert_same_tree(text)


# Where html5lib 1.1 parses by an older standard (or stumbles), the standard's tree.
STANDARD_TREES = {
    # `search` is special and closes a paragraph.
    "<p>a<search>b": """\
| <html>
|   <head>
|   <body>
|     <p>
|       "a"
|     <search>
|       "b"
""",
    # `isindex` is an ordinary element now.
    "<isindex prompt=x>": """\
| <html>
|   <head>
|   <body>
|     <isindex>
|       prompt="x"
""",
    # An `hr` in a `select` is kept.
    "<select><hr><option>x": """\
| <html>
|   <head>
|   <body>
|     <select>
|       <hr>
|       <option>
|         "x"
""",
    # `</p>` and `</br>` leave foreign content like the start tags that do.
    "<svg></p>x": """\
| <html>
|   <head>
|   <body>
|     <svg svg>
|     <p>
|     "x"
""",
    # A template before the body goes into the head, and its contents are a fragment.
    "<template><td>x</template>": """\
| <html>
|   <head>
|     <template>
|       content
|         <td>
|           "x"
|   <body>
""",
    "<head><template></template></head>": """\
| <html>
|   <head>
|     <template>
|       content
|   <body>
""",
    # The template's marker hides the outer `a` from the inner one.
    "<a><template><a>x": """\
| <html>
|   <head>
|   <body>
|     <a>
|       <template>
|         content
|           <a>
|             "x"
""",
    # main, summary, figcaption and hgroup are special; dialog closes a paragraph.
    "<li><main><li>": """\
| <html>
|   <head>
|   <body>
|     <li>
|       <main>
|         <li>
""",
    "<span><summary></span>x": """\
| <html>
|   <head>
|   <body>
|     <span>
|       <summary>
|         "x"
""",
    "<b><figcaption></b>x": """\
| <html>
|   <head>
|   <body>
|     <b>
|     <figcaption>
|       <b>
|       "x"
""",
    "<span><hgroup></span>x": """\
| <html>
|   <head>
|   <body>
|     <span>
|       <hgroup>
|         "x"
""",
    "<p><dialog>": """\
| <html>
|   <head>
|   <body>
|     <p>
|     <dialog>
""",
    # The line feed after a `textarea` start tag is dropped in a table too.
    "<table><textarea>\nx": """\
| <html>
|   <head>
|   <body>
|     <textarea>
|       "x"
|     <table>
""",
    # A frameset keeps the white space of mixed text.
    "<frameset> a b</frameset>": """\
| <html>
|   <head>
|   <frameset>
|     "  "
""",
    # Ruby and textarea start tags do not reopen formatting elements.
    "<table><i><tr><rtc>": """\
| <html>
|   <head>
|   <body>
|     <i>
|     <rtc>
|     <table>
|       <tbody>
|         <tr>
""",
    "<ul><i></ul><textarea>x": """\
| <html>
|   <head>
|   <body>
|     <ul>
|       <i>
|     <textarea>
|       "x"
""",
    # Only a line feed that is the very next token after <pre> is dropped.
    "<pre></a>\nx": """\
| <html>
|   <head>
|   <body>
|     <pre>
|       "
x"
""",
    # A doctype ends the text pending in a table, which goes before it.
    "<table>x<!DOCTYPE html> </table>": """\
| <html>
|   <head>
|   <body>
|     "x"
|     <table>
|       " "
""",
    # Implicitly closing an element in a table keeps foster parenting on.
    "<table><option><option>": """\
| <html>
|   <head>
|   <body>
|     <option>
|     <option>
|     <table>
""",
    "<table><p><dd>": """\
| <html>
|   <head>
|   <body>
|     <p>
|     <dd>
|     <table>
""",
    # `xml:base` is no namespaced attribute any more.
    "<svg xml:base=x xlink:href=y>": """\
| <html>
|   <head>
|   <body>
|     <svg svg>
|       xlink href="y"
|       xml:base="x"
""",
    # SVG and MathML integration points are special and scope boundaries.
    "<svg><title><g></svg>x": """\
| <html>
|   <head>
|   <body>
|     <svg svg>
|       <svg title>
|         <g>
|           "x"
""",
    # The adoption agency goes on past three elements between formatting element and block.
    "<i><l><em><t><o><div></i></em>": """\
| <html>
|   <head>
|   <body>
|     <i>
|       <l>
|         <em>
|           <t>
|             <o>
|     <em>
|     <div>
|       <em>
|         <i>
""",
    # Text in a table whose current node was foster-parented goes there at once.
    "<table><b><i><b></i>&#13;": """\
| <html>
|   <head>
|   <body>
|     <b>
|       <i>
|         <b>
|       <b>
|         "\r"
|     <table>
""",
    # U+0000 right after "<!--" is one replacement character of the comment.
    "<!--\0>": """\
| <!-- �> -->
| <html>
|   <head>
|   <body>
""",
    "<svg><desc><b>x</desc>y": """\
| <html>
|   <head>
|   <body>
|     <svg svg>
|       <svg desc>
|         <b>
|           "xy"
""",
    "<a><svg><title><a>x": """\
| <html>
|   <head>
|   <body>
|     <a>
|       <svg svg>
|         <svg title>
|           <a>
|             "x"
""",
}


@pytest.mark.parametrize("text", STANDARD_TREES)
def test_standard_where_html5lib_is_older(text: str) -> None:
    expected = STANDARD_TREES[text]
    assert tovel._html_tree(text) == expected
    # The table only holds cases where the reference really differs.
    assert reference_tree(text) != expected


def test_a_leading_byte_order_mark_is_dropped() -> None:
    # html5lib reads a str as it is; the engine drops the mark as a decoder would.
    for text in ("x", "<!DOCTYPE html><p>x", ""):
        assert tovel._html_tree("\ufeff" + text) == reference_tree(text)
    assert tovel._html_tree("a\ufeffb") == reference_tree("a\ufeffb")


def test_scripting_decides_how_noscript_reads() -> None:
    text = "<head><noscript><link></noscript></head><body><noscript><b>&amp;</b></noscript>"
    on = tovel._html_tree(text)
    off = tovel._html_tree(text, scripting=False)
    assert '"<link>"' in on and '"<b>&amp;</b>"' in on
    assert "<link>" in off and '"&"' in off and "<b>" in off
    assert tovel._html_tree(text, True) == on


# Random tag soup: families with their own vocabularies, so that each stresses one area.
FAMILIES = {
    "mixed": {},
    "misnested formatting": {"tags": "a b i u s em strong font nobr code big small tt strike div p "
                                     "span blockquote ul li h1 table td".split(),
                             "common": "a b i p div".split()},
    "tables with stray text": {"tags": "table caption colgroup col tbody thead tfoot tr td th b i span "
                                       "select option input form style script".split(),
                               "common": "table tr td".split()},
    "foreign content": {"tags": "svg math mi mo mn ms mtext annotation-xml mglyph malignmark "
                                "foreignObject desc title g path font b p div span".split(),
                        "common": "svg math g mi".split()},
}


@pytest.mark.parametrize("family", list(FAMILIES))
def test_random_tag_soup_matches_html5lib(family: str) -> None:
    options = FAMILIES[family]
    count = 1000 * scale()
    compared = 0
    for seed in range(count):
        text = soup(random.Random(f"{family}:{seed}"), **options)
        try:
            expected = {s: reference_tree(text, s) for s in (True, False)}
        except AssertionError:
            continue  # html5lib's own assertion failures (it still has a few)
        for scripting in (True, False):
            assert tovel._html_tree(text, scripting) == expected[scripting], (family, seed, text)
        compared += 1
    assert compared >= count * 0.95
