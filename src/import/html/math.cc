// Math: formulas in two spellings become `Math` inlines holding TeX. MathML gives its TeX
// through a TeX annotation, its "alttext" or, when the MathML is hidden and a fallback image
// follows, that image's "alt"; MathML without TeX is read as linear text when its tokens allow
// it. The engine's own spelling is an element with the classes "math" and "inline" or
// "display" whose text is the TeX between "\(" and "\)" or "\[" and "\]".
//
// Invariants:
// - A formula's content is charged to the budgets before anything reads it whole.
// - Every reading here is an explicit-stack walk or a scan of one sibling list.
#include <algorithm>

#include <fmt/format.h>

#include "base/chars.h"
#include "base/unicode.h"
#include "import/html/block_mapping.h"
#include "import/html/run_passes.h"
#include "import/html/verbatim_lines.h"

namespace tovel::html_import {
namespace {

// Turns formulas into `Math` inlines, or into plain text when no TeX is found. For MathML,
// `inline_math` leads: it asks `math_tex` for TeX, charges the subtree, and then builds the
// formula or, when `roundtrip()` is false, tries `linear_math_text`. `fallback_image` serves both
// the search for TeX and the later record of the image that repeats it. `tovel_math` is a separate
// entry for elements carrying the engine's classes, and it cleans their attributes through
// `math_attrs`. The sibling searches share one idea of blankness, in which comments and layout
// space count as nothing.
bool is_significant_math_node(const Node* node) {
  if (node->kind() == html5::NodeKind::comment) return false;
  return !(node->kind() == html5::NodeKind::text && is_layout_space_only(node->data()));
}

std::string_view trim_unicode(std::string_view text) { return unicode::trim_white_space(text); }

// The value is trimmed and lower-cased before an exact comparison, so " LaTeX " is accepted while
// "application/x-tex; x" is not.
bool is_tex_encoding(std::string_view encoding) {
  std::string lowered(trim_unicode(encoding));
  for (char& c : lowered) c = parse::ascii_lowered(c);
  return lowered == "latex" || lowered == "text/x-tex" || lowered == "application/x-tex";
}

// The parent is a `span` hidden by its style, and everything in it besides `node` is blank.
bool hidden_wrapper(const Node* node) {
  const Node* parent = node->parent();
  if (parent == nullptr || local_name(parent) != "span") return false;
  for (const Node* child : parent->children()) {
    if (child != node && is_significant_math_node(child)) return false;
  }
  return true;
}

// Stops at the first sibling that is neither a comment nor blank text, whatever its kind, so
// callers must check what they got.
const Node* first_significant_after(const Node* node) {
  for (const Node* next = node->next_sibling(); next != nullptr; next = next->next_sibling()) {
    if (is_significant_math_node(next)) return next;
  }
  return nullptr;
}

// The `<=` test depends on the enum declaring the letter categories first and ending them with
// `Lo`; reordering it would change which tokens get a space between them.
bool is_alphanumeric(char32_t c) {
  using unicode::Category;
  Category category = unicode::general_category(c);
  return category <= Category::Lo || unicode::is_numeric(c);
}

// The text must not be empty, or `size() - 1` wraps around. The loop steps back over UTF-8
// continuation bytes: for "é", stored as C3 A9, it starts on A9, moves to C3 and decodes from
// there.
char32_t last_code_point(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::decode_utf8(text, start).code_point;
}

bool has_class_named(const ast::Attrs& attributes, std::string_view name) {
  return std::find(attributes.classes.begin(), attributes.classes.end(), name) !=
         attributes.classes.end();
}

}  // namespace

// The image must be the very next significant sibling; any text or other element in between rules
// it out. When the node is the last thing in a `span` that holds nothing else of significance, the
// search goes on once from that `span`, so `<span><math/></span> <img>` still finds the image.
const Node* fallback_image(const Node* node) {
  if (node->parent() == nullptr) return nullptr;
  const Node* next = first_significant_after(node);
  if (next == nullptr && hidden_wrapper(node)) next = first_significant_after(node->parent());
  if (next == nullptr || local_name(next) != "img") return nullptr;
  return next;
}

// Sources are tried from the most explicit to the least: an annotation names its encoding, while
// the other two are merely assumed to be TeX. The source is returned with the text because
// `inline_math` reports the assumed ones. A blank value counts as absent and lets the next source
// have its turn.
std::optional<std::pair<Importer::TexSource, std::string>> Importer::math_tex(const Node* math) {
  for (const Node* semantics : math->children()) {
    if (local_name(semantics) != "semantics") continue;
    for (const Node* annotation : semantics->children()) {
      if (local_name(annotation) != "annotation") continue;
      auto encoding = attribute(annotation, "encoding");
      if (!encoding || !is_tex_encoding(*encoding)) continue;
      std::string content = flat_text(annotation);
      std::string_view trimmed = trim_unicode(content);
      // The result owns its text, since `trimmed` points into the local `content`.
      if (!trimmed.empty()) return std::pair{TexSource::Annotation, std::string(trimmed)};
    }
  }
  if (auto alttext = attribute(math, "alttext")) {
    std::string_view trimmed = trim_unicode(*alttext);
    if (!trimmed.empty()) return std::pair{TexSource::Alttext, std::string(trimmed)};
  }
  // A visible formula followed by an image may be unrelated to it, so the image's alt is
  // considered only when the `math` element or the `span` around it alone is hidden.
  bool hidden = hidden_by_style(math) || (hidden_wrapper(math) && hidden_by_style(math->parent()));
  if (hidden) {
    if (const Node* image = fallback_image(math)) {
      if (auto alt = attribute(image, "alt")) {
        std::string_view trimmed = trim_unicode(*alt);
        if (!trimmed.empty()) return std::pair{TexSource::FallbackAlt, std::string(trimmed)};
      }
    }
  }
  return std::nullopt;
}

// Succeeds only if the whole subtree is tokens in plain sequence. Anything with a layout of its
// own, such as `msup` or `mfrac`, gives nullopt, because flattening would change the meaning: x
// squared would read as "x2".
std::optional<std::string> linear_math_text(const Node* math) {
  std::string out;
  bool pending_space = false;
  std::vector<const Node*> stack;
  // Children are pushed last to first, so that popping from the back visits them in document
  // order.
  auto push_children = [&](const Node* parent) {
    for (const Node* child = parent->last_child(); child != nullptr;
         child = child->previous_sibling()) {
      stack.push_back(child);
    }
  };
  push_children(math);
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node->kind() == html5::NodeKind::comment) continue;
    if (node->kind() == html5::NodeKind::text) {
      if (is_layout_space_only(node->data())) continue;
      // Text outside a token element has no defined role in MathML, so the reading is given up
      // rather than guessed.
      return std::nullopt;
    }
    if (!node->is_element()) return std::nullopt;
    std::string_view name = local_name(node);
    if (name == "mi" || name == "mn" || name == "mo" || name == "mtext") {
      std::string raw;
      for (const Node* child : node->children()) {
        if (child->kind() != html5::NodeKind::text) return std::nullopt;
        raw += child->data();
      }
      std::string collapsed = collapse(raw);
      std::string_view token = collapsed;
      while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
      while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
      // A space is written only where it keeps two words or numbers apart: "sin", `mspace`, "x"
      // gives "sin x", but "x", `mspace`, "=" gives "x=". Testing `out` for emptiness first also
      // meets the precondition of `last_code_point`.
      if (pending_space && !out.empty() && !token.empty() &&
          is_alphanumeric(last_code_point(out)) &&
          is_alphanumeric(unicode::decode_utf8(token, 0).code_point)) {
        out += ' ';
      }
      out += token;
      pending_space = false;
    } else if (name == "mrow" || name == "mstyle" || name == "mpadded") {
      push_children(node);
    } else if (name == "mspace") {
      // The space is only remembered here, because whether it is written depends on the next
      // token; one at the very end leaves no trailing blank.
      pending_space = true;
    } else if (name == "semantics") {
      // Only the first significant child is read. The later children of `semantics` are
      // annotations of the same formula, and reading them too would repeat it.
      const Node* first = nullptr;
      for (const Node* child : node->children()) {
        if (is_significant_math_node(child)) {
          first = child;
          break;
        }
      }
      if (first == nullptr) return std::nullopt;
      stack.push_back(first);
    } else {
      return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Three results must be told apart: an error when a budget is exceeded, a list (possibly empty)
// when the element has been dealt with, and an empty optional when the decision is left to the
// caller.
ImportResult<std::optional<ast::InlineList>> Importer::inline_math(Node* math,
                                                                   const std::string& path,
                                                                   std::size_t depth) {
  constexpr std::string_view kDropped =
      "Dropped <math>: no TeX annotation and no alttext, and its children are a token stream, "
      "not an equation";
  ast::InlineList out;
  if (auto tex = math_tex(math)) {
    if (auto charged = charge_subtree(math, depth); !charged) {
      return std::unexpected(charged.error());
    }
    ast::OptAttrs attributes = attrs(math, path);
    if (tex->first == TexSource::Alttext) {
      diag(HtmlImportDiagnosticCode::EncodingAssumed,
           "Read <math> through its alttext: MathML does not declare the encoding of alttext, so "
           "TeX is assumed",
           MigrationSeverity::kInfo, path, math);
    } else if (tex->first == TexSource::FallbackAlt) {
      diag(HtmlImportDiagnosticCode::EncodingAssumed,
           "Read <math> through its fallback image's alt: nothing declares the encoding of alt, "
           "so TeX is assumed",
           MigrationSeverity::kInfo, path, math);
    }
    // The TeX may have come from another source, yet an image whose alt says the same is still
    // recorded as consumed. An image with a different alt is left alone. This comparison must come
    // before `tex->second` is moved into the formula.
    if (const Node* image = fallback_image(math)) {
      auto alt = attribute(image, "alt");
      if (alt && trim_unicode(*alt) == tex->second) consumed_fallback_images.insert(image);
    }
    ast::Math formula;
    formula.content = std::move(tex->second);
    // A missing attribute, or a value other than exactly "block", makes the formula inline.
    formula.display = attribute(math, "display") == "block";
    // The allowed line shapes depend on both the kind of formula and the place it stands in, hence
    // the check for an open description.
    if (for_source) {
      // An annotation or alttext may hold lines the writer cannot keep inside a formula.
      VerbatimLines lines = spellable_verbatim_lines(
          formula.content, formula.display ? VerbatimKind::DisplayMath : VerbatimKind::InlineMath,
          open_descriptions > 0 ? VerbatimPlace::Description : VerbatimPlace::Paragraph);
      if (lines.joined) {
        diag(HtmlImportDiagnosticCode::StructureUnspellable,
             "Flattened a line break in <math>: its lines have no Tovel spelling inside a "
             "paragraph, so they are joined with spaces",
             MigrationSeverity::kWarning, path, math);
      }
      formula.content = std::move(lines.text);
    }
    formula.attrs = std::move(attributes);
    out.push_back(std::move(formula));
    return out;
  }
  if (!roundtrip()) {
    if (auto charged = charge_subtree(math, depth); !charged) {
      return std::unexpected(charged.error());
    }
    // Read as text only once the whole subtree is charged: the budgets bound the reading.
    if (auto linear = linear_math_text(math)) {
      diag(HtmlImportDiagnosticCode::ElementUnwrapped,
           "Imported <math> as its text: no TeX annotation and no alttext, and its tokens read in "
           "order",
           MigrationSeverity::kWarning, path, math);
      out.push_back(ast::Text{std::move(*linear)});
    } else {
      diag(HtmlImportDiagnosticCode::ElementDropped, std::string(kDropped),
           MigrationSeverity::kWarning, path, math);
    }
    return out;
  }
  // Reached only when `roundtrip()` is true. The test is on the serialised HTML, so a line break
  // anywhere in the subtree counts, even one between tokens, and inside a table cell it causes the
  // element to be dropped.
  if (open_table_cells > 0 && html(math).find_first_of("\r\n") != std::string::npos) {
    if (auto charged = charge_subtree(math, depth); !charged) {
      return std::unexpected(charged.error());
    }
    diag(HtmlImportDiagnosticCode::ElementDropped, std::string(kDropped),
         MigrationSeverity::kWarning, path, math);
    return out;
  }
  // Nothing has been charged or reported on this path, so the caller starts from a clean state.
  // This differs from the empty list returned above, which means the element was dropped.
  return std::optional<ast::InlineList>();
}

// Returns nullopt on the slightest mismatch and reports nothing, so a caller can try this reading
// on an element and still treat it in another way.
std::optional<ast::Math> Importer::tovel_math(const Node* element,
                                              const ast::OptAttrs& attributes) {
  if (!attributes || !has_class_named(*attributes, "math")) return std::nullopt;
  bool is_inline = has_class_named(*attributes, "inline");
  bool display = has_class_named(*attributes, "display");
  // Equal flags mean that neither class or both are present; in both cases the kind of formula is
  // undecided.
  if (is_inline == display) return std::nullopt;
  std::string content;
  for (const Node* child : element->children()) {
    if (child->kind() != html5::NodeKind::text) return std::nullopt;
    content += child->data();
  }
  std::string_view trimmed = trim_unicode(content);
  std::string_view open = display ? "\\[" : "\\(";
  std::string_view close = display ? "\\]" : "\\)";
  // The delimiters must agree with the class: "\[x\]" under "inline" is refused. The size check
  // also keeps `size() - 4` below from wrapping.
  if (trimmed.size() < 4 || !trimmed.starts_with(open) || !trimmed.ends_with(close)) {
    return std::nullopt;
  }
  // Two bytes go from each end: "\(x^2\)" has 7 bytes, so 3 are taken from offset 2, giving "x^2".
  std::string inner = collapse(trimmed.substr(2, trimmed.size() - 4));
  std::string_view tex = trim_unicode(inner);
  if (tex.empty()) return std::nullopt;
  ast::Math formula;
  formula.content = std::string(tex);
  formula.display = display;
  formula.attrs = math_attrs(attributes, display);
  return formula;
}

// Removes what the formula itself already expresses, working on a copy. Only the first match of
// each class goes, so "math math inline wide" becomes "math wide" for an inline formula. A `role`
// other than "math" is kept.
ast::OptAttrs math_attrs(const ast::OptAttrs& attributes, bool display) {
  if (!attributes) return attributes;
  ast::OptAttrs copy = attributes;
  auto drop_first = [&](std::string_view name) {
    auto found = std::find(copy->classes.begin(), copy->classes.end(), name);
    if (found != copy->classes.end()) copy->classes.erase(found);
  };
  drop_first("math");
  drop_first(display ? "display" : "inline");
  auto role = copy->key_values.find("role");
  if (role != copy->key_values.end() && role->second == "math") copy->key_values.erase(role);
  // When nothing is left, absent attributes are returned rather than an empty set, so the formula
  // looks as if it never had any.
  if (!copy->id && copy->classes.empty() && copy->key_values.empty()) return ast::OptAttrs();
  return copy;
}

}  // namespace tovel::html_import
