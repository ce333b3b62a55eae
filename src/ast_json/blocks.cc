/*
 * Turns block nodes into JSON objects by appending to the encoder's string and pushing whatever
 * must come later onto its task stack. `encode_block_step` picks the route by node type: a leaf is
 * written whole, while a container writes its members up to the first nested value and returns.
 * What follows is a tail, a deferred step pushed before the children so that it comes off the
 * stack after them. A tail may itself open another list and push a further closer, as titles and
 * captions do. Member order in the text therefore follows from push order, and the closing brace
 * has to be a node's last output.
 */
#include "ast_json/blocks.h"

#include <type_traits>
#include <variant>

#include "ast_json/tables.h"
#include "ast_json/values.h"
#include "base/panic.h"

namespace tovel::ast_json {
namespace {

using ast::BlockNode;

// --- Tails ------------------------------------------------------------------------------------

void list_tail(Encoder& encoder, const EncodeTask& task) {
  // Runs once the items and their "]" are written. The task only borrows the list, so the tree
  // must stay alive and unchanged for the whole run.
  const auto& list = task.as<ast::List>();
  std::string& out = encoder.out;
  Writer writer(out);
  // A start of 1 is left out just like an unset one; a list starting at 0 or 3 carries "start".
  if (list.start && *list.start != 1) writer.usize("start", *list.start);
  if (list.ol_type) {
    // Indexed by the numeric value of `ol_type`, so this order must match the enumerators, and a
    // new enumerator needs an entry here.
    static constexpr const char* kTypes[] = {"a", "A", "i", "I"};
    writer.string("olType", kTypes[static_cast<size_t>(*list.ol_type)]);
  }
  if (list.delim) write_char_string(writer.key("delim"), *list.delim);
  if (list.bullet_char) write_char_string(writer.key("bulletChar"), *list.bullet_char);
  writer.true_flag("bareMarker", list.bare_marker);
  close_now(out, list);
}

// Closes an item after its blocks. `checked` has three states: unset writes no member, while a set
// false still writes "checked":false.
void list_item_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& item = task.as<ast::ListItem>();
  Writer writer(encoder.out);
  if (item.checked) writer.boolean("checked", *item.checked);
  if (item.task_state) write_char_string(writer.key("taskState"), *item.task_state);
  close_now(encoder.out, item);
}

// After an admonition's or directive's title: "label", then the body at the node's own depth.
template <class T>
void after_title(Encoder& encoder, const EncodeTask& task) {
  // Second stage of `encode_titled`, run after the title's "]". The children are still to come, so
  // the closer is deferred with `finish` and pushed before them; `close_now` would end the object
  // too early.
  const T& node = task.as<T>();
  Writer writer(encoder.out);
  writer.optional_string("label", node.label);
  writer.key("children") += '[';
  finish(encoder, node);
  encoder.schedule_blocks(node.children, task.depth);
}

// Directive without a title, div, extension container: "label" after the children.
template <class T>
void label_tail(Encoder& encoder, const EncodeTask& task) {
  // Nothing of the node is left to schedule here, so the brace can be written at once.
  const T& node = task.as<T>();
  Writer writer(encoder.out);
  writer.optional_string("label", node.label);
  close_now(encoder.out, node);
}

void section_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& section = task.as<ast::Section>();
  Writer writer(encoder.out);
  if (section.level) writer.usize("level", *section.level);
  close_now(encoder.out, section);
}

// Adds the optional "lines" after the children, one inner array per stanza: stanzas of two lines
// and one line give [["a","b"],["c"]]. A set but empty value gives "lines":[], an unset one no
// member.
void line_block_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& line_block = task.as<ast::LineBlock>();
  std::string& out = encoder.out;
  if (line_block.lines) {
    Writer(out).key("lines") += '[';
    bool first = true;
    for (const std::vector<std::string>& stanza : *line_block.lines) {
      if (!first) out.push_back(',');
      first = false;
      write_string_array(out, stanza);
    }
    out.push_back(']');
  }
  close_now(out, line_block);
}

