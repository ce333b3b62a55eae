// Markdown written with carriers on imports back to the tree it was written from: the imported
// source, read and written again by the canonical writer, equals the canonical spelling of the
// original, for every carried construct (restored lines may spell the same tree another way, as
// an attribute line above a block image), and a damaged marker set falls back to the
// carrier-free import with one record.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/panic.h"
#include "import/carriers/nested_documents.h"
#include "engine/engine.h"
#include "import/markdown/import_entry.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::import::carriers {
namespace {

using seeded::NestedDocuments;

std::string carried_markdown(std::string_view source) {
  Options options;
  options.carriers = true;
  auto written = engine::try_to_markdown_with_options(source, options);
  EXPECT_TRUE(written.has_value()) << source;
  return written.value_or(std::string());
}

std::string canonical(std::string_view source) {
  auto written = render_tovel::render_tovel(parse::parse(source));
  EXPECT_TRUE(written.has_value()) << source;
  return written.value_or(std::string());
}

TEST(CarrierRoundTrip, EveryCarriedConstructComesBack) {
  const char* const corpus[] = {
      // Containers, nested in each other, in items and in quotes.
      "::: note \"Title\"\nHello\n:::\n",
      "::: warning \"Careful\" [Read first]\nbody\n:::\n",
      "{#d .wide}\n:::\nout\n\n::: note\none\n:::\n\n:::\n",
      "- item\n\n  ::: note\n  inside\n  :::\n\n- next\n",
      "- ::: note\n  inside\n  :::\n",
      "> ::: tip\n> quoted\n> :::\n",
      "::: note\nouter\n\n:::: warning\ninner\n::::\n\n:::\n",
      // Definition lists, nested.
      ":: Apple\n: A fruit.\n",
      ":: T\n: {.c}\n  Para\n",
      ":: T\n: ```py \"f.py\"\n  x\n  ```\n",
      ":: T\n: a. one\n  b. two\n",
      ":: T\n: Plain\n: {#d}\n  Second\n",
      "Para\n\n- :: T\n  : D\n",
      ":: Term\n: :: T\n  : D\n",
      ":: Term\n: :: T\n  : D\n: Second\n",
      "- Para\n\n- :: T\n  : D\n",
      // Captions.
      "```\ncode\n```\n^ A caption\n",
      "> quoted\n^ Said someone\n",
      // Lettered and roman lists, also nested in an item.
      "a. one\nb. two\n",
      "i. one\nii. two\niii. three\n",
      "A) x\nB) y\n",
      "- outer\n\n  i. x\n  ii. y\n",
      // Lettered and roman items that begin with a carried line, and a list with carried
      // attributes first in an item.
      "a. {.c}\n   Para\nb. y\n",
      "i. Alpha\n\nii. Alpha\n\n    {.c}\n    Para\n\niii. z\n    ```py [lab]\n    x\n    ```\n",
      "i. ::: note\n   x\n   :::\n\nii. y\n",
      "A) {#i}\n   # H\nB) y\n",
      "- {.c}\n  a. x\n  b. y\n",
      "- {#i}\n  i. x\n  ii. y\n",
      "- x\n\n  a. {.c}\n     Para\n  b. y\n",
      "- x\n\n  i. ```py [lab]\n     x\n     ```\n  ii. y\n",
      "- x\n\n  A) ::: note\n     y\n     :::\n\n  B) z\n",
      // Fences with a header or a label.
      "```py \"main.py\"\nx\n```\n",
      // Attributes on blocks, spans, links and images.
      "{.c}\nPara\n",
      "{#h}\n# Head\n",
      "![a](b.png){.x}\n",
      "Text\n\n![a](b.png){#i .x}\n\nMore\n",
      // Carried lines on a list item's first line, tight, loose and quoted.
      "- {.c}\n  Para\n",
      "- {.c}\n  Para\n- b\n\n- c\n",
      "> - {.c}\n>   Para\n>   more\n",
      "- ![a](b.png){.x}\n",
      "- {#i}\n  - x\n  - y\n",
      "- {.c}\n  Para\n  + tail\n",
      "- a\n  - {.c}\n    b\n    c\n  - d\n",
      "1. {.c}\n   b\n2. {.d}\n   c\n",
      // Blocks the canonical writer joins to a tight item with a continuation line.
      "1. > quoted\n   ^ Said\n\n   {#q}\n   > q\n",
      "1. {.c}\n   ```py \"f.py\"\n   x\n   ```\n",
      // A joined fenced block ends at its fence: the carried line after it is the outer item's.
      "- [ ] Alpha\n\n  - [ ] Alpha\n\n    ```py [lab]\n    x\n    ```\n\n  {.c}\n  Para\n",
      "- Alpha\n\n  - Alpha\n\n    ```\n    code\n    ```\n    ^ Cap\n\n  {.c}\n  Para\n",
      // A joined quote whose last block is captioned: the caption stays in the quote.
      "- [ ] Alpha\n\n  {#i}\n  > ```\n  > code\n  > ```\n  > ^ Cap\n",
      "- Alpha\n\n  {#i}\n  > a\n  >\n  > ```\n  > code\n  > ```\n  > ^ Cap\n",
      "- - :: T\n    : D\n\n  ```py \"m.py\"\n  x\n  ```\n",
      // Definition lists nested inside a quote or an item of a definition, and a definition
      // that goes on after a nested list.
      ":: T\n: > :: U\n  > : x\n",
      ":: T\n: > :: U\n  > : x\n\n  after\n",
      // The quote goes on after the nested list ends: the line that ends the list is the
      // quote's blank line.
      ":: T\n: > :: U\n  > : x\n  >\n  > Alpha\n",
      "> :: T\n> : > :: U\n>   > : x\n>   >\n>   > Alpha\n",
      // A definition list nested in another through a carried container: its level counts on
      // from the list outside the container.
      ":: T\n: ::: note\n  :: U\n  : x\n  :::\n",
      ":: T\n: D\n:: U\n: ::: note\n  :: V\n  : ::: tip\n    :: W\n    : y\n    :::\n  :::\n",
      // A quote whose definition list begins after another quote stays a quote of its own.
      "> [s]{.c} t\n\n> :: T\n> : D\n",
      "> a\n\n> :: T\n> : D\n",
      ":: Term\n: - :: T\n    : D\n",
      ":: Term\n: :: T\n  : D\n\n  More\n",
      ":: Term\n: :: T\n  : D\n  :: U\n  : E\n: Second\n",
      "> :: T\n> : - :: U\n>     : x\n",
      // A term whose continuation line a paragraph cannot hold; terms of two lines in a quote
      // and in a nested list.
      ":: T\n    : ```py [lab]\n      ```\n: D\n",
      "> :: T\n>   more\n> : D\n",
      ":: A\n: :: T\n    more\n  : D\n",
      "- ```py \"main.py\"\n  x\n  ```\n",
      "- ```py [lab]\n  x\n  ```\n- b\n",
      "- :: Apple\n  : A fruit.\n",
      "[a]{.c} b\n",
      "b [l](/u){.x} c\n",
      "text ![alt](i.png){.x} more\n",
      // Cross references, figures, captioned formulas.
      "{#sec}\n# Sec\n\nSee </#sec>.\n",
      "# My Sec\n\nSee </#My-Sec>.\n",
      "```py [lab]\nx\n```\n",
      "::: figure\n![a](b.png)\n:::\n^ Cap\n",
      "$$`x^2`\n^ Sum\n",
      // A caption further on after a container is not the container's.
      "::: note\ninside\n:::\n\n- $$`x^2`\n  ^ Sum\n",
      "> ::: warning \"T\"\n> body\n> :::\n>\n> $$`x^2`\n> ^ Sum\n",
      "- $$`x`\n  ^ Sum\n",
      "[[a]{.in}]{.out}\n",
      "*[a]{.c}* b\n",
      // Carried lines on a footnote's first line, after its label.
      "a[^n]\n\n[^n]: {.c}\n  Para\n",
      "a[^n] b[^m]\n\n[^n]: {#x}\n  Para\n\n[^m]: {.y}\n  # H\n",
      "a[^n]\n\n[^n]: ::: note\n  x\n  :::\n",
      "a[^n]\n\n[^n]: ```py \"f.py\"\n  x\n  ```\n",
      "a[^n]\n\n[^n]: - ::: note\n    x\n    :::\n",
      // Carried lines after a task box, tight and loose.
      "- [ ] {.c}\n  Para\n",
      "- [x] {.c}\n  Para\n- [ ] b\n",
      "- [ ] {.c}\n  Para\n\n- [ ] b\n",
      "- [ ] {#i}\n  # H\n",
      "- [ ] ```py \"f.py\"\n  x\n  ```\n",
      "- [ ] ::: note\n  x\n  :::\n",
      // Carried lines of several Markdown lines on a container's first line.
      "- :: T\n  more\n  : D\n",
      "1. :: T\n   more\n   : D\n",
      "- - :: T\n    more\n    : D\n",
      "- [ ] :: T\n  more\n  : D\n",
      "a[^n]\n\n[^n]: :: T\n  more\n  : D\n",
      // Task items whose first block is no paragraph: it starts on the line after the box, a
      // styled list with its style.
      "- [ ] > q\n",
      "- [x] # H\n- [ ] b\n",
      "- [ ] - x\n",
      "- [ ] ```\n  code\n  ```\n",
      "- [ ] a. x\n  b. y\n",
      "- [ ] {#i}\n  i. x\n  ii. y\n",
      "1. x\n\n   - [ ] A) p\n     B) q\n",
      // A styled list first in a quote that begins an item, also with a carried line on its
      // first item.
      "- Alpha\n- > A) Alpha\n",
      "1. > a. x\n   >    more\n   > b. y\n",
      "- > i. {.c}\n  >    Para\n  > ii. y\n",
      // A paragraph after the list in that quote, and after a list in a container of an item.
      "- > A) Alpha\n  >\n  > beta *em*\n",
      "- x\n\n  ::: note\n  - a\n\n  b\n  :::\n",
      "- - Alpha\n    > {.c}\n    > Para\n\n  y\n",
      // A container that directly follows a nested item or quote in an item, its first block
      // no paragraph: its opener stays out of the nested block's last paragraph.
      "- [ ] Alpha\n  - Alpha\n  ::: note\n  ```py [lab]\n  x\n  ```\n  :::\n",
      "- Alpha\n  > q\n  ::: note\n  ```\n  x\n  ```\n  :::\n",
      "- a\n  - b\n    c\n  ::: note\n  # H\n  :::\n",
      // A labelled fence second in a tight item that begins on the marker line of the item
      // (or quote) around it.
      "- - Alpha\n    ```py [lab]\n    x\n    ```\n",
      "> - - Alpha\n>     ```py [lab]\n>     x\n>     ```\n",
      "- Alpha\n- - Alpha\n    ```py [lab]\n    x\n    ```\n  - b\n",
      // In a quote, after a captioned fence: the quote's blank line lies inside the margin.
      "> - - Alpha\n>\n>     ```\n>     code\n>     ```\n>     ^ Cap\n>\n"
      ">   ```py [lab]\n>   x\n>   ```\n",
      // Numerals wider than the decimal numbers they replace, in a nested list.
      "- x\n\n  i. a\n  ii. b\n\n      more\n  iii. c\n",
      "- [ ] i. x\n  ii. y\n\n      more\n",
      // A quote of several paragraphs in a definition, also in a quote itself.
      ":: T\n: > a\n  >\n  > b\n",
      ":: T\n: > {.c}\n  > Para\n  >\n  > - Alpha\n",
      "> :: T\n> : > Alpha\n>   >\n>   > beta\n",
      "> :: T\n> : - Alpha\n>\n> x\n",
      // A definition list nested in a definition inside a quote, and an item of several
      // paragraphs in a nested definition.
      "> :: T\n> : :: T\n>   : x\n>     y\n",
      "> :: T\n> : D\n> :: U\n> : :: T\n>   : {.c}\n>     Para\n",
      ":: T\n: :: T\n  : - Alpha\n\n      Alpha\n",
      // Ordered lists side by side in an item, the later one lettered or roman: only its
      // carrier line keeps it apart from the one before.
      "- Alpha\n  ii. Alpha\n  a. Alpha\n",
      "- Alpha\n  1. x\n  a. y\n",
      "- Alpha\n  i) x\n  A) y\n",
      "- Alpha\n\n  i. x\n\n     y\n\n  a. z\n",
      "- > i. Alpha\n  > a. Alpha\n",
      ":: U\n: i. Alpha\n  a. Alpha\n",
      "i. Alpha\n\nb. Alpha\n",
      "i. Alpha\n\nA) Alpha\n  B) Beta\n",
      // A paragraph the converted source joins to a nested item with "+", then a quote of the
      // item around it.
      "- [ ] Alpha\n  - {.c}\n    Para\n  > y\n",
      "- Alpha\n  - {.c}\n    Para\n    Next\n  > y\n",
      "> - Alpha\n>   - {.c}\n>     Para\n>   > y\n",
      "- Alpha\n  - X\n    {.c}\n    > q\n  Para\n",
      // What follows a nested definition list or a styled list in a definition stays in the
      // outer definition: the nested list's end and containers are no items of the styled
      // list, and a list ending in an item stays apart from the term after it.
      "ii. Alpha\n\n:: T\n: :: T\n\n  - Alpha\n",
      ":: U\n: :: T\n  : i. Alpha\n    ii. Alpha\n\n  :::\n\n  :::\n",
      "- :: T\n  : ```py [lab]\n    ```\n\n:: T\n: {.c}\n  ```\n  ```\n",
      // A tight item whose fences carry their labels, with a quote between them: the quote
      // moves under the item's content column with the fences, or its paragraph takes the
      // fence after it as a continuation line. A span or link carrier may open the quote line.
      "a. Alpha\n   ```py [lab]\n   ```\n   > [s]{.c} t\n   - Alpha\n     ```py [lab]\n     ```\n",
      "- Alpha\n  ```py [lab]\n  ```\n  > q\n  ```py [lab]\n  ```\n",
      "- Alpha\n  ```py [lab]\n  ```\n  > [a](/b){.c} t\n  ```py [lab]\n  ```\n",
      "> - Alpha\n>   ```py [lab]\n>   ```\n>   > [s]{.c} q\n>   ```py [lab]\n>   ```\n",
      // A span carrier opening a paragraph line, which a CommonMark reader takes for an HTML
      // block: the import still reads the line as the paragraph's.
      "[s]{.c} t\nmore\n",
      "> [s]{#i} t\n> more\n",
      "- [s]{.c} t\n  more\n",
      // A caption of several lines, a later one reading as a block marker on its own: its
      // carrier spans the lines, in an item joined with "+", in a quote, in a definition.
      "- :: T\n       ```\n       ```\n       ^ Cap\n     - Alpha\n",
      "- Alpha\n\n  ```\n  code\n  ```\n  ^ Cap\n     # Head\n     1. x\n",
      "> - ```\n>   code\n>   ```\n>   ^ Cap\n>      > q\n",
      ":: T\n: ```\n  code\n  ```\n  ^ Cap\n     - Alpha\n",
      "|= a |\n| b |\n^ Cap\n  > x\n",
      "![a](b.png)\n^ Cap\n===\n",
      // A caption on the last of several blocks that a tight item joins after a carried term.
      "- :: T\n  ```\n  ```\n  ```\n  ```\n  ^ Cap\n",
      "- :: T\n  ```\n  ```\n  > q\n  ^ Cap\n",
      // A caption holding a code span whose line feed a space follows, which no paragraph line
      // can spell: its carrier is the caption's own lines, on one line, several, in an item.
      "```\n```\n^ Cap `\n `\n",
      "```\n```\n^ Cap\n `\n `\n",
      "- :: T\n      ```\n      ```\n      ^ Cap\n       ```\n       ```\n",
      "> |= a |\n> ^ Cap `\n>  `\n",
      // A carried fence in the later item of a list inside a carried container inside an item,
      // the item before it holding more than one line: the fence stays in its item.
      "- Alpha\n  ::: note\n  - b\n    x\n  - c\n    ```py [lab]\n    ```\n  :::\n",
      "1. ::: note\n   - [ ] b\n     x\n   - [ ] c\n     ```py \"f.py\"\n     ```\n   :::\n",
      // A carried line on an item's first line right after a container closed in the item
      // before: no blank line comes between the two items.
      "- Alpha\n  > :::\n  >\n  > :::\n- > ```py [lab]\n  > ```\n",
      "- Alpha\n  a. Alpha\n  :::\n\n  :::\n- ```py [lab]\n  ```\n",
      // A fence closed in a definition of an item, then more of the item and a definition
      // list after it.
      "- :: T\n  : ```py [lab]\n    ```\n  > > y\n\n:: U\n: ```\n  ```\n",
      "- :: T\n  : ```\n    ```\n  :::\n\n  :::\n\n:: T\n: x\n\n  ```py [lab]\n  ```\n",
      // A fence on the marker line of an item in a definition, another definition list after it.
      "- [ ] Alpha\n  :: U\n  : - Alpha\n    - ```\n      ```\n\n    :: T\n    : ```\n      ```\n",
      // A caption of several lines in a nested definition in an item.
      "- :: T\n  : :: T\n    : ```\n      ```\n      ^ Cap\n      ``\n",
  };
  for (const char* source : corpus) {
    const std::string markdown = carried_markdown(source);
    auto imported = markdown::markdown_to_tovel_with_carriers(markdown, true);
    ASSERT_TRUE(imported.has_value()) << source;
    EXPECT_EQ(canonical(imported->source), canonical(source)) << "source:\n"
                                                              << source << "\nmarkdown:\n"
                                                              << markdown << "\nimported:\n"
                                                              << imported->source;
    for (const auto& loss : imported->losses) {
      EXPECT_NE(loss.kind, markdown::MarkdownImportLossKind::CarrierMarkersDamaged)
          << source << ": " << loss.message;
      EXPECT_NE(loss.kind, markdown::MarkdownImportLossKind::CarrierMarkerDropped)
          << source << ": " << loss.message;
    }
  }
}

// Hand-edited markers beside a footnote label or a task box: a marker set with no block to
// annotate falls back to the carrier-free import with the one record, a payload that is no
// carried shape is dropped with its own; neither fails the import.
TEST(CarrierRoundTrip, EditedMarkersByLabelsAndBoxes) {
  using markdown::MarkdownImportLossKind;
  struct Case {
    const char* markdown;
    const char* imported;
    MarkdownImportLossKind kind;
  };
  const Case cases[] = {
      {"a[^n]\n\n[^n]: <!-- tovel: {.c} -->\n",
       "a[^n]\n\n[^n]: ```=html\n  <!-- tovel: {.c} -->\n  ```\n",
       MarkdownImportLossKind::CarrierMarkersDamaged},
      {"a[^n]\n\n[^n]: <!-- tovel: ::: note -->\n    x\n",
       "a[^n]\n\n[^n]: ```=html\n  <!-- tovel: ::: note -->\n  ```\n\n  x\n",
       MarkdownImportLossKind::CarrierMarkersDamaged},
      {"- [ ] <!-- tovel: {.c} -->\n", "- [ ] `<!-- tovel: {.c} -->`{=html}\n",
       MarkdownImportLossKind::CarrierMarkersDamaged},
      {"- [ ] <!-- tovel: {.c} -->\n\n  Para\n", "- [ ] `<!-- tovel: {.c} -->`{=html}\n\n  Para\n",
       MarkdownImportLossKind::CarrierMarkersDamaged},
      {"- [ ] <!-- tovel: *x* -->\n  Para\n", "- [ ] `<!-- tovel: *x* -->`{=html}\n  Para\n",
       MarkdownImportLossKind::CarrierMarkerDropped},
  };
  for (const Case& c : cases) {
    auto imported = markdown::markdown_to_tovel_with_carriers(c.markdown, true);
    ASSERT_TRUE(imported.has_value()) << c.markdown;
    EXPECT_EQ(imported->source, c.imported) << c.markdown;
    ASSERT_EQ(imported->losses.size(), 1u) << c.markdown;
    EXPECT_EQ(imported->losses[0].kind, c.kind) << c.markdown;
  }
}

// Where the Markdown round trip changes the tree, the writer or the restoring steps say so:
// - a hard break the writer put in a line block stays a hard break;
// - a tight item whose container the writer set off with a blank line reads back loose;
// - a nested definition list loses the blank line before its term (the term step removes it);
// - the writer spells a formula's TeX with "&", "<" and ">" as character references, which the
//   import keeps as the TeX text they are;
// - an unresolved cross reference is written as its own text, not as a link, so it carries
//   nothing and reads back as that text (the same HTML); one inside link text is written as its
//   title alone;
// - a figure writes its image target without the image's attributes;
// - a list at the very start of an item drops its letter or roman style;
// - a link's title attribute is also written as its Markdown title, which stays beside the
//   carried attribute (the same HTML);
// - a task list next to a plain list is written with the other bullet, which keeps the two
//   lists apart in Markdown and stays their bullet;
// - a task box behind a quote marker or behind an outer item's marker is no task to the
//   import, so such a task item reads back as an item of text (its carried line too);
// - a definition list nested in another is written without its attribute line; where that
//   line was all that kept it apart from a nested list before it, the two read back as one;
// - a figure after a paragraph in a tight item is set off by a blank line, so the list reads
//   back loose.
TEST(CarrierRoundTrip, KnownDifferencesStayAsTheyAre) {
  struct Case {
    const char* source;
    const char* imported;
  };
  const Case cases[] = {
      {"::: |\none\ntwo\n:::\n", "::: |\none\\\ntwo\n:::\n"},
      {"- item\n\n  ::: note\n  inside\n  :::\n", "- item\n\n  ::: note\n  inside\n  :::\n"},
      {":: Apple\n: A fruit.\n\n  :: Kind\n  : Nested.\n",
       ":: Apple\n: A fruit.\n  :: Kind\n  : Nested.\n"},
      {"$$`a & b`\n^ Sum\n", "$$`a &amp; b`\n^ Sum\n"},
      {"# Sec\n\nSee </#sec>.\n", "# Sec\n\nSee </\\#sec>.\n"},
      {"# Sec\n\nSee [a </#Sec> b](/u).\n", "# Sec\n\nSee [a Sec b](/u).\n"},
      {"![a](b.png){.x}\n^ Cap\n", "![a](b.png)\n^ Cap\n"},
      {"- i. one\n  ii. two\n", "- 1. one\n  2. two\n"},
      {"[b](/u){title=\"T\"}\n", "[b](/u \"T\"){title=T}\n"},
      {"- Alpha\n\n- [ ] Alpha\n", "- Alpha\n\n* [ ] Alpha\n"},
      // The same inside a carried container in an item: the carried fence stays in its task item.
      {"a. Alpha\n   ::: note\n   - Alpha\n     ``\n\n   - [ ] Alpha\n     ```py [lab]\n     ```\n"
       "   :::\n",
       "a. Alpha\n   ::: note\n   - Alpha\n     ``\n   * [ ] Alpha\n     ```py [lab]\n     ```\n"
       "   :::\n"},
      {"> - [ ] a\n> - [x] b\n", "> - \\[ \\] a\n> - \\[x\\] b\n"},
      {"> - [ ] {.c}\n>   Para\n", "> - \\[ \\] {.c}\n>   Para\n"},
      {"- - [x] a\n", "- - \\[x\\] a\n"},
      {":: T\n: {#i}\n  :: U\n  : D\n", ":: T\n: :: U\n  : D\n"},
      {":: U\n: :: T\n  : x\n\n  {#i}\n  :: T\n  : y\n", ":: U\n: :: T\n  : x\n  :: T\n  : y\n"},
      {"- a\n- b\n\n  ```\n  c\n  ```\n  ^ Cap\n",
       "- a\n\n- b\n\n  ```\n  c\n  ```\n  ^ Cap\n"},
      // Two lists in two containers of an item, the first list's item ending in a paragraph:
      // the closer after it stays out of that paragraph.
      {"- ::: note\n  - ```\n    ```\n    y\n  :::\n  ::: note\n  - Alpha\n    ```py [lab]\n    ```\n"
       "  :::\n",
       "- ::: note\n  - ```\n    ```\n    y\n  :::\n\n  ::: note\n  * Alpha\n    ```py [lab]\n"
       "    ```\n  :::\n"},
      // Loose as well, and its letter or roman style stays.
      {"i. Alpha\n   > Para\n\n   > - Alpha\n",
       "{loose}\ni. Alpha\n\n   > Para\n\n   > - Alpha\n"},
  };
  for (const Case& c : cases) {
    auto imported = markdown::markdown_to_tovel_with_carriers(carried_markdown(c.source), true);
    ASSERT_TRUE(imported.has_value()) << c.source;
    EXPECT_EQ(imported->source, c.imported) << c.source;
  }
}

// Written with carriers on, a nested document never stops the writer, always imports, and never
// holds a carrier its own import drops as invalid.
TEST(CarrierRoundTrip, SeededNestedDocumentsImport) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    const std::string source = NestedDocuments(seed).blocks(0);
    std::string markdown;
    try {
      markdown = carried_markdown(source);
    } catch (const EngineDefect& defect) {
      ADD_FAILURE() << defect.what() << "\n" << source;
      continue;
    }
    auto imported = markdown::markdown_to_tovel_with_carriers(markdown, true);
    ASSERT_TRUE(imported.has_value()) << source;
    for (const auto& loss : imported->losses) {
      EXPECT_NE(loss.kind, markdown::MarkdownImportLossKind::CarrierMarkerDropped)
          << source << ": " << loss.message;
    }
  }
}

}  // namespace
}  // namespace tovel::import::carriers
