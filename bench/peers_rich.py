"""The second document of bench/peers.py: one rich in the language's own constructs.

bench/peers.py's document holds only what Markdown can say as well, so it measures the
engine on the shapes its direct road to HTML was built for. This generator writes the pages
a user of the language writes: attributes on blocks and inlines, `:::` admonitions and
divisions, footnotes (referenced in the text, defined at the page's end), definition lists,
tables with captions, figures of images, code and quotes, smart punctuation, spans, marks
and the other inline kinds, besides the headings, prose, lists, code and quotes of the
first document.

It cannot be tuned to: the mix is drawn from a seed that the caller picks afresh per run
(bench/peers.py takes the time), every construct is chosen with its own probability per
block, and the page shapes vary in length and order.

Every piece is written twice, as bench/peers.py does, so the peers run the same logical
document, but only as far as Markdown can say it: attributes are left out, a container is a
block quote whose first line names its kind, a definition list is a strong term followed by
its description, a caption is a paragraph after its table or figure, footnotes are the
footnotes of the GitHub dialect and smart punctuation is the peers' own (both peers are
called with footnotes and smart punctuation on for this document). The Markdown text is
therefore not checked construct for construct against the Tovel text; bench/peers.py prints
the Tovel text's construct counts instead.
"""

from __future__ import annotations

from peers import WORDS, Atom, Generator, Pair

ADMONITIONS = ("note", "tip", "warning", "danger", "info")
CLASSES = ("wide", "lead", "muted", "compact", "highlight", "aside", "center")


