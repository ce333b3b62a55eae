// Interned element names of the HTML parser and the name adjustments of foreign content.
//
// The tree builder decides almost everything by element name. Names it knows get a `Tag`
// number, so that its many tests are integer comparisons; every other name is `Tag::other`
// and is compared as text. A `Tag` says nothing about the namespace: an HTML `title` and an
// SVG `title` share `Tag::title`, and the builder checks the namespace beside it.
//
// Invariants:
// - `tag_of` takes names already lower-cased (ASCII); `tag_name(tag_of(n)) == n` for every
//   known name, and `tag_of` of any other text is `Tag::other`.
// - The adjustment tables are exactly the HTML standard's: SVG element names and attribute
//   names whose camel case the tokenizer's lower-casing lost, MathML's `definitionURL`, and
//   the namespaced attributes of foreign content.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovel::html5 {

// X(identifier, "name"), in no particular order.
#define TOVEL_HTML5_TAGS(X)                                                                                       \
  X(a, "a")                                                                                                       \
  X(address, "address")                                                                                           \
  X(applet, "applet") X(area, "area") X(article, "article") X(aside, "aside") X(b, "b") X(                        \
      base, "base") X(basefont, "basefont") X(bgsound, "bgsound") X(big, "big") X(blockquote,                     \
                                                                                  "blockquote")                   \
      X(body, "body") X(br, "br") X(button, "button") X(caption, "caption") X(center, "center") X(                \
          code, "code") X(col, "col") X(colgroup, "colgroup") X(dd, "dd") X(details, "details")                   \
          X(dialog, "dialog") X(dir, "dir") X(div, "div") X(dl, "dl") X(dt, "dt") X(em, "em") X(                  \
              embed,                                                                                              \
              "embed") X(fieldset,                                                                                \
                         "fieldset") X(figcaption,                                                                \
                                       "figcaption") X(figure,                                                    \
                                                       "figure") X(font,                                          \
                                                                   "font") X(footer,                              \
                                                                             "footer") X(form,                    \
                                                                                         "form")                  \
              X(frame,                                                                                            \
                "frame") X(frameset,                                                                              \
                           "frameset") X(h1,                                                                      \
                                         "h1") X(h2,                                                              \
                                                 "h2") X(h3,                                                      \
                                                         "h3") X(h4,                                              \
                                                                 "h4") X(h5,                                      \
                                                                         "h5") X(h6, "h6")                        \
                  X(head,                                                                                         \
                    "h"                                                                                           \
                    "e"                                                                                           \
                    "a"                                                                                           \
                    "d") X(header,                                                                                \
                           "header") X(hgroup,                                                                    \
                                       "hgroup") X(hr,                                                            \
                                                   "hr") X(html, "html")                                          \
                      X(i, "i") X(iframe, "iframe") X(image, "image") X(img, "img") X(                            \
                          input,                                                                                  \
                          "input") X(keygen,                                                                      \
                                     "keygen") X(li,                                                              \
                                                 "li") X(link, "link")                                            \
                          X(listing, "listing") X(main, "main") X(marquee, "marquee") X(                          \
                              menu,                                                                               \
                              "menu") X(meta, "meta")                                                             \
                              X(nav, "nav") X(nobr, "nobr") X(                                                    \
                                  noembed,                                                                        \
                                  "noembed") X(noframes,                                                          \
                                               "noframes") X(noscript,                                            \
                                                             "noscript") X(object,                                \
                                                                           "object") X(ol,                        \
                                                                                       "ol") X(optgroup,          \
                                                                                               "o"                \
                                                                                               "p"                \
                                                                                               "t"                \
                                                                                               "g"                \
                                                                                               "r"                \
                                                                                               "o"                \
                                                                                               "u"                \
                                                                                               "p")               \
                                  X(option,                                                                       \
                                    "option") X(p, "p") X(param, "param")                                         \
                                      X(plaintext, "plaintext") X(                                                \
                                          pre,                                                                    \
                                          "pre") X(rb,                                                            \
                                                   "rb") X(rp,                                                    \
                                                           "rp") X(rt, "rt")                                      \
                                          X(rtc, "rtc") X(ruby, "ruby") X(                                        \
                                              s,                                                                  \
                                              "s") X(script,                                                      \
                                                     "script") X(search, "search")                                \
                                              X(section, "section") X(select, "select") X(                        \
                                                  small,                                                          \
                                                  "small") X(source,                                              \
                                                             "source") X(span,                                    \
                                                                         "span") X(strike,                        \
                                                                                   "strike")                      \
                                                  X(strong,                                                       \
                                                    "strong") X(style, "style") X(sub, "sub")                     \
                                                      X(summary, "summary") X(                                    \
                                                          sup, "sup") X(table, "table")                           \
                                                          X(tbody, "tbody") X(td, "td") X(                        \
                                                              template_,                                          \
                                                              "template") X(textarea, "textarea")                 \
                                                              X(tfoot, "tfoot") X(th, "th") X(                    \
                                                                  thead, "thead")                                 \
                                                                  X(title, "title") X(                            \
                                                                      tr,                                         \
                                                                      "t"                                         \
                                                                      "r") X(track,                               \
                                                                             "track") X(tt, "tt")                 \
                                                                      X(u, "u") X(ul, "ul") X(                    \
                                                                          var,                                    \
                                                                          "var") X(wbr, "wbr")                    \
                                                                          X(xmp,                                  \
                                                                            "xmp") X(math, "math")                \
                                                                              X(svg, "svg") X(                    \
                                                                                  mi,                             \
                                                                                  "mi") X(mo, "m"                 \
                                                                                              "o")                \
                                                                                  X(mn,                           \
                                                                                    "mn") X(ms, "ms")             \
                                                                                      X(mtext,                    \
                                                                                        "mt"                      \
                                                                                        "ex"                      \
                                                                                        "t") X(annotation_xml,    \
                                                                                               "a"                \
                                                                                               "n"                \
                                                                                               "n"                \
                                                                                               "o"                \
                                                                                               "t"                \
                                                                                               "a"                \
                                                                                               "t"                \
                                                                                               "i"                \
                                                                                               "o"                \
                                                                                               "n"                \
                                                                                               "-"                \
                                                                                               "x"                \
                                                                                               "m"                \
                                                                                               "l")               \
                                                                                          X(mglyph,               \
                                                                                            "mgly"                \
                                                                                            "ph") X(malignmark,   \
                                                                                                    "malignmark") \
                                                                                              X(foreignobject,    \
                                                                                                "foreignobject")  \
                                                                                                  X(desc,         \
                                                                                                    "desc")