void definition_list_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& list = task.as<ast::DefinitionList>();
  Writer(encoder.out).true_flag("loose", list.loose);
  close_now(encoder.out, list);
}

// Last stage of a figure. Both paths close the object exactly once: with a short caption the
// closer waits under its inlines, without one it is written right away.
void figure_after_caption(Encoder& encoder, const EncodeTask& task) {
  const auto& figure = task.as<ast::Figure>();
  if (figure.short_caption) {
    Writer(encoder.out).key("shortCaption") += '[';
    finish(encoder, figure);
    encoder.schedule_inlines(*figure.short_caption, task.depth);
    return;
  }
  close_now(encoder.out, figure);
}

// Middle stage of a figure, run when the target object is complete. "caption" is written even when
// empty, as [], and the next stage is pushed beneath its inlines. They run at the figure's own
// depth, not one deeper.
void figure_after_target(Encoder& encoder, const EncodeTask& task) {
  const auto& figure = task.as<ast::Figure>();
  Writer(encoder.out).key("caption") += '[';
  encoder.push_deferred(figure_after_caption, &figure, task.depth);
  encoder.schedule_inlines(figure.caption, task.depth);
}

// Unlike a figure's, a group's caption is optional: unset leaves the member out and closes the
// object at once.
void figure_group_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& group = task.as<ast::FigureGroup>();
  if (group.caption) {
    Writer(encoder.out).key("caption") += '[';
    finish(encoder, group);
    encoder.schedule_inlines(*group.caption, task.depth);
    return;
  }
  close_now(encoder.out, group);
}

// The payload comes after the fallback object, which is why it cannot be written with the name and
// version in the head.
void block_extension_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& extension = task.as<ast::BlockExtension>();
  Writer writer(encoder.out);
  write_payload_field(writer, extension.payload);
  close_now(encoder.out, extension);
}

// --- Containers -------------------------------------------------------------------------------

template <class T>
void encode_titled(Encoder& encoder, const T& node, std::string_view type_name, uint32_t depth) {
  // Decides where "label" goes when there is no title: a directive has it after "children", an
  // admonition before. With a title both have it between "title" and "children", through
  // `after_title`.
  constexpr bool kDirective = std::is_same_v<T, ast::Directive>;
  std::string& out = encoder.out;
  typed(out, type_name);
  Writer writer(out);
  writer.string("kind", node.kind);
  if (node.title) {
    // The title is the first list; the body follows at the node's own depth.
    writer.key("title") += '[';
    // The deferred step keeps the node's own depth while the title goes one deeper. For a node at
    // depth 4 the title's inlines run at 5 and the body at 4; without a title the body runs at 5.
    encoder.push_deferred(after_title<T>, &node, depth);
    encoder.schedule_inlines(*node.title, depth + 1);
    return;
  }
  if constexpr (kDirective) {
    writer.key("children") += '[';
    encoder.push_deferred(label_tail<T>, &node, depth);
  } else {
    writer.optional_string("label", node.label);
    writer.key("children") += '[';
    finish(encoder, node);
  }
  // Both branches above have written the "[" and pushed a step that closes the object, which is
  // what `schedule_blocks` relies on.
  encoder.schedule_blocks(node.children, depth + 1);
}

// Shared by both kinds that are written as "div"; `T` needs `children`, `label`, `attrs` and
// `pos`.
template <class T>
void encode_div_like(Encoder& encoder, const T& node, uint32_t depth) {
  typed(encoder.out, "div");
  encoder.out += ",\"children\":[";
  encoder.push_deferred(label_tail<T>, &node, depth);
  encoder.schedule_blocks(node.children, depth + 1);
}

// The kinds written in one go, without tasks. `encode_block_step` and the `BlockNode` overload of
// `write_block_leaf` both select by this list, so a kind added here also needs a branch in the
// leaf template, or its assertion stops the build.
template <class T>
constexpr bool kLeafBlock =
    std::is_same_v<T, ast::CodeBlock> || std::is_same_v<T, ast::AbbreviationDef> ||
    std::is_same_v<T, ast::LinkReferenceDefinition> || std::is_same_v<T, ast::RawBlock> ||
    std::is_same_v<T, ast::Comment> || std::is_same_v<T, ast::Image> ||
    std::is_same_v<T, ast::ThematicBreak>;