class RichGenerator(Generator):
    """Pages of the language's own constructs; every piece in both spellings."""

    def __init__(self, seed: int) -> None:
        super().__init__(seed)
        self.ids = 0
        self.footnotes: list[tuple[str, Pair]] = []
        self.in_footnote = False

    # -- inlines --------------------------------------------------------------------------

    def fresh_id(self, stem: str) -> str:
        self.ids += 1
        return f"{stem}-{self.ids}"

    def attributes(self) -> str:
        """An attribute set: a class or two, sometimes an id and a key=value pair."""
        parts = [f".{self.rng.choice(CLASSES)}"]
        if self.rng.random() < 0.3:
            parts.append(f".{self.rng.choice(CLASSES)}")
        if self.rng.random() < 0.3:
            parts.append(f"#{self.fresh_id('a')}")
        if self.rng.random() < 0.2:
            parts.append(f'data-k="{self.rng.choice(WORDS)}"')
        return "{" + " ".join(parts) + "}"

    def construct(self) -> Pair:
        """An inline construct: the first document's kinds (emphasis, strong, code spans and
        links), with attributes at times, and the language's own: spans, marks, inserted,
        deleted, superscript and subscript text, smart punctuation and footnote references."""
        roll = self.rng.random()
        if roll < 0.45:
            pair = super().construct()
            if self.rng.random() < 0.25:
                attributes = self.attributes()
                return Pair(pair.tovel + attributes, pair.markdown)
            return pair
        text = " ".join(self.words(1, 3))
        if roll < 0.55:
            return Pair(f"[{text}]{self.attributes()}", text)
        if roll < 0.62:
            return Pair(f"{{={text}=}}", f"<mark>{text}</mark>")
        if roll < 0.67:
            return Pair(f"{{~{text}~}}", f"~~{text}~~")
        if roll < 0.71:
            word = self.rng.choice(WORDS)
            return Pair(f"{{^{word}^}}", f"<sup>{word}</sup>")
        if roll < 0.74:
            word = self.rng.choice(WORDS)
            return Pair(f"{{,{word},}}", f"<sub>{word}</sub>")
        if roll < 0.84:
            return Pair.same(f'"{text}"')
        if roll < 0.88:
            return Pair.same(f"{text}...")
        if roll < 0.92:
            word = self.rng.choice(WORDS)
            return Pair.same(f"{word} -- {self.rng.choice(WORDS)}")
        return self.footnote_reference()

    def footnote_reference(self) -> Pair:
        if self.in_footnote:
            return Pair.same(f"{self.rng.choice(WORDS)}'s")
        label = self.fresh_id("n")
        self.in_footnote = True
        self.footnotes.append((label, self.prose(self.rng.randint(1, 2), 0.1)))
        self.in_footnote = False
        return Pair.same(f"[^{label}]")

    def sentence(self, density: float) -> list[Atom]:
        atoms = super().sentence(density)
        # An apostrophe inside a word now and then: smart punctuation in plain prose.
        for index in range(1, len(atoms) - 1):
            if atoms[index].breakable and self.rng.random() < 0.04:
                word = atoms[index].pair.tovel
                if word.isalpha():
                    atoms[index] = Atom(Pair.same(f"{word}'s"), True)
        return atoms

    # -- blocks ---------------------------------------------------------------------------

    def with_attributes(self, block: Pair, chance: float = 0.3) -> Pair:
        """The block with an attribute line above it in Tovel, sometimes."""
        if self.rng.random() < chance:
            return Pair(f"{self.attributes()}\n{block.tovel}", block.markdown)
        return block

    def heading(self, level: int) -> Pair:
        return self.with_attributes(super().heading(level), 0.25)

    def paragraph(self, low: int = 2, high: int = 5, density: float = 0.2) -> Pair:
        return self.with_attributes(super().paragraph(low, high, density), 0.1)

    def container(self) -> Pair:
        """An admonition with a title or a division with a class, holding prose and
        sometimes a list or code."""
        body = [self.paragraph(1, 3)]
        if self.rng.random() < 0.3:
            body.append(self.bullet_list())
        elif self.rng.random() < 0.2:
            body.append(self.code_block())
        roll = self.rng.random()
        if roll < 0.6:
            kind = self.rng.choice(ADMONITIONS)
            opener = f"::: {kind}"
            name = kind.capitalize()
            if self.rng.random() < 0.5:
                title = self.title(1, 3)
                opener += f' "{title}"'
                name += f": {title}"
        else:
            name = self.rng.choice(CLASSES)
            opener = ":::"
            body.insert(0, Pair(self.attributes()[:-1] + f" .{name}}}", ""))
        tovel_body = "\n\n".join(p.tovel for p in body)
        if tovel_body.startswith("{"):
            # The division's attributes stand on the line above its opener.
            attributes, _, rest = tovel_body.partition("\n\n")
            tovel = f"{attributes}\n{opener}\n{rest}\n:::"
        else:
            tovel = f"{opener}\n{tovel_body}\n:::"
        markdown_blocks = [f"**{name}**"] + [p.markdown for p in body if p.markdown]
        markdown = "\n\n".join(markdown_blocks)
        quoted = "\n".join(("> " + line) if line else ">" for line in markdown.split("\n"))
        return Pair(tovel, quoted)

    def definition_list(self) -> Pair:
        tovel: list[str] = []
        markdown: list[str] = []
        for _ in range(self.rng.randint(2, 5)):
            term = self.title(1, 3)
            description = self.prose(1, 0.1)
            tovel.append(f":: {term}\n: " + description.tovel.replace("\n", "\n  "))
            markdown.append(f"**{term}**\n\n{description.markdown}")
        return Pair("\n\n".join(tovel), "\n\n".join(markdown))

    def caption(self) -> Pair:
        return self.prose(1, 0.15)

    def captioned_table(self) -> Pair:
        table = self.table((2, 8))
        caption = self.caption()
        one_line = caption.tovel.replace("\n", " ")
        tovel = f"{table.tovel}\n^ {one_line}"
        if self.rng.random() < 0.5:
            tovel = f"{{#{self.fresh_id('tab')}}}\n{tovel}"
        return Pair(tovel, f"{table.markdown}\n\n{caption.markdown}")

    def figure(self) -> Pair:
        """An image, code or quote figure with a numbered caption."""
        roll = self.rng.random()
        caption = " ".join(self.words(3, 8)).capitalize()
        if roll < 0.5:
            alt = " ".join(self.words(1, 3))
            src = f"images/{self.rng.choice(WORDS)}.png"
            target = Pair(f"![{alt}]({src})", f"![{alt}]({src})")
            label = "Figure"
        elif roll < 0.75:
            target = self.code_block()
            label = "Listing"
        else:
            target = self.quote()
            label = "Quote"
        identifier = self.fresh_id("fig")
        tovel = f"{{#{identifier}}}\n{target.tovel}\n^ {label} # {caption}"
        return Pair(tovel, f"{target.markdown}\n\n*{label}: {caption}*")

    def footnote_definitions(self) -> Pair | None:
        if not self.footnotes:
            return None
        tovel: list[str] = []
        markdown: list[str] = []
        for label, body in self.footnotes:
            indented = body.tovel.replace("\n", "\n    ")
            tovel.append(f"[^{label}]: {indented}")
            markdown.append(f"[^{label}]: " + body.markdown.replace("\n", "\n    "))
        self.footnotes = []
        return Pair("\n\n".join(tovel), "\n\n".join(markdown))

    # -- page shapes ----------------------------------------------------------------------

    def rich_block(self):
        roll = self.rng.random()
        if roll < 0.15:
            return self.container()
        if roll < 0.27:
            return self.definition_list()
        if roll < 0.38:
            return self.captioned_table()
        if roll < 0.5:
            return self.figure()
        if roll < 0.62:
            return self.bullet_list()
        if roll < 0.7:
            return self.ordered_list()
        if roll < 0.8:
            return self.code_block()
        if roll < 0.9:
            return self.quote()
        return self.paragraph(1, 3)

    def page(self):
        yield self.heading(1)
        yield self.paragraph(1, 3)
        for _ in range(self.rng.randint(2, 5)):
            yield self.heading(2)
            yield self.paragraph(1, 4)
            for _ in range(self.rng.randint(1, 4)):
                if self.rng.random() < 0.3:
                    yield self.heading(3)
                yield self.rich_block()
                if self.rng.random() < 0.5:
                    yield self.paragraph(1, 3)
        definitions = self.footnote_definitions()
        if definitions is not None:
            yield definitions

    def blocks(self):
        while True:
            yield from self.page()

