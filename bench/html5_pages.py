"""Realistic HTML pages for the HTML parser benchmarks, made locally from a seed.

A page is what a site's server writes: a doctype, a head with metadata, style sheets and
inline scripts, then a body with a header and navigation, the main content (an article of
sections with headings, paragraphs of prose with links, emphasis, code and character
references, figures with images, quotes, code blocks, tables, lists, a form, inline SVG
icons), a comment thread, a sidebar and a footer. Real pages also carry the usual slips:
paragraphs and list items left open, a few misnested inline elements, attributes without
quotes, upper-case tags. `page(size, seed)` repeats content blocks until the page has about
`size` bytes; each kind of page (`KINDS`) weights the blocks differently.
"""

from __future__ import annotations

import random

WORDS = ("the of and to in is that for it as with was on be by this are or his from at which "
         "an but not have had they you were their one all we can her has there been if more "
         "when will would who so no parser document element attribute browser standard tree "
         "node table list value section heading paragraph content page site server request "
         "response cache memory thread library function program release version update").split()
CLASSES = "btn primary nav-link active card card-body row col-md-6 container hidden-xs text-muted lead".split()


def sentence(r: random.Random) -> str:
    words = [r.choice(WORDS) for _ in range(r.randint(6, 18))]
    words[0] = words[0].capitalize()
    out = []
    for w in words:
        roll = r.random()
        if roll < 0.04:
            out.append(f'<a href="/wiki/{w}?ref=nav&amp;id={r.randint(1, 9999)}" title="{w}">{w}</a>')
        elif roll < 0.07:
            out.append(f"<em>{w}</em>")
        elif roll < 0.09:
            out.append(f"<strong>{w}</strong>")
        elif roll < 0.11:
            out.append(f"<code>{w}()</code>")
        elif roll < 0.12:
            out.append(f"{w}&nbsp;&mdash;")
        elif roll < 0.13:
            out.append(f"{w}&#8217;s")
        elif roll < 0.135:
            out.append(f"<b>{w} <i>{r.choice(WORDS)}</b></i>")  # a common slip
        else:
            out.append(w)
    return " ".join(out) + r.choice([".", ".", ".", "?", "!"])


def paragraph(r: random.Random) -> str:
    body = " ".join(sentence(r) for _ in range(r.randint(2, 6)))
    return f"<p>{body}</p>\n" if r.random() < 0.85 else f"<P class={r.choice(CLASSES)}>{body}\n"


def icon(r: random.Random) -> str:
    return ('<svg class="icon" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">'
            f'<path d="M{r.randint(1, 9)} {r.randint(1, 9)}h14v2H5z"/><use xlink:href="#i{r.randint(1, 20)}"/></svg>')


def figure(r: random.Random) -> str:
    n = r.randint(1, 999)
    return (f'<figure class="image"><img src="/media/{n}.jpg" srcset="/media/{n}-2x.jpg 2x" '
            f'alt="Picture {n} of {r.choice(WORDS)}" loading=lazy width=640 height=480>'
            f"<figcaption>{sentence(r)}</figcaption></figure>\n")


def table(r: random.Random) -> str:
    cols = r.randint(3, 7)
    head = "".join(f"<th scope=col>{r.choice(WORDS)}</th>" for _ in range(cols))
    rows = "".join(
        "<tr>" + "".join(f'<td class="num">{r.randint(0, 99999)}</td>' if c % 2 else f"<td>{r.choice(WORDS)}"
                         for c in range(cols)) + "</tr>\n"
        for _ in range(r.randint(5, 30)))
    return f'<table class="data"><caption>{sentence(r)}</caption><thead><tr>{head}</tr></thead>\n<tbody>\n{rows}</tbody></table>\n'


def listing(r: random.Random) -> str:
    items = "".join(f"<li>{sentence(r)}" + ("</li>" if r.random() < 0.7 else "") + "\n"
                    for _ in range(r.randint(3, 10)))
    tag = r.choice(["ul", "ol"])
    return f"<{tag}>\n{items}</{tag}>\n"


def code(r: random.Random) -> str:
    lines = "\n".join(f"    if (x &lt; {i}) return y &amp;&amp; z; // {r.choice(WORDS)}" for i in range(r.randint(5, 20)))
    return f'<pre><code class="language-c">{lines}</code></pre>\n'