// Head of every container kind without a step of its own; schedules the rest.
template <class T>
void encode_block_container(Encoder& encoder, const T& node, uint32_t depth) {
  std::string& out = encoder.out;
  if constexpr (std::is_same_v<T, ast::Heading>) {
    typed(out, "heading");
    out += ",\"level\":";
    write_usize(out, node.level);
    out += ",\"children\":[";
    // The closer goes in before the inlines. With two inlines the stack then holds, bottom to top:
    // closer, "]", second, ",", first.
    finish(encoder, node);
    encoder.schedule_inlines(node.children, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::List>) {
    typed(out, "list");
    out += ",\"ordered\":";
    write_bool(out, node.ordered);
    out += ",\"tight\":";
    write_bool(out, node.tight);
    out += ",\"items\":[";
    // Items get the list's own depth and hand it on, so in a list at depth 1 the item's blocks
    // also run at 1.
    encoder.push_deferred(list_tail, &node, depth);
    encoder.schedule(node.items, EncodeTask::Kind::ListItem, depth);
  } else if constexpr (std::is_same_v<T, ast::Admonition>) {
    encode_titled(encoder, node, "admonition", depth);
  } else if constexpr (std::is_same_v<T, ast::Directive>) {
    encode_titled(encoder, node, "directive", depth);
  } else if constexpr (std::is_same_v<T, ast::Div> || std::is_same_v<T, ast::ExtensionContainer>) {
    // An extension container travels as a div; its generator is not part of the format.
    encode_div_like(encoder, node, depth);
  } else if constexpr (std::is_same_v<T, ast::Section>) {
    typed(out, "section");
    out += ",\"children\":[";
    encoder.push_deferred(section_tail, &node, depth);
    encoder.schedule_blocks(node.children, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::LineBlock>) {
    typed(out, "line_block");
    out += ",\"children\":[";
    encoder.push_deferred(line_block_tail, &node, depth);
    encoder.schedule_blocks(node.children, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::DefinitionList>) {
    typed(out, "definition_list");
    out += ",\"items\":[";
    // The "]" and the commas are pushed by hand because the entries come from two vectors per
    // item, while `schedule` takes a single one.
    encoder.push_deferred(definition_list_tail, &node, depth);
    // One flat list: per item its terms, then its descriptions. Pushed last to first.
    encoder.push_char(']');
    // Set once an entry has been pushed, so that a comma goes between two entries even across
    // items, and an item with no terms or definitions adds none. Terms t0, t1 and description d0
    // are pushed as d0 "," t1 "," t0 and come back as t0, t1, d0.
    bool any = false;
    for (size_t i = node.items.size(); i-- > 0;) {
      const ast::DefinitionItem& item = node.items[i];
      for (size_t d = item.definitions.size(); d-- > 0;) {
        if (any) encoder.push_char(',');
        encoder.push(EncodeTask::Kind::DefinitionDescription, &item.definitions[d], depth);
        any = true;
      }
      for (size_t t = item.terms.size(); t-- > 0;) {
        if (any) encoder.push_char(',');
        encoder.push(EncodeTask::Kind::DefinitionTerm, &item.terms[t], depth);
        any = true;
      }
    }
  } else if constexpr (std::is_same_v<T, ast::Figure>) {
    typed(out, "figure");
    out += ",\"target\":";
    // Pushed first, so it runs after the target. The target is a single object without brackets,
    // and its pointer is dereferenced when the task runs, so it must not be null.
    encoder.push_deferred(figure_after_target, &node, depth);
    encoder.push(EncodeTask::Kind::FigureTarget, node.target.get(), depth);
  } else if constexpr (std::is_same_v<T, ast::FigureGroup>) {
    typed(out, "figure_group");
    out += ",\"children\":[";
    encoder.push_deferred(figure_group_tail, &node, depth);
    encoder.schedule_blocks(node.children, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::CitationDefinition>) {
    typed(out, "citation_definition");
    out += ",\"key\":";
    write_string(out, node.key);
    out += ",\"children\":[";
    finish(encoder, node);
    encoder.schedule_inlines(node.children, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::BlockExtension>) {
    typed(out, "block_extension");
    Writer writer(out);
    writer.string("name", node.name);
    writer.optional_string("version", node.version);
    writer.key("fallback");
    encoder.push_deferred(block_extension_tail, &node, depth);
    // The fallback is an ordinary block task and is depth-checked, hence one level deeper; its
    // pointer must not be null either.
    encoder.push(EncodeTask::Kind::Block, node.fallback.get(), depth + 1);
  } else {
    // Both conditions depend on `T`, so they fire only for a kind that reaches this branch. A new
    // block kind without a head fails to build instead of writing nothing.
    static_assert(!kLeafBlock<T>, "leaf blocks are written whole");
    static_assert(sizeof(T) == 0, "every container kind has a head");
  }
}

// Declared ahead so that the visitor in `encode_block_step` finds the template for a single kind,
// and not just the overload for a whole `BlockNode`.
template <class T>
void write_block_leaf(std::string& out, const T& node);

}  // namespace

// Flags have to be written before "children", because after that "[" the next output belongs to
// the inlines.
void encode_paragraph_task(Encoder& encoder, const ast::Paragraph& paragraph, uint32_t depth) {
  typed(encoder.out, "paragraph");
  if (paragraph.block_image) encoder.out += ",\"blockImage\":true";
  encoder.out += ",\"children\":[";
  finish(encoder, paragraph);
  encoder.schedule_inlines(paragraph.children, depth + 1);
}

// The children are checked one level deeper: a quote at depth 607 still writes its own members,
// but its child blocks at 608 are refused.
void encode_block_quote_task(Encoder& encoder, const ast::BlockQuote& quote, uint32_t depth) {
  typed(encoder.out, "block_quote");
  if (quote.fenced) encoder.out += ",\"fenced\":true";
  encoder.out += ",\"children\":[";
  finish(encoder, quote);
  encoder.schedule_blocks(quote.children, depth + 1);
}

void encode_block_step(Encoder& encoder, const BlockNode& block, uint32_t depth) {
  // The visitor is compiled once per alternative, so each node type gets its route at build time.
  // Paragraphs, quotes and tables have functions of their own because figure targets use them too.
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Paragraph>) {
          encode_paragraph_task(encoder, node, depth);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          encode_block_quote_task(encoder, node, depth);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          encode_table_task(encoder, node, depth);
        } else if constexpr (kLeafBlock<T>) {
          write_block_leaf(encoder.out, node);
        } else {
          encode_block_container(encoder, node, depth);
        }
      },
      block.as_variant());
}

// The item's blocks take the depth passed in, without adding one.
void encode_list_item_task(Encoder& encoder, const ast::ListItem& item, uint32_t depth) {
  typed(encoder.out, "list_item");
  encoder.out += ",\"children\":[";
  encoder.push_deferred(list_item_tail, &item, depth);
  encoder.schedule_blocks(item.children, depth);
}

// Terms hold inlines and descriptions hold blocks, so the two steps differ in the scheduler they
// call.
void encode_definition_term_task(Encoder& encoder, const ast::DefinitionTerm& term,
                                 uint32_t depth) {
  typed(encoder.out, "definition_term");
  encoder.out += ",\"children\":[";
  finish(encoder, term);
  encoder.schedule_inlines(term.children, depth);
}

void encode_definition_description_task(Encoder& encoder, const ast::DefinitionDef& description,
                                        uint32_t depth) {
  typed(encoder.out, "definition_description");
  encoder.out += ",\"children\":[";
  finish(encoder, description);
  encoder.schedule_blocks(description.children, depth);
}

// Images and code blocks are finished here. The other kinds push tasks that land above the waiting
// `figure_after_target`, so the caption cannot start before the whole target is written.
void encode_figure_target_task(Encoder& encoder, const ast::FigureTarget& target, uint32_t depth) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Image>) {
          write_image(encoder.out, node);
        } else if constexpr (std::is_same_v<T, ast::BlockQuote>) {
          encode_block_quote_task(encoder, node, depth);
        } else if constexpr (std::is_same_v<T, ast::Table>) {
          encode_table_task(encoder, node, depth);
        } else if constexpr (std::is_same_v<T, ast::CodeBlock>) {
          write_code_block(encoder.out, node);
        } else {
          // Makes the build fail if the target variant gains a kind that has no branch here.
          static_assert(std::is_same_v<T, ast::Paragraph>);
          encode_paragraph_task(encoder, node, depth);
        }
      },
      target);
}

