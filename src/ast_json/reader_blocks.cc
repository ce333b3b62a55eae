// The block decoders of the AST JSON reader: one per block kind, dispatched by `decode_block`.
#include <fmt/format.h>

#include <limits>

#include "ast_json/reader_fields.h"
#include "base/quoted.h"
#include "base/unicode.h"

namespace tovel::ast_json::reader {
namespace {

// Heading levels live in 8 bits; a larger number has no heading to stand for.
constexpr uint64_t kMaxHeadingLevel = 255;

// --- Text blocks ------------------------------------------------------------------------------

[[gnu::noinline]] Read<ast::BlockNode> decode_block_heading(const JsonValue& object) {
  // Reads run in source order and the first fault ends the call, so reordering them changes which
  // error a doubly faulty heading reports. This holds for the other decoders below as well.
  ast::Heading heading;
  TOVEL_READ(heading.attrs, optional_named_attrs(object, "attrs"));
  uint64_t level = 0;
  // The level is read at 64 bits and checked before the cast. Without the check, 256 would narrow
  // to 0 and 257 to 1, and a wrong heading would come out with no error. 255 still passes, and no
  // lower bound is set here.
  TOVEL_READ(level, required_usize(object, "heading", "level"));
  if (level > kMaxHeadingLevel) return refuse("heading.level must be at most 255");
  heading.level = static_cast<uint8_t>(level);
  TOVEL_READ(heading.children, required_inlines(object, "heading", "children"));
  TOVEL_READ(heading.pos, optional_pos(object, "heading"));
  return heading;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_paragraph(const JsonValue& object) {
  ast::Paragraph paragraph;
  TOVEL_READ(paragraph.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(paragraph.children, required_inlines(object, "paragraph", "children"));
  // The flag goes through an optional because the key may be absent. The node holds a plain bool,
  // so a missing `blockImage` and an explicit false give the same paragraph.
  std::optional<bool> block_image;
  TOVEL_READ(block_image, optional_bool(object, "blockImage"));
  paragraph.block_image = block_image.value_or(false);
  TOVEL_READ(paragraph.pos, optional_pos(object, "paragraph"));
  return paragraph;
}

// Returns the concrete `CodeBlock` rather than a `BlockNode`; `decode_block_code_block` does the
// wrapping into the variant.
[[gnu::noinline]] Read<ast::CodeBlock> decode_code_block_record(const JsonValue& object) {
  ast::CodeBlock code;
  TOVEL_READ(code.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(code.lang, optional_string(object, "lang"));
  TOVEL_READ(code.header, optional_string(object, "header"));
  TOVEL_READ(code.label, optional_string(object, "label"));
  TOVEL_READ(code.content, required_string(object, "code_block", "content"));
  TOVEL_READ(code.pos, optional_pos(object, "code_block"));
  return code;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_raw_block(const JsonValue& object) {
  ast::RawBlock raw;
  TOVEL_READ(raw.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(raw.format, required_string(object, "raw_block", "format"));
  TOVEL_READ(raw.content, required_string(object, "raw_block", "content"));
  TOVEL_READ(raw.pos, optional_pos(object, "raw_block"));
  return raw;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_comment(const JsonValue& object) {
  ast::Comment comment;
  // `block` has to be given, while `delimited` may be left out and then reads as false.
  TOVEL_READ(comment.block, required_bool(object, "comment", "block"));
  std::optional<bool> delimited;
  TOVEL_READ(delimited, optional_bool(object, "delimited"));
  comment.delimited = delimited.value_or(false);
  TOVEL_READ(comment.content, required_string(object, "comment", "content"));
  TOVEL_READ(comment.pos, optional_pos(object, "comment"));
  return comment;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_thematic_break(const JsonValue& object) {
  ast::ThematicBreak rule;
  // An absent marker passes, since the check below runs only on a value that was given.
  TOVEL_READ(rule.marker, optional_marker_char(object, "thematic_break", "marker"));
  if (rule.marker && *rule.marker != U'-' && *rule.marker != U'*' && *rule.marker != U'_') {
    std::string shown;
    // The marker is a `char32_t` code point, so it is encoded as UTF-8 before it can go into the
    // message text.
    unicode::append_utf8(shown, *rule.marker);
    return refuse(
        fmt::format("thematic_break.marker must be one of `-`, `*`, or `_`, got `{}`", shown));
  }
  TOVEL_READ(rule.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(rule.pos, optional_pos(object, "thematic_break"));
  return rule;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_abbreviation_def(const JsonValue& object) {
  ast::AbbreviationDef definition;
  TOVEL_READ(definition.abbr, required_string(object, "abbreviation_def", "abbr"));
  TOVEL_READ(definition.expansion, required_string(object, "abbreviation_def", "expansion"));
  TOVEL_READ(definition.pos, optional_pos(object, "abbreviation_def"));
  return definition;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_link_reference_definition(
    const JsonValue& object) {
  ast::LinkReferenceDefinition definition;
  TOVEL_READ(definition.label, required_string(object, "link_reference_definition", "label"));
  TOVEL_READ(definition.href, required_string(object, "link_reference_definition", "href"));
  TOVEL_READ(definition.title, optional_string(object, "title"));
  TOVEL_READ(definition.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(definition.pos, optional_pos(object, "link_reference_definition"));
  return definition;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_citation_definition(const JsonValue& object) {
  ast::CitationDefinition definition;
  // The key and the children are required here; `attrs` may be absent.
  TOVEL_READ(definition.key, required_string(object, "citation_definition", "key"));
  TOVEL_READ(definition.children, required_inlines(object, "citation_definition", "children"));
  TOVEL_READ(definition.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(definition.pos, optional_pos(object, "citation_definition"));
  return definition;
}

// --- Containers -------------------------------------------------------------------------------

[[gnu::noinline]] Read<ast::BlockNode> decode_block_div(const JsonValue& object) {
  ast::Div div;
  TOVEL_READ(div.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(div.label, optional_string(object, "label"));
  TOVEL_READ(div.children, required_blocks(object, "div", "children"));
  TOVEL_READ(div.pos, optional_pos(object, "div"));
  return div;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_section(const JsonValue& object) {
  ast::Section section;
  TOVEL_READ(section.attrs, optional_named_attrs(object, "attrs"));
  // The level is optional, and a missing one leaves the field as the node was constructed. A given
  // one must pass `is_usize` before `unsigned_value` is read, and the 1 to 6 range check comes
  // before the cast to 8 bits: 0 and 7 are both refused, and 257 cannot wrap round to 1.
  if (const JsonValue* level = object.find("level")) {
    if (!is_usize(*level)) return refuse("level must be a non-negative integer");
    if (level->unsigned_value < 1 || level->unsigned_value > 6)
      return refuse("section.level must be between 1 and 6");
    section.level = static_cast<uint8_t>(level->unsigned_value);
  }
  TOVEL_READ(section.children, required_blocks(object, "section", "children"));
  TOVEL_READ(section.pos, optional_pos(object, "section"));
  return section;
}

// Shared by admonitions and directives, which carry the same members. `T` must have `attrs`,
// `kind`, `title`, `label`, `children` and `pos`, and `owner` is the type word that the messages
// show.
template <class T>
[[gnu::noinline]] Read<ast::BlockNode> decode_titled(const JsonValue& object,
                                                     std::string_view owner) {
  T node;
  TOVEL_READ(node.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(node.kind, required_string(object, owner, "kind"));
  // A missing title leaves `node.title` as constructed, whereas an empty array is still decoded
  // and assigned. Any other JSON type is refused, null included.
  if (const JsonValue* title = object.find("title")) {
    if (!title->is_array()) return refuse("title must be an array");
    TOVEL_READ(node.title, decode_inlines(title->items));
  }
  TOVEL_READ(node.label, optional_string(object, "label"));
  TOVEL_READ(node.children, required_blocks(object, owner, "children"));
  TOVEL_READ(node.pos, optional_pos(object, owner));
  return node;
}

// List items do not go through `decode_block`, so this function has to make its own object and
// type checks. A `list_item` met anywhere else is refused there as an unknown block type.
[[gnu::noinline]] Read<ast::ListItem> decode_list_item(const JsonValue& value) {
  if (!value.is_object()) return refuse("list_item must be an object");
  TOVEL_CHECK(expect_type(value, "list_item"));
  ast::ListItem item;
  TOVEL_READ(item.checked, optional_bool(value, "checked"));
  TOVEL_READ(item.attrs, optional_named_attrs(value, "attrs"));
  TOVEL_READ(item.task_state, optional_marker_char(value, "list_item", "taskState"));
  // A given task state ties down `checked`: `x` needs true and the five other states need false.
  // With no task state, `checked` may be true, false or absent.
  if (item.task_state) {
    const char32_t state = *item.task_state;
    // Built before the state is tested because both refusals below quote it.
    std::string shown;
    unicode::append_utf8(shown, state);
    if (state != U' ' && state != U'x' && state != U'-' && state != U'_' && state != U'>' &&
        state != U'?') {
      return refuse(fmt::format(
          "list_item.taskState must be one of ` `, `x`, `-`, `_`, `>`, or `?`, got `{}`", shown));
    }
    const bool needed = state == U'x';
    // `item.checked` is an optional, and an empty optional differs from both true and false. A
    // state of `-` with no `checked` key is therefore refused with "needs checked false"; the key
    // has to be written out.
    if (item.checked != needed) {
      return refuse(fmt::format("list_item.taskState `{}` needs checked {}", shown,
                                needed ? "true" : "false"));
    }
  }
  TOVEL_READ(item.children, required_blocks(value, "list_item", "children"));
  TOVEL_READ(item.pos, optional_pos(value, "list_item"));
  return item;
}

// The match is exact and case matters, because `a` and `A` name different types. Any other word is
// refused, the empty string included, so a list without one of these four styles has to leave
// `olType` out.
Read<ast::OrderedListType> decode_ol_type(const std::string& word) {
  if (word == "a") return ast::OrderedListType::LowerAlpha;
  if (word == "A") return ast::OrderedListType::UpperAlpha;
  if (word == "i") return ast::OrderedListType::LowerRoman;
  if (word == "I") return ast::OrderedListType::UpperRoman;
  return refuse(fmt::format("list.olType has invalid value {}", quoted_form(word)));
}

// Roman numerals spell a thousand with one letter, so the markers of a roman list grow with
// its numbers; the list's last number is charged against the size budget once per item.
bool roman_numbers_fit(const ast::List& list) {
  // An empty list counts as one item. This keeps `items - 1` from wrapping below zero and the
  // division further down from dividing by zero.
  const uint64_t items = list.items.empty() ? 1 : list.items.size();
  const uint64_t start = list.start.value_or(1);
  // The sum stops at the largest 64-bit value instead of wrapping. A wrapped sum would make a huge
  // start look like a small last number and slip under the budget.
  const uint64_t last = start > std::numeric_limits<uint64_t>::max() - (items - 1)
                            ? std::numeric_limits<uint64_t>::max()
                            : start + (items - 1);
  // The greedy spelling takes one "M" per thousand and at most 15 letters for the rest.
  const uint64_t marker = last / 1000 + 16;
  // Tests by division whether `marker * items` would overflow, before the product is formed. For
  // example, start 1,000,000 with 3 items gives last 1,000,002, marker 1000 + 16 = 1016 and a
  // charge of 3048. Start 5,000,000,000 with one item gives 5,000,016, which is over the 1,000,000
  // budget of a short text.
  if (marker > std::numeric_limits<uint64_t>::max() / items) return false;
  return charge_size_budget(marker * items);
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_list(const JsonValue& object) {
  ast::List list;
  TOVEL_READ(list.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(list.ordered, required_bool(object, "list", "ordered"));
  TOVEL_READ(list.tight, required_bool(object, "list", "tight"));
  // Points at the parsed array instead of copying it, so `object` must stay alive and unchanged
  // while the loop runs.
  const std::vector<JsonValue>* items = nullptr;
  TOVEL_READ(items, required_array(object, "list", "items"));
  // The count comes from items already parsed, so the reservation is bounded by the size of the
  // input text and not by a number written in it.
  list.items.reserve(items->size());
  for (const JsonValue& item : *items) {
    ast::ListItem decoded;
    TOVEL_READ(decoded, decode_list_item(item));
    list.items.push_back(std::move(decoded));
  }
  TOVEL_READ(list.start, optional_usize(object, "start"));
  std::optional<std::string> ol_type;
  TOVEL_READ(ol_type, optional_string(object, "olType"));
  // Absent `olType` leaves `list.ol_type` unset, and the roman check at the end then does not
  // apply.
  if (ol_type) {
    ast::OrderedListType type;
    TOVEL_READ(type, decode_ol_type(*ol_type));
    list.ol_type = type;
  }
  std::optional<bool> bare_marker;
  TOVEL_READ(bare_marker, optional_bool(object, "bareMarker"));
  list.bare_marker = bare_marker.value_or(false);
  TOVEL_READ(list.delim, optional_marker_char(object, "list", "delim"));
  TOVEL_READ(list.bullet_char, optional_marker_char(object, "list", "bulletChar"));
  TOVEL_READ(list.pos, optional_pos(object, "list"));
  // This check comes last because it needs the item count, the start and the type together. Only
  // the two roman types are charged, and `&&` keeps other lists from spending any of the size
  // budget.
  if ((list.ol_type == ast::OrderedListType::LowerRoman ||
       list.ol_type == ast::OrderedListType::UpperRoman) &&
      !roman_numbers_fit(list)) {
    return refuse("list.start numbers the items past what roman numerals can spell");
  }
  return list;
}

// Entries come in two forms, and each entry is judged on its own, so one list may mix them. A
// grouped entry carries a whole item in `terms` and `definitions`; a flat entry is one typed term
// or description, and the flat ones are gathered into items as they arrive.
[[gnu::noinline]] Read<ast::BlockNode> decode_block_definition_list(const JsonValue& object) {
  ast::DefinitionList list;
  TOVEL_READ(list.attrs, optional_named_attrs(object, "attrs"));
  const std::vector<JsonValue>* entries = nullptr;
  TOVEL_READ(entries, required_array(object, "definition_list", "items"));
  for (const JsonValue& entry : *entries) {
    if (!entry.is_object()) return refuse("definition_list.items[] must be an object");
    // Either key is enough to select the grouped form, but both are then required. An entry with
    // `terms` alone is refused for its missing `definitions`, not read as a flat entry.
    if (entry.find("terms") || entry.find("definitions")) {
      // The grouped form: arrays of term inline lists and of description block lists.
      ast::DefinitionItem item;
      const std::vector<JsonValue>* terms = nullptr;
      TOVEL_READ(terms, required_array(entry, "definition_item", "terms"));
      for (const JsonValue& term : *terms) {
        if (!term.is_array()) return refuse("definition_item.terms[] must be an array");
        // In the grouped form a term is a bare array of inlines, so only `children` is filled.
        // Attributes and positions of terms and descriptions can be given only in the flat form.
        ast::DefinitionTerm decoded;
        TOVEL_READ(decoded.children, decode_inlines(term.items));
        item.terms.push_back(std::move(decoded));
      }
      const std::vector<JsonValue>* definitions = nullptr;
      TOVEL_READ(definitions, required_array(entry, "definition_item", "definitions"));
      for (const JsonValue& definition : *definitions) {
        if (!definition.is_array()) return refuse("definition_item.definitions[] must be an array");
        ast::DefinitionDef decoded;
        TOVEL_READ(decoded.children, decode_blocks(definition.items));
        item.definitions.push_back(std::move(decoded));
      }
      list.items.push_back(std::move(item));
      continue;
    }
    std::string type;
    TOVEL_READ(type, required_string(entry, "definition_list.items[]", "type"));
    // Traced example: term A, term B, description 1, description 2, term C gives two items. The
    // first holds A and B with both descriptions; C finds that the last item already has
    // descriptions and opens the second, which ends with none.
    if (type == "definition_term") {
      ast::DefinitionTerm term;
      TOVEL_READ(term.attrs, optional_named_attrs(entry, "attrs"));
      TOVEL_READ(term.children, required_inlines(entry, "definition_term", "children"));
      TOVEL_READ(term.pos, optional_pos(entry, "definition_term"));
      // Consecutive terms share an item; a term after a description opens the next one.
      if (list.items.empty() || !list.items.back().definitions.empty()) list.items.emplace_back();
      list.items.back().terms.push_back(std::move(term));
    } else if (type == "definition_description") {
      ast::DefinitionDef description;
      TOVEL_READ(description.attrs, optional_named_attrs(entry, "attrs"));
      TOVEL_READ(description.children,
                 required_blocks(entry, "definition_description", "children"));
      TOVEL_READ(description.pos, optional_pos(entry, "definition_description"));
      // A description that comes first gets an item with no terms. Otherwise it joins the last
      // item, even when that item came from a grouped entry.
      if (list.items.empty()) list.items.emplace_back();
      list.items.back().definitions.push_back(std::move(description));
    } else {
      return refuse(fmt::format(
          "a definition list holds definition_term and definition_description, not {}", type));
    }
  }
  std::optional<bool> loose;
  TOVEL_READ(loose, optional_bool(object, "loose"));
  list.loose = loose.value_or(false);
  TOVEL_READ(list.pos, optional_pos(object, "definition_list"));
  return list;
}

// --- Line blocks, figures, extensions ---------------------------------------------------------

bool is_json_pointer(std::string_view pointer) {
  // Checks only the syntax and does not look the pointer up in the document. RFC 6901 also allows
  // the empty pointer for the whole document, but here it is refused, since each pointer must
  // start with a slash.
  if (pointer.empty() || pointer.front() != '/') return false;
  for (size_t i = 0; i < pointer.size(); ++i) {
    if (pointer[i] != '~') continue;
    // A tilde may only begin the escapes `~0` and `~1`. The length test must come first so that a
    // tilde at the very end is refused without reading past the text: `/a~1b` passes, `/a~2` and
    // `/a~` do not.
    if (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
  }
  return true;
}

// The "lines" of a line block with `stanza_count` children: one list of JSON Pointers per
// stanza, each ending once at "/children/-". Out of line, to keep the recursive path lean.
[[gnu::noinline]] Read<std::vector<std::vector<std::string>>> decode_line_block_lines(
    const JsonValue* lines, size_t stanza_count) {
  if (!lines->is_array()) return refuse("line_block.lines must be an array");
  // Entry i belongs to stanza i, so the counts must agree before any entry is read.
  if (lines->items.size() != stanza_count)
    return refuse("line_block.lines must have one entry per child stanza");
  std::vector<std::vector<std::string>> stanzas;
  stanzas.reserve(lines->items.size());
  for (size_t index = 0; index < lines->items.size(); ++index) {
    const std::vector<JsonValue>* entry = nullptr;
    TOVEL_READ(entry,
               expect_array(lines->items[index], fmt::format("line_block.lines[{}]", index)));
    // Also guards `pointers.back()` below, which must not be called on an empty vector.
    if (entry->empty())
      return refuse(fmt::format("line_block.lines[{}] must contain a line end", index));
    std::vector<std::string> pointers;
    pointers.reserve(entry->size());
    // Counts the end pointers so that the test after the loop can require exactly one, in last
    // place.
    size_t ends = 0;
    for (const JsonValue& element : *entry) {
      const std::string* pointer = nullptr;
      TOVEL_READ(pointer, expect_string(element, "line_block.lines pointer"));
      if (!is_json_pointer(*pointer))
        return refuse(fmt::format("line_block.lines[{}] contains an invalid JSON Pointer", index));
      if (*pointer == "/children/-") ++ends;
      pointers.push_back(*pointer);
    }
    // Both halves are needed. `/children/-` followed by `/children/1` has one end but in the wrong
    // place, and `/children/-` given twice ends correctly but counts two. `/children/1` followed
    // by `/children/-` passes.
    if (ends != 1 || pointers.back() != "/children/-")
      return refuse(fmt::format("line_block.lines[{}] must end once at /children/-", index));
    stanzas.push_back(std::move(pointers));
  }
  return stanzas;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_line_block(const JsonValue& object) {
  ast::LineBlock block;
  TOVEL_READ(block.attrs, optional_named_attrs(object, "attrs"));
  // The children must be decoded before `lines`, because their number is what the entries are
  // checked against.
  TOVEL_READ(block.children, required_blocks(object, "line_block", "children"));
  if (const JsonValue* lines = object.find("lines")) {
    TOVEL_READ(block.lines, decode_line_block_lines(lines, block.children.size()));
  }
  TOVEL_READ(block.pos, optional_pos(object, "line_block"));
  return block;
}

// The target of a figure: an image, a table, or a paragraph, code block or block quote read
// as a block.
[[gnu::noinline]] Read<void> decode_figure_target(const JsonValue& target,
                                                  ast::Box<ast::FigureTarget>& out) {
  // The type word is read here first, so that only the five kinds a figure accepts reach a
  // decoder. A heading, for instance, is refused at this point although `decode_block` would take
  // it.
  std::string type;
  TOVEL_READ(type, required_string(target, "figure.target", "type"));
  if (type == "image") {
    ast::Image image;
    TOVEL_READ(image, decode_image(target));
    out = ast::FigureTarget(std::move(image));
  } else if (type == "table") {
    ast::Table table;
    TOVEL_READ(table, decode_table(target));
    out = ast::FigureTarget(std::move(table));
  } else if (type == "paragraph" || type == "code_block" || type == "block_quote") {
    // These three kinds reuse the general block decoder and are then moved out of its variant. The
    // final `std::get` relies on the condition above: a fourth type word added there without its
    // own branch would throw `std::bad_variant_access` instead of returning an error.
    auto block = decode_block(target);
    if (!block) return Failure(block.error());
    if (auto* paragraph = std::get_if<ast::Paragraph>(&*block))
      out = ast::FigureTarget(std::move(*paragraph));
    else if (auto* code = std::get_if<ast::CodeBlock>(&*block))
      out = ast::FigureTarget(std::move(*code));
    else
      out = ast::FigureTarget(std::move(std::get<ast::BlockQuote>(*block)));
  } else {
    return refuse(fmt::format("unknown figure.target node type {}", quoted_form(type)));
  }
  return {};
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_figure(const JsonValue& object) {
  // The figure is built inside the result and filled through a reference, so no second `Figure` is
  // held in this frame while the target is decoded. `figure` points into `node`, so `node` must
  // not be reassigned before the return.
  Read<ast::BlockNode> node(std::in_place, std::in_place_type<ast::Figure>);
  ast::Figure& figure = std::get<ast::Figure>(*node);
  TOVEL_READ(figure.attrs, optional_named_attrs(object, "attrs"));
  // A missing target and one of the wrong type get separate messages. Both tests must pass before
  // `decode_figure_target`, which looks up members of the value.
  const JsonValue* target = object.find("target");
  if (!target) return refuse_as<ast::BlockNode>("figure.target is required");
  if (!target->is_object()) return refuse_as<ast::BlockNode>("figure.target must be an object");
  TOVEL_CHECK(decode_figure_target(*target, figure.target));
  TOVEL_READ(figure.caption, required_inlines(object, "figure", "caption"));
  TOVEL_READ(figure.short_caption, optional_inlines(object, "shortCaption"));
  TOVEL_READ(figure.pos, optional_pos(object, "figure"));
  return node;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_figure_group(const JsonValue& object) {
  ast::FigureGroup group;
  TOVEL_READ(group.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(group.children, required_blocks(object, "figure_group", "children"));
  // Unlike the caption of a single figure, a group's caption may be left out; if given, it must be
  // an array.
  if (const JsonValue* caption = object.find("caption")) {
    if (!caption->is_array()) return refuse("caption must be an array");
    TOVEL_READ(group.caption, decode_inlines(caption->items));
  }
  TOVEL_READ(group.pos, optional_pos(object, "figure_group"));
  return group;
}

// The members of a block extension around its fallback, read out of line: a chain of
// extensions whose fallbacks are extensions nests one level per bracket.
[[gnu::noinline]] Read<void> decode_extension_head(const JsonValue& object,
                                                   ast::BlockExtension& extension) {
  TOVEL_READ(extension.name, required_string(object, "block_extension", "name"));
  if (const JsonValue* version = object.find("version")) {
    if (!version->is_string()) return refuse("version must be a string");
    extension.version = version->text;
  }
  // Presence is checked here so that the caller can dereference `find("fallback")` without a null
  // test. Removing this line would turn a missing fallback into a null dereference.
  if (!object.find("fallback")) return refuse("block_extension.fallback is required");
  return {};
}

[[gnu::noinline]] Read<void> decode_extension_tail(const JsonValue& object,
                                                   ast::BlockExtension& extension) {
  if (const JsonValue* payload = object.find("payload")) {
    if (!payload->is_object()) return refuse("block_extension.payload must be an object");
    ast::ExtensionPayload decoded;
    TOVEL_READ(decoded.format, required_string(*payload, "block_extension.payload", "format"));
    // The payload value may be of any JSON type and is kept as compact JSON text, not decoded. A
    // missing `value` leaves the field unset, while an explicit null is still written out as text,
    // so the two stay distinct.
    if (const JsonValue* value = payload->find("value")) {
      std::string text;
      write_compact_json(text, *value);
      decoded.value = std::move(text);
    }
    extension.payload = std::move(decoded);
  }
  TOVEL_READ(extension.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(extension.pos, optional_pos(object, "block_extension"));
  return {};
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_block_extension(const JsonValue& object) {
  Read<ast::BlockNode> node(std::in_place, std::in_place_type<ast::BlockExtension>);
  ast::BlockExtension& extension = std::get<ast::BlockExtension>(*node);
  // The order is head, fallback, tail. The head has to come first because it proves that the
  // fallback exists. The tail's payload locals live in a frame that is not open during the
  // recursion, and a fault inside the fallback is reported before one in the payload.
  TOVEL_CHECK(decode_extension_head(object, extension));
  auto fallback = decode_block(*object.find("fallback"));
  if (!fallback) return Failure(fallback.error());
  extension.fallback = std::move(*fallback);
  TOVEL_CHECK(decode_extension_tail(object, extension));
  return node;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_code_block(const JsonValue& object) {
  auto code = decode_code_block_record(object);
  if (!code) return Failure(code.error());
  return ast::BlockNode(std::move(*code));
}

// Block quotes nest deepest of all in practice, so this one builds the node in place.
[[gnu::noinline]] Read<ast::BlockNode> decode_block_block_quote(const JsonValue& object) {
  // `quote` refers into `node`, so the fields are written straight into the value that is
  // returned.
  Read<ast::BlockNode> node(std::in_place, std::in_place_type<ast::BlockQuote>);
  ast::BlockQuote& quote = std::get<ast::BlockQuote>(*node);
  TOVEL_READ(quote.attrs, optional_named_attrs(object, "attrs"));
  TOVEL_READ(quote.children, required_blocks(object, "block_quote", "children"));
  std::optional<bool> fenced;
  TOVEL_READ(fenced, optional_bool(object, "fenced"));
  quote.fenced = fenced.value_or(false);
  TOVEL_READ(quote.pos, optional_pos(object, "block_quote"));
  return node;
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_image(const JsonValue& object) {
  // `decode_image` returns the concrete type, which a figure target uses directly; here the image
  // is only wrapped as a block. `decode_block_table` does the same for tables.
  auto image = decode_image(object);
  if (!image) return Failure(image.error());
  return ast::BlockNode(std::move(*image));
}

[[gnu::noinline]] Read<ast::BlockNode> decode_block_table(const JsonValue& object) {
  auto table = decode_table(object);
  if (!table) return Failure(table.error());
  return ast::BlockNode(std::move(*table));
}

// Reached only when no type word in `decode_block` matched. The four words tested first are known
// to the format but belong in another place, so the message says where; everything else,
// `list_item` and `definition_term` included, is reported as unknown.
[[gnu::noinline, gnu::cold]] Read<ast::BlockNode> refuse_block_type(std::string_view type) {
  if (type == "footnote") return refuse("footnote is only valid as a document child");
  if (type == "frontmatter") return refuse("frontmatter is only valid as a document child");
  if (type == "table_row") return refuse("table_row is only valid inside table.rows");
  if (type == "table_cell") return refuse("table_cell is only valid inside table_row.cells");
  return refuse(fmt::format("unknown block node type {}", quoted_form(type)));
}

}  // namespace

// A dispatcher with nothing of its own on the stack: it lies on every level of a nested tree.
Read<ast::BlockNode> decode_block(const JsonValue& value) {
  // Must precede the lookup of `type`, since only an object has members to search.
  if (!value.is_object()) return refuse_as<ast::BlockNode>("block node must be an object");
  const JsonValue* type_value = value.find("type");
  // One branch covers both a missing `type`, passed on as null, and a `type` that is not a string.
  if (!type_value || !type_value->is_string())
    return bad_required_string<ast::BlockNode>(type_value, "block node", "type");
  // A view of the text inside `value`, with no copy made; it holds because `value` outlives the
  // call.
  const std::string_view type = type_value->text;
  // The words are distinct and matched exactly, so the order of the tests affects only how many
  // comparisons are made. A new block kind needs its own line here, or its nodes end in
  // `refuse_block_type`.
  if (type == "heading") return decode_block_heading(value);
  if (type == "paragraph") return decode_block_paragraph(value);
  if (type == "code_block") return decode_block_code_block(value);
  if (type == "raw_block") return decode_block_raw_block(value);
  if (type == "comment") return decode_block_comment(value);
  if (type == "thematic_break") return decode_block_thematic_break(value);
  if (type == "abbreviation_def") return decode_block_abbreviation_def(value);
  if (type == "link_reference_definition") return decode_block_link_reference_definition(value);
  if (type == "citation_definition") return decode_block_citation_definition(value);
  if (type == "div") return decode_block_div(value);
  if (type == "section") return decode_block_section(value);
  if (type == "admonition") return decode_titled<ast::Admonition>(value, "admonition");
  if (type == "directive") return decode_titled<ast::Directive>(value, "directive");
  if (type == "block_quote") return decode_block_block_quote(value);
  if (type == "list") return decode_block_list(value);
  if (type == "definition_list") return decode_block_definition_list(value);
  if (type == "line_block") return decode_block_line_block(value);
  if (type == "figure") return decode_block_figure(value);
  if (type == "figure_group") return decode_block_figure_group(value);
  if (type == "block_extension") return decode_block_block_extension(value);
  if (type == "image") return decode_block_image(value);
  if (type == "table") return decode_block_table(value);
  return refuse_block_type(type);
}

// Decodes an array of blocks in order. An empty array gives an empty list, and the first faulty
// block discards those already decoded and returns its error. Container decoders lead back into
// `decode_block` for their children, and the bracket limit applied before parsing bounds how deep
// that recursion goes.
Read<ast::BlockList> decode_blocks(const std::vector<JsonValue>& values) {
  ast::BlockList blocks;
  blocks.reserve(values.size());
  for (const JsonValue& value : values) {
    auto block = decode_block(value);
    if (!block) return Failure(block.error());
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace tovel::ast_json::reader
