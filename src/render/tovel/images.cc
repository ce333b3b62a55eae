/*
 * Writes an image as source text in one of three forms: its stored raw reference, a reference to a
 * link definition, or an inline destination with title. The reference form is used only if the
 * label can be spelled and the definition found for it matches the image; otherwise the inline
 * form is the fallback.
 */
#include "render/tovel/images.h"

#include <algorithm>

#include "model/label_key.h"
#include "parse/label_spelling.h"
#include "render/tovel/attrs.h"
#include "render/tovel/errors.h"
#include "render/tovel/inline_pieces.h"
#include "render/tovel/links.h"
#include "render/tovel/text_escape.h"

namespace tovel::render_tovel {

const LinkDefinitionTarget* find_link_definition(const TovelContext& context,
                                                 std::string_view label) {
  if (context.link_definitions->empty()) return nullptr;
  // The result points into the context's table, so it must not outlive the entry.
  auto found = context.link_definitions->find(label_key(label));
  return found == context.link_definitions->end() ? nullptr : &found->second;
}

std::optional<ast::Attrs> reference_source_attrs(const ast::OptAttrs& attrs,
                                                 const LinkDefinitionTarget* definition) {
  if (!attrs) return std::nullopt;
  ast::Attrs copy = *attrs;
  if (definition && definition->attrs) {
    // A tree not resolved by the parser may hold fewer classes than its definition: then
    // every class goes.
    const std::size_t k = std::min(definition->attrs->classes.size(), copy.classes.size());
    // Classes are dropped from the front by count, without comparing names: two on the definition
    // turn {a, b, c} into {c}.
    copy.classes.erase(copy.classes.begin(), copy.classes.begin() + k);
  }
  return copy;
}

std::string destination_title_part(const std::optional<std::string>& title,
                                   InTableCell in_table_cell, TitleLines lines) {
  if (!title) return {};
  return link_title_spelling("image", *title, in_table_cell == InTableCell::Yes, lines);
}

std::string render_image_with_attrs(const ast::Image& image, std::string_view attrs_text,
                                    InTableCell in_table_cell, TitleLines title_lines,
                                    const TovelContext& context) {
  const ast::ImageRare& rare = *image.rare;
  // Returned verbatim, before any escaping or matching against definitions.
  if (rare.ref && rare.raw_ref) return *rare.raw_ref;
  const std::optional<std::string> title =
      rare.title ? std::optional<std::string>(*rare.title) : std::nullopt;
  const std::string alt = escape_image_alt(rare.alt, in_table_cell);
  if (rare.ref) {
    const std::string& label = *rare.ref;
    // The label is written unescaped below, so one that needs escaping cannot be used; inside a
    // table cell a "|" also rules it out.
    const bool usable =
        !(in_table_cell == InTableCell::Yes && label.find('|') != std::string::npos) &&
        parse::reference_label_has_source_spelling(label);
    const LinkDefinitionTarget* definition = find_link_definition(context, label);
    if (usable && reference_target_matches(definition, image.src, title, image.attrs)) {
      // The definition supplies its own classes, so only the remaining attributes are written
      // here. The caller's attrs_text serves the inline form alone.
      const auto own = reference_source_attrs(image.attrs, definition);
      return "![" + alt + "][" + label + "]" +
             render_attrs_with_markers(
                 own ? &*own : nullptr, context.open_delimiters,
                 context.bracketed_depth != 0 ? BracketQuoting::On : BracketQuoting::Off);
    }
    // Reports the lost reference, then falls through to the inline form, which keeps the
    // destination and title.
    record_unspellable("image", "reference fields have no faithful source spelling");
  }
  return "![" + alt + "](" + escape_destination(image.src) +
         destination_title_part(title, in_table_cell, title_lines) + ")" + std::string(attrs_text);
}

}  // namespace tovel::render_tovel