void write_code_block(std::string& out, const ast::CodeBlock& code) {
  typed(out, "code_block");
  Writer writer(out);
  writer.string("content", code.content);
  writer.optional_string("lang", code.lang);
  writer.optional_string("header", code.header);
  writer.optional_string("label", code.label);
  close_now(out, code);
}

// "alt" is a required member, unlike the title and the two references, which appear only when set.
void write_image(std::string& out, const ast::Image& image) {
  typed(out, "image");
  Writer writer(out);
  writer.string("src", image.src);
  writer.string("alt", image.rare->alt);
  writer.optional_string("title", image.rare->title);
  writer.optional_string("ref", image.rare->ref);
  writer.optional_string("rawRef", image.rare->raw_ref);
  close_now(out, image);
}

// "block" is written for either value, "delimited" only when true.
void write_comment(std::string& out, const ast::Comment& comment) {
  typed(out, "comment");
  Writer writer(out);
  writer.boolean("block", comment.block);
  writer.true_flag("delimited", comment.delimited);
  writer.string("content", comment.content);
  // The null pointer leaves "attrs" out; only the position and the brace follow.
  write_attrs_pos_close(out, nullptr, &comment.pos);
}

namespace {

// Needs only the output string, since a leaf has no child nodes to schedule.
template <class T>
void write_block_leaf(std::string& out, const T& node) {
  if constexpr (std::is_same_v<T, ast::CodeBlock>) {
    write_code_block(out, node);
  } else if constexpr (std::is_same_v<T, ast::Image>) {
    write_image(out, node);
  } else if constexpr (std::is_same_v<T, ast::Comment>) {
    write_comment(out, node);
  } else if constexpr (std::is_same_v<T, ast::AbbreviationDef>) {
    typed(out, "abbreviation_def");
    Writer writer(out);
    writer.string("abbr", node.abbr);
    writer.string("expansion", node.expansion);
    write_attrs_pos_close(out, nullptr, &node.pos);
  } else if constexpr (std::is_same_v<T, ast::LinkReferenceDefinition>) {
    typed(out, "link_reference_definition");
    Writer writer(out);
    writer.string("label", node.label);
    writer.string("href", node.href);
    writer.optional_string("title", node.title);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::RawBlock>) {
    typed(out, "raw_block");
    Writer writer(out);
    writer.string("format", node.format);
    writer.string("content", node.content);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::ThematicBreak>) {
    typed(out, "thematic_break");
    // A break of "-" is the default spelling and carries no marker.
    if (node.marker && (*node.marker == U'*' || *node.marker == U'_'))
      write_char_string(Writer(out).key("marker"), *node.marker);
    close_now(out, node);
  } else {
    static_assert(sizeof(T) == 0, "only leaf kinds are written whole");
  }
}

}  // namespace

// Entry for callers that hold a `BlockNode` but no encoder. A container needs the task stack, so
// passing one is a programming error and panics.
void write_block_leaf(std::string& out, const BlockNode& block) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (kLeafBlock<T>)
          write_block_leaf(out, node);
        else
          panic("a container block reached the leaf writer of the AST JSON encoder");
      },
      block.as_variant());
}

}  // namespace tovel::ast_json