// The values are consecutive and follow the order of the macro list, so adding or moving a name
// renumbers the ones after it. That is harmless to the name array and the hash table, which are
// rebuilt from the same list, but it means a number should not be kept anywhere that outlives the
// build. One byte is enough for the present 122 names, and the lookup table stores the numbers in
// bytes as well, so both would need widening together if the list ever outgrew that size.
enum class Tag : std::uint8_t {
  // Must stay first, with the value 0. The lookup table uses 0 for an empty slot, the name array
  // keeps its first entry for this tag, and the loop that fills the table starts at 1 to skip it.
  // It also makes a zero-initialized `Tag` read as an unknown element. Two elements that both have
  // this tag need not have the same name, so their texts have to be compared.
  other,
// Uses the identifier and ignores the text, the reverse of the macro that builds the name array.
// The list carries both because some names cannot be C++ identifiers: "template" is a keyword and
// appears as `template_`, and "annotation-xml" has a hyphen and appears as `annotation_xml`. A new
// name with the same problem needs an identifier of its own in the same way.
#define TOVEL_HTML5_TAG_ENUM(id, name) id,
  // Expands to one enumerator for each entry, each followed by a comma, which is why `count_` can
  // come straight after it. Counting goes on from `other`, so `a` is 1, `address` is 2 and `desc`,
  // the last entry, is 122. An identifier that occurs twice in the list fails to compile here, but
  // a text repeated under a second identifier does not: both would enter the table and a lookup
  // would find the lower number.
  TOVEL_HTML5_TAGS(TOVEL_HTML5_TAG_ENUM)
#undef TOVEL_HTML5_TAG_ENUM
      count_,
};

// Because `count_` follows the last tag, its value is the number of tags with `other` included:
// 122 names and one more, 123. It is the length of the name array and the exclusive upper bound
// for loops over tag numbers, so valid indexes run from 0 to 122. It grows by itself with the
// list, and the assertion beside the hash table then checks that the table is still roomy enough.
// `count_` itself is a bound and not an element, and must not be passed to `tag_name`.
inline constexpr std::size_t kTagCount = static_cast<std::size_t>(Tag::count_);

// The tag of a lower-case element name; `Tag::other` for a name the builder does not know.
Tag tag_of(std::string_view lower_name);

// The lower-case name of a known tag (the empty text for `Tag::other`). Lives for the process.
std::string_view tag_name(Tag tag);

// The camel-case spelling of an SVG element name, or the name itself.
std::string_view svg_element_name(std::string_view lower_name);

// The camel-case spelling of an SVG attribute name, or the name itself.
std::string_view svg_attribute_name(std::string_view lower_name);

// Namespaces of foreign attributes, and the prefix each is written with.
enum class AttributeNamespace : std::uint8_t { none, xlink, xml, xmlns };

// A small value returned by copy; the characters stay where they were. Test `ns` to learn whether
// a name was recognised. For "xlink:href" the fields are `xlink` and "href"; for "class" they keep
// their defaults. The results are built as `{namespace, local name}` in braces, which fill the
// fields by position, so the order of the two members matters.
struct ForeignAttribute {
  // The default is what makes a bare `{}` mean "not a foreign attribute", the result
  // `foreign_attribute` gives on each of its failing paths.
  AttributeNamespace ns = AttributeNamespace::none;
  // Borrowed from the name passed to `foreign_attribute`, so it dangles once that text is gone.
  // The plain "xmlns" attribute is the exception to the prefix rule: it has none, and its local
  // name is the whole "xmlns", whereas "xmlns:xlink" gives "xlink". Code that rebuilds the written
  // name from namespace and local name therefore has to treat that case separately, or it would
  // produce "xmlns:xmlns". When `ns` is `none` this is empty and the attribute's name must be
  // taken from the original text.
  std::string_view local_name;  // the part after the prefix ("href" of "xlink:href")
};

// The namespace and local name of an attribute of an SVG or MathML element ("xlink:href",
// "xml:lang", "xmlns", "xmlns:xlink", ...); none when the name is not one of them.
ForeignAttribute foreign_attribute(std::string_view lower_name);

}  // namespace tovel::html5
