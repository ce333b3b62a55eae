// The inline decoder of the AST JSON reader, with the image and citation decoders it shares
// with the block decoders.
#include <fmt/format.h>

#include <algorithm>

#include "ast_json/reader_fields.h"
#include "base/quoted.h"
#include "base/unicode.h"

namespace tovel::ast_json::reader {
namespace {

// "cellWraps" of a code, math or raw inline object.
[[gnu::noinline]] Read<ast::CellWraps> decode_cell_wraps(const JsonValue& object,
                                                         std::string_view owner) {
  // An absent key is a success with an empty `CellWraps`. A present array must decode completely:
  // the first bad entry refuses the whole inline node.
  const JsonValue* value = object.find("cellWraps");
  if (!value) return ast::CellWraps();
  // Serves as the owner of every entry's members, so a math entry lacking its offset reports
  // "math.cellWraps.offset is required". Entries are not numbered in the message.
  const std::string list_path = fmt::format("{}.cellWraps", owner);
  if (!value->is_array()) return refuse(fmt::format("{} must be an array", list_path));
  std::vector<ast::VerbatimCellWrap> wraps;
  wraps.reserve(value->items.size());
  for (const JsonValue& item : value->items) {
    if (!item.is_object()) return refuse(fmt::format("{} must be an object", list_path));
    ast::VerbatimCellWrap wrap;
    TOVEL_READ(wrap.offset, required_usize(item, list_path, "offset"));
    TOVEL_READ(wrap.line, required_usize(item, list_path, "line"));
    // Lines count from 1, so 0 is refused, whereas the offset above may be 0.
    if (wrap.line == 0) return refuse(fmt::format("{}.line must be at least 1", list_path));
    TOVEL_READ(wrap.row, optional_usize(item, "row"));
    // The optional just read goes through the range check and comes back unchanged unless it holds
    // 0, which gives "math.cellWraps.row must be at least 1" for a math object. The joined label
    // is a temporary that lives until the call has returned, long enough for the message to be
    // built from it.
    TOVEL_READ(wrap.row, positive_usize(wrap.row, list_path + ".row"));
    TOVEL_READ(wrap.col, optional_usize(item, "col"));
    TOVEL_READ(wrap.col, positive_usize(wrap.col, list_path + ".col"));
    wraps.push_back(wrap);
  }
  return ast::CellWraps(std::move(wraps));
}

// An empty result is not an error: it tells `decode_inline` to try the other kinds. `BoldItalic`
// has no type string of its own, because it is spelled as "strong" plus a "boldItalic" member and
// `decode_emphasis` makes the switch.
std::optional<ast::EmphasisKind> emphasis_kind(std::string_view type) {
  if (type == "emphasis") return ast::EmphasisKind::Emphasis;
  if (type == "strong") return ast::EmphasisKind::Strong;
  if (type == "underline") return ast::EmphasisKind::Underline;
  if (type == "strike") return ast::EmphasisKind::Strike;
  if (type == "superscript") return ast::EmphasisKind::Superscript;
  if (type == "subscript") return ast::EmphasisKind::Subscript;
  if (type == "highlight") return ast::EmphasisKind::Highlight;
  if (type == "small_caps") return ast::EmphasisKind::SmallCaps;
  return std::nullopt;
}

[[gnu::noinline]] Read<ast::InlineNode> decode_emphasis(const JsonValue& object,
                                                        const std::string& type,
                                                        ast::EmphasisKind kind) {
  ast::Emphasis node;
  // "boldItalic" can only be true here: the fixed-value check refused any other value.
  if (kind == ast::EmphasisKind::Strong && object.find("boldItalic"))
    kind = ast::EmphasisKind::BoldItalic;
  node.kind = kind;
  // Children are decoded before the unwrapping below, so the inner emphasis is already a complete
  // node when it is inspected.
  TOVEL_READ(node.children, required_inlines(object, type, "children"));
  // For example, a strong object with "boldItalic" whose only child is an emphasis around the text
  // "x" becomes one `BoldItalic` node holding the text "x" directly. With two or more children
  // nothing is unwrapped, since no single wrapper encloses them all.
  if (kind == ast::EmphasisKind::BoldItalic && node.children.size() == 1) {
    // The writer wraps a bold italic node's children in one plain emphasis; undo that.
    auto* inner = std::get_if<ast::Emphasis>(&node.children.front());
    // A wrapper with attributes stays, as dropping it would lose them. Its position does not
    // count: an unwrapped emphasis gives up its own "pos", and the outer node's is read below.
    if (inner && inner->kind == ast::EmphasisKind::Emphasis && !inner->attrs) {
      // `inner` lives inside `node.children`, so the list is first moved to a local. Assigning it
      // directly would replace the element that owns the source in the middle of the move.
      ast::InlineList children = std::move(inner->children);
      node.children = std::move(children);
    }
  }
  TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(node.pos, optional_pos(object, type));
  return node;
}

[[gnu::noinline]] Read<ast::InlineNode> decode_ruby(const JsonValue& object) {
  ast::Ruby ruby;
  const std::vector<JsonValue>* pairs = nullptr;
  // `pairs` borrows the array inside `object`, so nothing is copied before the pairs are decoded.
  TOVEL_READ(pairs, required_array(object, "ruby", "pairs"));
  if (pairs->empty()) return refuse("ruby.pairs must not be empty");
  ruby.pairs.reserve(pairs->size());
  for (const JsonValue& pair : *pairs) {
    if (!pair.is_object()) return refuse("ruby.pairs[] must be an object");
    ast::RubyPair decoded;
    TOVEL_READ(decoded.base, required_inlines(pair, "ruby.pairs[]", "base"));
    // Only the base must have content; an empty "annotation" array is accepted. Both members are
    // required, and the base is read first, so its faults are reported first.
    if (decoded.base.empty()) return refuse("ruby.pairs[].base must not be empty");
    TOVEL_READ(decoded.annotation, required_inlines(pair, "ruby.pairs[]", "annotation"));
    ruby.pairs.push_back(std::move(decoded));
  }
  TOVEL_READ(ruby.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(ruby.pos, optional_pos(object, "ruby"));
  return ruby;
}

[[gnu::noinline]] Read<ast::InlineNode> decode_math(const JsonValue& object) {
  ast::Math math;
  // Read ahead of "number", because the check that a numbered formula is display math depends on
  // it.
  TOVEL_READ(math.display, required_bool(object, "math", "display"));
  std::optional<std::string> label;
  TOVEL_READ(label, optional_string(object, "label"));
  // Trimming is used purely as a test: if the trimmed view is shorter, there was whitespace at an
  // edge. " Eq" shrinks from 3 bytes to 2 and is refused, while "Eq A" keeps its size and passes
  // with its inner space.
  if (label && (label->empty() || unicode::trim_white_space(*label).size() != label->size()))
    return refuse("math.label is a non-empty string with no leading or trailing whitespace");
  std::optional<uint64_t> number;
  TOVEL_READ(number, optional_usize(object, "number"));
  if (number) {
    // The three conditions are tested in a fixed order, so an inline formula with number 0 and no
    // label reports only the zero. A label without a number is fine, on inline math too.
    if (*number == 0) return refuse("math.number is a positive integer");
    if (!label)
      return refuse(
          "math.number needs math.label: the label is the counter bucket and the visible prefix");
    if (!math.display)
      return refuse("math.number is only valid on display math: inline math draws no number");
  }
  ast::CellWraps wraps;
  TOVEL_READ(wraps, decode_cell_wraps(object, "math"));
  // `mut()` is reached only when there is something to store, so plain math leaves `rare`
  // untouched. The locals exist to make that decision after everything has been read and checked.
  if (label || number || wraps) {
    ast::MathRare& rare = math.rare.mut();
    rare.label = std::move(label);
    rare.number = number;
    rare.cell_wraps = std::move(wraps);
  }
  TOVEL_READ(math.attrs, optional_named_attrs(object, "attrs"));
  // Read after the label and number checks, so an object that breaks one of those and also lacks
  // "content" reports the earlier fault.
  TOVEL_READ(math.content, required_string(object, "math", "content"));
  TOVEL_READ(math.pos, optional_pos(object, "math"));
  return math;
}

[[gnu::noinline]] Read<ast::InlineNode> decode_link(const JsonValue& object) {
  ast::Link link;
  TOVEL_READ(link.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(link.href, required_string(object, "link", "href"));
  std::optional<std::string> title;
  TOVEL_READ(title, optional_string(object, "title"));
  // Sits between "title" and "ref", so an error deep inside the children is reported ahead of a
  // bad "ref" or "rawRef" on the link itself.
  TOVEL_READ(link.children, required_inlines(object, "link", "children"));
  std::optional<std::string> ref;
  TOVEL_READ(ref, optional_string(object, "ref"));
  std::optional<std::string> raw_ref;
  TOVEL_READ(raw_ref, optional_string(object, "rawRef"));
  // Presence counts, not content: a title of "" is an optional that holds a value, so it is stored
  // in `rare`. A link with none of the three never calls `mut()`.
  if (title || ref || raw_ref) {
    ast::LinkRare& rare = link.rare.mut();
    rare.title = std::move(title);
    rare.ref = std::move(ref);
    rare.raw_ref = std::move(raw_ref);
  }
  TOVEL_READ(link.pos, optional_pos(object, "link"));
  return link;
}

[[gnu::noinline]] Read<ast::InlineNode> decode_citation_group(const JsonValue& object) {
  ast::CitationGroup group;
  const std::vector<JsonValue>* items = nullptr;
  TOVEL_READ(items, required_array(object, "citation_group", "items"));
  // "mode" can only be "integral" here: the fixed-value check refused any other value.
  const bool integral = object.find("mode") != nullptr;
  // The group's own mode is not stored on `group` here; it travels as a flag and ends up on the
  // citations.
  TOVEL_READ(group.items, decode_citation_items(*items, integral));
  TOVEL_READ(group.raw, required_string(object, "citation_group", "raw"));
  TOVEL_READ(group.pos, optional_pos(object, "citation_group"));
  return group;
}

// Kinds whose records hold only a text value and a position.
template <class T>
[[gnu::noinline]] Read<ast::InlineNode> decode_text_like(const JsonValue& object,
                                                         const std::string& type,
                                                         std::string_view key) {
  T node;
  // `key` is a parameter because the JSON name varies: text and escaped text keep their string
  // under "value", critic comments under "text". All land in `node.value`.
  TOVEL_READ(node.value, required_string(object, type, key));
  TOVEL_READ(node.pos, optional_pos(object, type));
  return node;
}

// Kinds with children, attributes and a position.
template <class T>
[[gnu::noinline]] Read<ast::InlineNode> decode_children_like(const JsonValue& object,
                                                             const std::string& type) {
  // The node is built inside the result instead of in a local that would then be moved, so the
  // frame holds one `T` and not two. That counts here, since nested spans, insertions and
  // deletions pass through this function once per level. `node` is only a reference into `out`.
  Read<ast::InlineNode> out(std::in_place, std::in_place_type<T>);
  T& node = std::get<T>(*out);
  TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(node.children, required_inlines(object, type, "children"));
  TOVEL_READ(node.pos, optional_pos(object, type));
  return out;
}

// Every kind without an inline list of its own.
[[gnu::noinline]] Read<ast::InlineNode> decode_leaf_inline(const JsonValue& object,
                                                           const std::string& type) {
  // The many node locals below may share one frame because no branch decodes child inlines: this
  // function cannot be re-entered through its own callees. A kind that gains an inline list
  // belongs in a function of its own, called from `decode_inline`.
  if (type == "text") return decode_text_like<ast::Text>(object, type, "value");
  if (type == "escaped_text") return decode_text_like<ast::EscapedText>(object, type, "value");
  if (type == "critic_comment") return decode_text_like<ast::CriticComment>(object, type, "text");
  if (type == "smart_punctuation") {
    ast::SmartPunctuation node;
    TOVEL_READ(node.kind, required_string(object, type, "kind"));
    TOVEL_READ(node.value, required_string(object, type, "value"));
    TOVEL_READ(node.glyph, optional_string(object, "glyph"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "code") {
    ast::Code node;
    // Read before "value", so a malformed wrap list is reported ahead of a missing code text.
    TOVEL_READ(node.cell_wraps, decode_cell_wraps(object, "code"));
    TOVEL_READ(node.value, required_string(object, type, "value"));
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "image") {
    ast::Image image;
    TOVEL_READ(image, decode_image(object));
    return ast::InlineNode(std::move(image));
  }
  if (type == "math") return decode_math(object);
  if (type == "raw_inline") {
    ast::RawInline node;
    ast::CellWraps wraps;
    TOVEL_READ(wraps, decode_cell_wraps(object, "raw_inline"));
    // The guard keeps `mut()` from being called for raw inlines without wraps, the same rule
    // `decode_math` follows.
    if (wraps) node.rare.mut().cell_wraps = std::move(wraps);
    TOVEL_READ(node.format, required_string(object, type, "format"));
    TOVEL_READ(node.content, required_string(object, type, "content"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "literal_inline") {
    ast::LiteralInline node;
    TOVEL_READ(node.content, required_string(object, type, "content"));
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "symbol") {
    ast::Symbol node;
    TOVEL_READ(node.name, required_string(object, type, "name"));
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "autolink") {
    ast::AutoLink node;
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.href, required_string(object, type, "href"));
    std::optional<std::string> text;
    TOVEL_READ(text, optional_string(object, "text"));
    // An absent "text" and an explicit "" both end up as the empty string, so later code cannot
    // tell them apart.
    node.text = text.value_or(std::string());
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "heading_ref") {
    ast::CrossRef node;
    TOVEL_READ(node.target, required_string(object, type, "target"));
    TOVEL_READ(node.href, optional_string(object, "href"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "caption_number") {
    ast::CaptionNumber node;
    TOVEL_READ(node.n, optional_usize(object, "n"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "mention") {
    ast::Mention node;
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.user, required_string(object, type, "user"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "tag") {
    ast::Tag node;
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.name, required_string(object, type, "name"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }

  if (type == "abbreviation") {
    ast::Abbreviation node;
    TOVEL_READ(node.abbr, required_string(object, type, "abbr"));
    TOVEL_READ(node.expansion, required_string(object, type, "expansion"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "footnote_ref") {
    // The same node type as for "inline_footnote": a reference fills `label` and leaves `inline_`
    // alone, while `decode_inline_footnote` does the reverse.
    ast::Footnote node;
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    std::string label;
    TOVEL_READ(label, required_string(object, type, "label"));
    node.label = std::move(label);
    TOVEL_READ(node.number, optional_usize(object, "number"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }

  if (type == "non_breaking_space") {
    ast::NonBreakingSpace node;
    TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "soft_break") {
    ast::SoftBreak node;
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "hard_break") {
    ast::HardBreak node;
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  if (type == "cell_wrap") {
    ast::CellWrap node;
    TOVEL_READ(node.line, required_usize(object, type, "line"));
    std::optional<uint64_t> line;
    // Only the check matters. `positive_usize` returns an optional, which the macro needs
    // somewhere to put, so it goes to a local; `node.line` already holds the number. A line of 0
    // yields "cell_wrap.line must be at least 1".
    TOVEL_READ(line, positive_usize(node.line, "cell_wrap.line"));
    TOVEL_READ(node.row, optional_usize(object, "row"));
    TOVEL_READ(node.row, positive_usize(node.row, "cell_wrap.row"));
    TOVEL_READ(node.col, optional_usize(object, "col"));
    TOVEL_READ(node.col, positive_usize(node.col, "cell_wrap.col"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }

  if (type == "comment") {
    ast::Comment node;
    TOVEL_READ(node.block, required_bool(object, type, "block"));
    std::optional<bool> delimited;
    TOVEL_READ(delimited, optional_bool(object, "delimited"));
    // Absent means false, so only an explicit true marks the comment as delimited. "block", by
    // contrast, has no default and must be present.
    node.delimited = delimited.value_or(false);
    TOVEL_READ(node.content, required_string(object, type, "content"));
    TOVEL_READ(node.pos, optional_pos(object, type));
    return node;
  }
  // The end of the whole dispatch: a type arrives here only after `decode_inline` and each test
  // above have failed to match it. A new inline kind must therefore be tested in one of the two
  // functions, or its nodes are refused.
  return refuse(fmt::format("unknown inline node type {}", quoted_form(type)));
}

[[gnu::noinline]] Read<ast::InlineNode> decode_inline_extension(const JsonValue& object,
                                                                const std::string& type) {
  ast::InlineExtension node;
  TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(node.name, required_string(object, type, "name"));
  // Here "content" is an array of inline nodes, unlike the string of the same name in raw and
  // literal inlines, so this kind can nest.
  TOVEL_READ(node.content, required_inlines(object, type, "content"));
  TOVEL_READ(node.pos, optional_pos(object, type));
  return node;
}

[[gnu::noinline]] Read<ast::InlineNode> decode_inline_footnote(const JsonValue& object,
                                                               const std::string& type) {
  ast::Footnote node;
  TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
  ast::InlineList content;
  TOVEL_READ(content, required_inlines(object, type, "inline"));
  node.inline_ = std::move(content);
  TOVEL_READ(node.number, optional_usize(object, "number"));
  TOVEL_READ(node.pos, optional_pos(object, type));
  return node;
}

// Both sides are required members but either may be an empty array. "old" is decoded in full
// before "new" is looked at, so its errors come first.
[[gnu::noinline]] Read<ast::InlineNode> decode_substitution(const JsonValue& object,
                                                            const std::string& type) {
  ast::CriticSubstitute node;
  TOVEL_READ(node.old, required_inlines(object, type, "old"));
  TOVEL_READ(node.new_, required_inlines(object, type, "new"));
  TOVEL_READ(node.pos, optional_pos(object, type));
  return node;
}

}  // namespace

// A dispatcher with little of its own on the stack: it lies on every level of nested inlines.
Read<ast::InlineNode> decode_inline(const JsonValue& value) {
  // Refusals in this function go through the out-of-line helpers, which keeps message strings and
  // error objects off a frame that is repeated at every nesting level.
  if (!value.is_object()) return refuse_as<ast::InlineNode>("inline node must be an object");
  const JsonValue* type_value = value.find("type");
  // "inline node" stands in as owner because the kind is not known yet: a missing type reports
  // "inline node.type is required", and a number there "inline node.type must be a string".
  if (!type_value || !type_value->is_string())
    return bad_required_string<ast::InlineNode>(type_value, "inline node", "type");
  // A reference into the JSON tree, not a copy. The decoders below take it as the owner name in
  // their messages.
  const std::string& type = type_value->text;
  // The emphasis family is matched first, as its type strings map to one node type with different
  // kinds. The tests that follow pick out the other kinds with inline lists; the rest go to
  // `decode_leaf_inline`, which also refuses unknown names.
  if (std::optional<ast::EmphasisKind> kind = emphasis_kind(type))
    return decode_emphasis(value, type, *kind);
  if (type == "link") return decode_link(value);
  if (type == "span") return decode_children_like<ast::Span>(value, type);
  if (type == "insert") return decode_children_like<ast::CriticInsert>(value, type);
  if (type == "delete") return decode_children_like<ast::CriticDelete>(value, type);
  if (type == "ruby") return decode_ruby(value);
  if (type == "citation_group") return decode_citation_group(value);
  if (type == "inline_extension") return decode_inline_extension(value, type);
  if (type == "inline_footnote") return decode_inline_footnote(value, type);
  if (type == "substitution") return decode_substitution(value, type);
  return decode_leaf_inline(value, type);
}

Read<ast::InlineList> decode_inlines(const std::vector<JsonValue>& values) {
  ast::InlineList list;
  list.reserve(values.size());
  for (const JsonValue& value : values) {
    // The node is moved from its result straight into the list, so this recursive frame needs no
    // separate `ast::InlineNode` as a macro target.
    auto node = decode_inline(value);
    // `Failure` only refers to the error inside `node`. Its conversion to the return type happens
    // within this statement, while `node` still exists.
    if (!node) return Failure(node.error());
    list.push_back(std::move(*node));
  }
  return list;
}

// --- Images and citations ---------------------------------------------------------------------

Read<ast::Image> decode_image(const JsonValue& object) {
  ast::Image image;
  TOVEL_READ(image.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(image.src, required_string(object, "image", "src"));
  ast::ImageRare rare;
  // Must be present even when it is empty: "" is accepted, a missing "alt" is not.
  TOVEL_READ(rare.alt, required_string(object, "image", "alt"));
  if (const JsonValue* title = object.find("title")) {
    if (!title->is_string()) return refuse("title must be a string");
    rare.title = title->text;
  }
  if (const JsonValue* ref = object.find("ref")) {
    if (!ref->is_string()) return refuse("ref must be a string");
    rare.ref = ref->text;
  }
  TOVEL_READ(rare.raw_ref, optional_string(object, "rawRef"));
  // The rare fields are gathered in a local and compared with a default record, so `image.rare` is
  // assigned only when at least one of them differs from its default.
  if (!(rare == ast::ImageRare{})) image.rare = ast::RareFields<ast::ImageRare>(std::move(rare));
  TOVEL_READ(image.pos, optional_pos(object, "image"));
  return image;
}

Read<ast::Citation> decode_citation(const JsonValue& value) {
  if (!value.is_object()) return refuse("citation must be an object");
  // An entry without a type reports "citation.type is required"; one with another type is refused
  // before any other member is read.
  TOVEL_CHECK(expect_type(value, "citation"));
  ast::Citation citation;
  TOVEL_READ(citation.key, required_string(value, "citation", "key"));
  // Set by the presence of "mode" alone. This is provisional: `decode_citation_items` may still
  // turn it on for a whole group.
  citation.integral = value.find("mode") != nullptr;
  // The prefix, locator and suffix are inline lists, so decoding them re-enters `decode_inline`,
  // and a citation can contain further citation groups.
  TOVEL_READ(citation.prefix, optional_inlines(value, "prefix"));
  TOVEL_READ(citation.locator, optional_inlines(value, "locator"));
  TOVEL_READ(citation.locator_label, optional_string(value, "locatorLabel"));
  TOVEL_READ(citation.locator_value, optional_string(value, "locatorValue"));
  TOVEL_READ(citation.suffix, optional_inlines(value, "suffix"));
  TOVEL_READ(citation.suppress_author, required_bool(value, "citation", "suppressAuthor"));
  TOVEL_READ(citation.number, optional_usize(value, "number"));
  TOVEL_READ(citation.use_index, optional_usize(value, "useIndex"));
  TOVEL_READ(citation.pos, optional_pos(value, "citation"));
  return citation;
}

Read<std::vector<ast::Citation>> decode_citation_items(const std::vector<JsonValue>& items,
                                                       bool integral) {
  std::vector<ast::Citation> citations;
  citations.reserve(items.size());
  for (const JsonValue& item : items) {
    ast::Citation citation;
    TOVEL_READ(citation, decode_citation(item));
    citations.push_back(std::move(citation));
  }
  // A group marked integral whose items carry no mode of their own makes them all integral.
  if (integral && !citations.empty() &&
      std::none_of(citations.begin(), citations.end(),
                   [](const ast::Citation& c) { return c.integral; })) {
    // With an integral group of three items and no item mode, all three become integral. If just
    // one item has a mode, this is skipped: that item stays integral and the other two do not. An
    // empty group has nothing to mark.
    for (ast::Citation& citation : citations) citation.integral = true;
  }
  return citations;
}

}  // namespace tovel::ast_json::reader