def form(r: random.Random) -> str:
    options = "".join(f'<option value="{i}">{r.choice(WORDS)}' for i in range(r.randint(3, 12)))
    return ('<form action="/search" method=get class="form-inline"><label for=q>Search</label>'
            '<input type="text" id="q" name="q" placeholder="Search&hellip;" required>'
            f'<select name="scope">{options}</select><textarea name="t" rows=3>{sentence(r)}</textarea>'
            f'<button type="submit" class="btn primary">{icon(r)} Go</button></form>\n')


def comment_thread(r: random.Random) -> str:
    out = ['<section class="comments"><h3>Comments</h3>\n']
    for i in range(r.randint(3, 8)):
        out.append(f'<div class="comment" id="c{r.randint(1, 99999)}" data-author="{r.choice(WORDS)}">'
                   f'<div class="meta"><a href="/u/{r.choice(WORDS)}">{r.choice(WORDS)}</a> '
                   f'<time datetime="2024-0{r.randint(1, 9)}-1{r.randint(0, 9)}">{r.randint(1, 59)} minutes ago</time></div>'
                   f"<div class=body>{paragraph(r)}</div></div>\n")
    return "".join(out) + "</section>\n"


def head(r: random.Random, title: str) -> str:
    style = "\n".join(f".{c} {{ margin: {r.randint(0, 20)}px; color: #{r.randint(0, 0xFFFFFF):06x}; }}"
                      for c in CLASSES * 4)
    script = "\n".join(f"  var v{i} = document.querySelector('.{r.choice(CLASSES)}'); if (v{i} && v{i}.x < {i}) {{ v{i}.hidden = true; }}"
                       for i in range(30))
    return ("<!DOCTYPE html>\n<html lang=en>\n<head>\n<meta charset=utf-8>\n"
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{title}</title>\n"
            '<link rel="stylesheet" href="/static/site.css?v=3">\n'
            f"<style>\n{style}\n</style>\n<script>\n{script}\n</script>\n"
            '<script type="application/ld+json">{"@type": "Article", "name": "x"}</script>\n'
            "</head>\n")


def navigation(r: random.Random) -> str:
    links = "".join(f'<li class="nav-item"><a class="nav-link" href="/{w}">{icon(r)}{w.capitalize()}</a></li>'
                    for w in r.sample(WORDS, 8))
    return f'<header class="site"><nav class="navbar"><ul class="nav">{links}</ul></nav></header>\n'


def footer(r: random.Random) -> str:
    return (f'<aside class="sidebar">{listing(r)}</aside>\n<footer><p>&copy; 2024 '
            f'{r.choice(WORDS)} &middot; <a href="/privacy">Privacy</a></p></footer>\n'
            '<!-- rendered in 12ms -->\n<script src="/static/app.js" defer></script>\n</body>\n</html>\n')


KINDS = {
    # kind: (block, weight) pairs
    "article": [(paragraph, 10), (figure, 2), (listing, 2), (code, 1), (table, 1),
                (lambda r: f"<h2 id=s{r.randint(1, 9999)}>{sentence(r)}</h2>\n", 3),
                (lambda r: f"<blockquote><p>{sentence(r)}</blockquote>\n", 1)],
    "forum": [(comment_thread, 6), (paragraph, 3), (form, 1)],
    "report": [(table, 6), (paragraph, 2), (listing, 1)],
    "shop": [(lambda r: f'<div class="card" data-sku="{r.randint(1, 10**6)}">{figure(r)}'
                        f'<h4><a href="/p/{r.randint(1, 9999)}">{sentence(r)}</a></h4>'
                        f'<span class=price>&euro;{r.randint(1, 999)}.99</span>{form(r)}</div>\n', 6),
             (listing, 1), (paragraph, 1)],
}


def page(size: int, seed: int, kind: str = "article") -> str:
    r = random.Random(seed)
    blocks, weights = zip(*KINDS[kind])
    out = [head(r, sentence(r)), "<body class=page>\n", navigation(r), '<main id="content"><article>\n']
    total = sum(len(p) for p in out)
    while total < size:
        block = r.choices(blocks, weights)[0](r)
        out.append(block)
        total += len(block)
    out.append("</article></main>\n")
    out.append(footer(r))
    return "".join(out)
