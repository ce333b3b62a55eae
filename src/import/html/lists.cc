// Lists, definition lists and carried line blocks: `ul` and `ol` with their `li` items (task
// items included) become a `List`, `dl` with its `dt` and `dd` entries a `DefinitionList`, and
// a `div` carrying the line-block carrier a `LineBlock`.
//
// Content with no place among the items (text, comments and other elements directly inside
// the list) is not lost: it is mapped as blocks ahead of the list, with a report. A list item
// does not count as an element level of its own: its content is mapped one level below the
// list, as the HTML writer spells an item's content directly in the item.
#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/chars.h"
#include "import/html/attributes.h"
#include "import/html/block_mapping.h"
#include "import/html/carriers.h"
#include "import/html/run_passes.h"
#include "model/walk.h"
#include "parse/driver.h"
#include "render/tovel/code_spans.h"

namespace tovel::html_import {
namespace {

// An unsigned decimal number: an optional "+", then ASCII digits only, within 64 bits.
std::optional<std::uint64_t> read_start(std::string_view value) {
  // std::from_chars takes no plus sign, so one is removed here: "+5" gives 5, while a lone "+" is
  // left empty and gives no number.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t number = 0;
  // The digits are already checked, so what can still fail is the range: 18446744073709551615 is
  // read, one more is an error and gives no number.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// The type is compared without regard to ASCII case, so `CHECKBOX` matches too; an `input` with no
// type attribute does not.
bool is_checkbox(const Node* node) {
  if (local_name(node) != "input") return false;
  auto type = attribute(node, "type");
  return type && parse::ascii_lowered_equals(*type, "checkbox");
}

}  // namespace

// The attributes without the class `name`, and without the class slots of the authored order
// when no class is left; none when nothing is left.
ast::OptAttrs without_class_and_slots(ast::OptAttrs attributes, std::string_view name) {
  if (!attributes) return attributes;
  std::erase(attributes->classes, name);
  // The class slots go only with the last class. With "task-list wide" and the name "task-list",
  // "wide" stays and so do the slots that place it. An attribute set left with nothing but an
  // authored order then counts as empty below.
  if (attributes->classes.empty()) {
    std::erase_if(attributes->order, [](const ast::AttrSlot& slot) { return slot.is_class(); });
  }
  if (!attributes->id && attributes->classes.empty() && attributes->key_values.empty()) {
    return ast::OptAttrs();
  }
  return attributes;
}

// A depth-first search on an explicit stack, so deep markup does not use up the call stack. The
// node itself is tested first, and its children are followed only through elements that have no
// mapping of their own: a `p` below a mapped element does not count for the caller. Siblings are
// visited in reverse, which is harmless because only existence is asked.
bool Importer::holds_paragraph(const Node* node) const {
  std::vector<const Node*> stack{node};
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    if (local_name(top) == "p") return true;
    if (!is_unmapped_element(top)) continue;
    for (const Node* child : top->children()) stack.push_back(child);
  }
  return false;
}

// Strays are mapped first, then the items in document order, and the list node is built last from
// what both left behind. An error from a nested mapping ends the whole call, and the blocks
// gathered so far are discarded with it.
ImportResult<ast::BlockList> Importer::list(Node* element, const std::string& path,
                                            std::size_t depth, ast::OptAttrs attributes) {
  std::string_view name = local_name(element);
  bool ordered = name == "ol";

  // 1. Items and strays, the strays reported by kind.
  std::vector<Node*> items;
  std::vector<Node*> strays;
  std::vector<NodePath> stray_paths;
  std::size_t position = 0;
  for (Node* child : element->children()) {
    // The index counts child nodes of every kind, text and comments included, because `child_path`
    // is given the position among all children and not among the items.
    std::size_t index = position++;
    if (local_name(child) == "li") {
      items.push_back(child);
      continue;
    }
    std::string own = child_path(path, child, index);
    if (child->is_element()) {
      // An active tag gets no report at this point but is still collected as a stray below, so
      // `blocks_at` decides what becomes of it.
      if (!is_active_tag(child)) {
        diag(HtmlImportDiagnosticCode::ElementUnwrapped,
             fmt::format("A <{}> inside <{}> kept its content but not its place among the items: "
                         "it is emitted as blocks ahead of the list",
                         local_name(child), name),
             MigrationSeverity::kWarning, own, child);
      }
    } else if (child->kind() == html5::NodeKind::comment) {
      diag(HtmlImportDiagnosticCode::ElementUnwrapped,
           fmt::format("An HTML comment directly inside <{}> kept its text but not its place "
                       "among the items: it is emitted as a comment ahead of the list",
                       name),
           MigrationSeverity::kInfo, own, child);
    } else if (!is_layout_space_only(text(child))) {
      diag(HtmlImportDiagnosticCode::ElementUnwrapped,
           fmt::format("Text directly inside <{}> kept its content but not its place among the "
                       "items: it is emitted as a paragraph ahead of the list",
                       name),
           MigrationSeverity::kWarning, own, child);
    }
    // White space between items is collected without a report. A list with indented items
    // therefore usually has strays, and `blocks_at` is called for them even when they yield
    // nothing visible.
    strays.push_back(child);
    stray_paths.emplace_back(std::move(own));
  }

  // 2. The strays become the blocks ahead of the list.
  ast::BlockList out;
  if (!strays.empty()) {
    auto ahead = blocks_at(strays, stray_paths, path, depth);
    if (!ahead) return std::unexpected(ahead.error());
    out = std::move(*ahead);
  }

  // 3. A list without items is not written.
  if (items.empty()) {
    diag(HtmlImportDiagnosticCode::ElementDropped,
         fmt::format("Dropped <{}> holding no item", name), MigrationSeverity::kWarning, path,
         element);
    // The stray blocks are returned even though no list follows; they were already mapped and are
    // the only content left of the element.
    return out;
  }

  // 4. The items.
  ast::List list;
  list.ordered = ordered;
  list.items.reserve(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    Node* li = items[k];
    // Item paths count only `li` elements, from 1. For the children text, li, text, li the second
    // item is li[2], although its position among all children is 3.
    std::string item_path = fmt::format("{}/li[{}]", path, k + 1);

    // The checkbox: the first `input type=checkbox` among the item's own children.
    Node* checkbox = nullptr;
    std::size_t checkbox_index = 0;
    std::size_t child_index = 0;
    // Only direct children are looked at, so a checkbox nested in another element stays ordinary
    // content, as does a second checkbox. The position is kept for the paths of reports and of the
    // marker text.
    for (Node* child : li->children()) {
      if (is_checkbox(child)) {
        checkbox = child;
        checkbox_index = child_index;
        break;
      }
      ++child_index;
    }
    std::optional<char32_t> state;
    // The attribute is dereferenced without a test, which relies on `reads_task_state` being true
    // only when the attribute is present.
    if (reads_task_state(li)) {
      std::string_view value = *attribute(li, "data-task-state");
      // A value starting with "x" sets no state, since the plain checked flag already says as
      // much; "-" gives U+002D. The cast through unsigned char keeps a byte above 127 from being
      // sign-extended into a huge code point.
      if (!value.empty() && value[0] != 'x') state = static_cast<unsigned char>(value[0]);
    }
    // The text marker is used only for an ordered list written as source. In other modes the item
    // of an `ol` keeps its checked flag like that of a `ul`.
    bool ordered_task = checkbox != nullptr && ordered && for_source;
    bool checked = checkbox != nullptr && attribute(checkbox, "checked").has_value();
    if (checkbox != nullptr) {
      std::string box_path = child_path(item_path, checkbox, checkbox_index);
      if (ordered_task) {
        diag(HtmlImportDiagnosticCode::StructureUnspellable,
             "An ordered task item is not spellable as a Tovel task item; the checkbox marker was "
             "kept as text",
             MigrationSeverity::kWarning, box_path, checkbox);
      }
      // The checkbox element itself is never passed on to `blocks_at`, so its surplus attributes
      // have to be reported here. The four names removed from the report are those that belong to
      // a checkbox as such; any others are named together in one report.
      if (ast::OptAttrs box_attrs = attrs(checkbox, box_path)) {
        std::vector<std::string> names = attr_names(*box_attrs);
        std::erase_if(names, [](const std::string& attr_name) {
          return attr_name == "type" || attr_name == "checked" || attr_name == "disabled" ||
                 attr_name == "aria-label";
        });
        if (!names.empty()) {
          diag(HtmlImportDiagnosticCode::AttributeDropped,
               fmt::format("Dropped {} on <input>: a task item's checkbox has no attribute slot",
                           join_attr_names(names)),
               MigrationSeverity::kWarning, box_path, checkbox);
        }
      }
    }

    // The content: the children without the checkbox, which an ordered task item keeps as
    // the text of its marker.
    std::vector<Node*> content;
    std::vector<NodePath> content_paths;
    // The children share one copy of the item's path, and each `NodePath` takes it with the child
    // and its index, so no path string is formatted in this loop for ordinary children.
    auto own = std::make_shared<const std::string>(item_path);
    std::size_t index = 0;
    for (Node* child : li->children()) {
      // The index advances before the checkbox is skipped, so the paths of later children still
      // give their real positions in the item.
      std::size_t at = index++;
      if (child == checkbox) {
        if (!ordered_task) continue;
        // A custom state wins over the checked flag: "-" gives "[-]", otherwise a checked box
        // gives "[x]" and an unchecked one "[ ]". The state came from a single byte, so casting it
        // back loses nothing.
        char mark = state ? static_cast<char>(*state) : checked ? 'x' : ' ';
        // `child` is the loop's own copy of the pointer, so the item still holds its `input`. The
        // new text node takes the path of the checkbox, and reports about it point to the original
        // element.
        child = text_node(std::string("[") + mark + "]");
        content.push_back(child);
        content_paths.emplace_back(child_path(item_path, checkbox, at));
        continue;
      }
      content.push_back(child);
      content_paths.emplace_back(own, child, at);
    }

    ast::ListItem item;
    item.attrs = attrs(li, item_path);
    // An item with a checkbox gets both the flag and the state; one without gets at most the state
    // and leaves `checked` unset, which keeps it from counting as a task item in step 6. An
    // ordered task item gets neither, because its marker is already in the text and would
    // otherwise be written twice.
    if (checkbox != nullptr && !ordered_task) {
      item.checked = checked;
      item.task_state = state;
    } else if (checkbox == nullptr) {
      item.task_state = state;
    }
    // The counter tells the nested mapping that it is inside an item. It is lowered before the
    // result is tested, so that it is balanced on the error path as well.
    ++open_list_items;
    auto children = blocks_at(content, content_paths, item_path, depth);
    --open_list_items;
    if (!children) return std::unexpected(children.error());
    item.children = std::move(*children);
    list.items.push_back(std::move(item));
  }

  // 5. Looseness, asked only once every item is mapped (and so charged).
  if (reads_tight(element)) {
    // The mark on the element decides alone: paragraphs inside the items are not looked at and
    // cannot make the list loose.
    list.tight = true;
  } else {
    // Two signs make the list loose: a `p` found in the source of some item, or two paragraphs in
    // a row among the mapped blocks of one. The second catches items whose paragraphs arose in the
    // mapping without any `p`.
    bool loose = false;
    for (const Node* li : items) {
      for (const Node* child : li->children()) {
        if (holds_paragraph(child)) {
          loose = true;
          break;
        }
      }
      if (loose) break;
    }
    for (const ast::ListItem& item : list.items) {
      if (loose) break;
      // Starting at 1 compares each block with the one before it and leaves items of zero or one
      // block alone. Paragraph then paragraph is loose; paragraph then nested list is not.
      for (std::size_t i = 1; i < item.children.size(); ++i) {
        if (std::holds_alternative<ast::Paragraph>(item.children[i - 1]) &&
            std::holds_alternative<ast::Paragraph>(item.children[i])) {
          loose = true;
          break;
        }
      }
    }
    list.tight = !loose;
  }

  if (!ordered) {
    // 6. A task list whose every item is a task item needs no class to say so.
    bool all_tasks =
        std::all_of(list.items.begin(), list.items.end(),
                    [](const ast::ListItem& item) { return item.checked.has_value(); });
    // The item list cannot be empty here, so the test is never true for want of items. One item
    // without a checkbox is enough to keep the class.
    if (all_tasks) attributes = without_structural_class(std::move(attributes), "task-list");
    if (reads_bullet_char(element)) list.bullet_char = U'*';
  } else {
    // 7. Start, marker type and delimiter.
    std::optional<std::uint64_t> start;
    if (auto value = attribute(element, "start")) start = read_start(*value);
    // 1 is the default, so it is stored as no start at all, the same as a missing or unreadable
    // attribute. The numbering below still gets 1 through `value_or`.
    if (start == 1u) start.reset();
    // This call may add a raw type to `attributes`, so it has to come before they are moved into
    // the list.
    list.ol_type =
        ordered_list_type(element, start.value_or(1), list.items.size(), attributes, path);
    list.start = start;
    if (reads_delim(element) || reads_ordered_marker(element)) list.delim = U')';
  }
  list.attrs = std::move(attributes);
  out.push_back(std::move(list));
  return out;
}

// Decides whether the letter or roman markers of the whole list can be read back as the same type.
// If they can, the type is returned; if not, it is stored in `attributes` and the list falls back
// to plain numbers. Four lower-case letter items starting at 24 would end at 27, past "z", and so
// keep a raw attribute.
std::optional<ast::OrderedListType> Importer::ordered_list_type(const Node* list,
                                                                std::uint64_t start,
                                                                std::size_t items,
                                                                ast::OptAttrs& attributes,
                                                                std::string_view path) {
  // The comparisons are case-sensitive on purpose, because "a" and "A" name different markers. A
  // missing, empty or "1" type means decimal numbers and needs neither marker type nor attribute.
  auto value = attribute(list, "type");
  if (!value || value->empty() || *value == "1") return std::nullopt;
  // The last number, computed without overflow: a start near the top of the range with many
  // items is simply too large for any marker.
  std::uint64_t last = start;
  if (items > 0) {
    std::uint64_t more = items - 1;
    // The room left above `start` is compared instead of the sum, which could wrap. With the
    // highest 64-bit start and two items, 1 is more than the 0 left, so `last` stays at the
    // maximum and fails both limits below.
    last = more > std::numeric_limits<std::uint64_t>::max() - start
               ? std::numeric_limits<std::uint64_t>::max()
               : start + more;
  }
  bool single = items == 1;
  if (*value == "a" || *value == "A") {
    // The ninth letter is "i", which alone also reads as roman one, so a single item starting at 9
    // is refused. With a second item the markers are "i" and "j", and the letters are clear. A
    // start of 0 has no letter.
    if (start >= 1 && last <= 26 && !(single && start == 9)) {
      return *value == "a" ? ast::OrderedListType::LowerAlpha : ast::OrderedListType::UpperAlpha;
    }
  } else if (*value == "i" || *value == "I") {
    // These are the values written as one roman letter: v, x, l, c, d and m. A single item with
    // such a marker could be read as alphabetical; one starting at 1 is accepted, since a lone "i"
    // is left to the roman reading. 3999 is the highest number in ordinary roman numerals.
    bool roman_letter =
        start == 5 || start == 10 || start == 50 || start == 100 || start == 500 || start == 1000;
    if (start >= 1 && last <= 3999 && !(single && roman_letter)) {
      return *value == "i" ? ast::OrderedListType::LowerRoman : ast::OrderedListType::UpperRoman;
    }
  }
  // Reached by refused letters and numerals and by unknown types such as "disc". The list may have
  // had no attributes until now, so the set is created when needed.
  if (!attributes) attributes = ast::Attrs();
  attributes->key_values["type"] = std::string(*value);
  diag(HtmlImportDiagnosticCode::RawPreserved,
       fmt::format("Kept type=\"{}\" as a raw attribute on <ol> instead of the marker: this list's "
                   "markers would read back as a different list",
                   *value),
       MigrationSeverity::kInfo, path, list);
  return std::nullopt;
}

// Works in two passes: the children are first sorted into entries and strays, then the entries are
// folded into groups in document order. Whatever cannot join a group goes into `ahead`, which is
// returned in front of the list.
ImportResult<ast::BlockList> Importer::definition_list(Node* element, const std::string& path,
                                                       std::size_t depth, ast::OptAttrs attributes,
                                                       const ListMarks& since) {
  struct Entry {
    Node* node;
    std::size_t depth;
    std::string path;
  };
  // 1. The entries, from the list and from its group wrappers. Text and comments standing
  // there have no place among the entries: they are kept ahead of the list as lists keep
  // their strays, with the same reports.
  std::vector<Entry> entries;
  std::vector<Node*> strays;
  std::vector<NodePath> stray_paths;
  auto keep_stray = [&](Node* node, std::string own) {
    if (node->kind() == html5::NodeKind::comment) {
      diag(HtmlImportDiagnosticCode::ElementUnwrapped,
           "An HTML comment directly inside <dl> kept its text but not its place among the items: "
           "it is emitted as a comment ahead of the list",
           MigrationSeverity::kInfo, own, node);
    } else if (node->kind() == html5::NodeKind::text) {
      // White space is left out altogether here, whereas `list` hands it on without a report. The
      // early returns matter: a node that reaches the end of this function is kept.
      if (is_layout_space_only(node->data())) return;
      diag(HtmlImportDiagnosticCode::ElementUnwrapped,
           "Text directly inside <dl> kept its content but not its place among the items: it is "
           "emitted as a paragraph ahead of the list",
           MigrationSeverity::kWarning, own, node);
    } else {
      return;
    }
    strays.push_back(node);
    stray_paths.emplace_back(std::move(own));
  };
  // Only the report is made. The element enters neither `entries` nor `strays`, so its content is
  // not mapped.
  auto drop_element = [&](Node* node, std::string own) {
    diag(HtmlImportDiagnosticCode::ElementDropped,
         fmt::format("Dropped <{}> inside <dl>: only <dt>, <dd> and a single <div> group wrapper "
                     "are definition-list content",
                     local_name(node)),
         MigrationSeverity::kWarning, own, node);
  };
  std::size_t position = 0;
  for (Node* child : element->children()) {
    std::size_t index = position++;
    if (!child->is_element()) {
      keep_stray(child, child_path(path, child, index));
      continue;
    }
    // Each child element is charged before its name is looked at, so elements that are dropped
    // count too. A refused charge ends the mapping.
    if (auto charged = charge(depth + 1); !charged) return std::unexpected(charged.error());
    std::string_view name = local_name(child);
    std::string own = child_path(path, child, index);
    if (name == "dt" || name == "dd") {
      // Each entry carries its own depth, because one inside a wrapper lies a level deeper. For a
      // `dl` at depth 4, a direct `dt` is at 5 and a wrapped one at 6.
      entries.push_back({child, depth + 1, std::move(own)});
    } else if (name == "div") {
      if (attrs(child, own)) {
        diag(HtmlImportDiagnosticCode::AttributeDropped,
             "Dropped the attributes of a <div> group wrapper in <dl>; a definition-list group "
             "has no slot for them",
             MigrationSeverity::kInfo, own, child);
      }
      std::size_t inner_position = 0;
      // Only one level of wrapper is opened: a `div` inside a wrapper is reported and dropped.
      // Text and comments in the wrapper join the same stray vectors, so they stay in document
      // order with those directly in the list.
      for (Node* inner : child->children()) {
        std::size_t inner_index = inner_position++;
        std::string inner_path = child_path(own, inner, inner_index);
        if (!inner->is_element()) {
          keep_stray(inner, std::move(inner_path));
          continue;
        }
        if (auto charged = charge(depth + 2); !charged) return std::unexpected(charged.error());
        std::string_view inner_name = local_name(inner);
        if (inner_name == "dt" || inner_name == "dd") {
          entries.push_back({inner, depth + 2, std::move(inner_path)});
        } else {
          drop_element(inner, std::move(inner_path));
        }
      }
    } else {
      drop_element(child, std::move(own));
    }
  }

  ast::BlockList ahead;
  if (!strays.empty()) {
    auto mapped = blocks_at(strays, stray_paths, path, depth);
    if (!mapped) return std::unexpected(mapped.error());
    ahead = std::move(*mapped);
  }

  // 2. The groups.
  std::vector<ast::DefinitionItem> finished;
  // `open` is the group being built and `finished` holds the closed ones. `dropped_term` remembers
  // that the latest term was left out, which decides where a following `dd` goes.
  ast::DefinitionItem open;
  bool dropped_term = false;
  for (Entry& entry : entries) {
    std::vector<Node*> children(entry.node->children().begin(), entry.node->children().end());
    if (local_name(entry.node) == "dt") {
      // A term after a definition starts a new group, while a term after a term joins the open
      // one: dt, dt, dd, dt, dd gives a group of two terms and one definition, then a group of one
      // each. This happens before the term is known to be empty, so even a term that is dropped
      // closes the group.
      if (!open.definitions.empty()) finished.push_back(std::exchange(open, {}));
      ast::OptAttrs term_attrs = attrs(entry.node, entry.path);
      ++open_terms;  // a term is one line
      auto run = inlines_at(children, {}, entry.path, entry.depth + 1);
      --open_terms;
      if (!run) return std::unexpected(run.error());
      // Trimming comes before the test for emptiness, so a term left with nothing afterwards is
      // treated like one that had no content.
      ast::InlineList trimmed = trim_formatting_edges(std::move(*run), true, true);
      // When round-tripping, the empty term stays in its group for now, and step 4 then replaces
      // the whole list.
      if (for_source && trimmed.empty() && !roundtrip()) {
        diag(HtmlImportDiagnosticCode::ElementDropped,
             "Dropped an empty definition term: it has no Tovel source spelling",
             MigrationSeverity::kWarning, entry.path, entry.node);
        report_unplaceable_attrs(entry.node, std::move(term_attrs), "dt",
                                 "an empty term has no Tovel source spelling", entry.path);
        dropped_term = true;
        continue;
      }
      ast::DefinitionTerm term;
      term.children = std::move(trimmed);
      term.attrs = std::move(term_attrs);
      open.terms.push_back(std::move(term));
      dropped_term = false;
      continue;
    }
    ast::OptAttrs def_attrs = attrs(entry.node, entry.path);
    // A further `dd` after a `dd` lands here too, so one term can have several definitions.
    if (!open.terms.empty() || !open.definitions.empty()) {
      ++open_descriptions;
      auto blocks = blocks_at(children, entry.path, entry.depth);
      --open_descriptions;
      if (!blocks) return std::unexpected(blocks.error());
      open.definitions.push_back({std::move(*blocks), std::move(def_attrs), {}});
      continue;
    }
    // For the entries dt A, dd 1, an empty dt and dd 2, the empty term has closed the group of A
    // and left `open` empty, so dd 2 becomes the second definition of A. With no finished group to
    // join, the definition falls through to the blocks ahead of the list.
    if (dropped_term && !finished.empty()) {
      ++open_descriptions;
      auto blocks = blocks_at(children, entry.path, entry.depth);
      --open_descriptions;
      if (!blocks) return std::unexpected(blocks.error());
      finished.back().definitions.push_back({std::move(*blocks), std::move(def_attrs), {}});
      diag(HtmlImportDiagnosticCode::ElementUnwrapped,
           "A definition whose empty term was dropped is attached to the preceding group to keep "
           "document order",
           MigrationSeverity::kWarning, entry.path, entry.node);
      continue;
    }
    diag(HtmlImportDiagnosticCode::ElementUnwrapped,
         dropped_term ? "A definition whose empty term was dropped kept its content as blocks "
                        "ahead of the definition list"
                      : "A <dd> with no <dt> before it kept its content but not its role: it is "
                        "emitted as blocks ahead of the definition list",
         MigrationSeverity::kWarning, entry.path, entry.node);
    report_unplaceable_attrs(entry.node, std::move(def_attrs), "dd",
                             "a <dd> with no <dt> keeps its content as blocks, and blocks ahead of "
                             "the list have no slot for it",
                             entry.path);
    // `open_descriptions` is not raised here, because this content ends up as ordinary blocks and
    // not inside a definition.
    auto blocks = blocks_at(children, entry.path, entry.depth);
    if (!blocks) return std::unexpected(blocks.error());
    for (ast::BlockNode& block : *blocks) ahead.push_back(std::move(block));
  }
  // 3. The last group.
  if (!open.terms.empty() || !open.definitions.empty()) finished.push_back(std::move(open));

  // 4. An empty term has a spelling only as raw HTML.
  if (roundtrip() && for_source) {
    bool empty_term = std::any_of(finished.begin(), finished.end(), [](const auto& item) {
      return std::any_of(item.terms.begin(), item.terms.end(),
                         [](const ast::DefinitionTerm& term) { return term.children.empty(); });
    });
    if (empty_term) {
      // From here only the raw block is returned. The serialised element already contains the
      // strays and the entries, so returning `ahead` or the finished groups as well would write
      // their content twice.
      keep_raw(element, path, "dl", since);
      ast::RawBlock raw;
      raw.format = "html";
      raw.content = html(element);
      raw.pos = mark_raw_piece(element, path, "dl", RawPiece::Source::KeptElement);
      ast::BlockList out;
      out.push_back(std::move(raw));
      return out;
    }
  }

  // 5. and 6.
  if (finished.empty()) {
    // With no list to carry them the attributes would vanish silently, so each name gets a report
    // of its own. The blocks in `ahead` are still returned.
    if (attributes) {
      for (const std::string& attr_name : attr_names(*attributes)) {
        diag(HtmlImportDiagnosticCode::AttributeDropped,
             fmt::format("Dropped {} on <dl>: a definition list holding no entry is not written",
                         attr_name),
             MigrationSeverity::kWarning, path, element);
      }
    }
    return ahead;
  }
  ast::DefinitionList list;
  list.items = std::move(finished);
  list.attrs = std::move(attributes);
  ahead.push_back(std::move(list));
  return ahead;
}

namespace {

// `value` as a verbatim span of a line block can hold it: a line block reads a run of blanks
// inside a span as non-breaking spaces, so each run of spaces and tabs becomes one space, and a
// value the writer pads on both sides loses the blank at each end that the padding would join.
// The page shows no more than that: its browser collapses such runs in inline text alike.
std::string line_block_verbatim(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const bool blank = c == ' ' || c == '\t';
    // Tabs are turned into spaces as they are copied, so looking for a space at the end of `out`
    // covers both kinds: "a", space, tab, "b" becomes "a b".
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  if (render_tovel::verbatim_needs_padding(out)) {
    // Runs are already collapsed, so each end has at most one blank and removing one is enough. A
    // value of a single space is empty after the first removal, hence the second test.
    if (out.front() == ' ') out.erase(0, 1);
    if (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

// The value of a verbatim node (code, math, raw or literal inline), or null for another node.
std::string* verbatim_value(ast::InlineNode& node) {
  // The pointer leads into the node itself, so the caller can rewrite the value in place; it holds
  // only as long as the node keeps its current kind.
  if (auto* code = std::get_if<ast::Code>(&node)) return &code->value;
  if (auto* math = std::get_if<ast::Math>(&node)) return &math->content;
  if (auto* raw = std::get_if<ast::RawInline>(&node)) return &raw->content;
  if (auto* literal = std::get_if<ast::LiteralInline>(&node)) return &literal->content;
  return nullptr;
}

}  // namespace

void Importer::settle_line_block_blanks(ast::BlockList& blocks, Node* element,
                                        const std::string& path) {
  walk::MutableTreeWalk walk(blocks);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // Only the entry into a list of inlines is handled. Nested inline lists raise an event of
    // their own, so this loop need not descend by itself.
    if (event->step != walk::Step::EnterList || !event->holds_inlines()) continue;
    for (ast::InlineNode& node : event->inlines()) {
      std::string* value = verbatim_value(node);
      if (value == nullptr) continue;
      std::string settled = line_block_verbatim(*value);
      // An unchanged value is neither written nor reported. Each changed one gives one report,
      // placed at the line block's element because the mapped node is all that is at hand here.
      if (settled == *value) continue;
      *value = std::move(settled);
      diag(HtmlImportDiagnosticCode::StructureUnspellable,
           "Collapsed the blanks of code or raw HTML in a line block: a line block reads a run "
           "of spaces or tabs in such a span as non-breaking spaces, so each run is written as "
           "one space",
           MigrationSeverity::kWarning, path, element);
    }
  }
}

ImportResult<ast::BlockList> Importer::carried_line_block(Node* element, const std::string& path,
                                                          std::size_t depth,
                                                          ast::OptAttrs attributes) {
  std::vector<Node*> children(element->children().begin(), element->children().end());
  ++open_line_blocks;
  auto blocks = blocks_at(children, path, depth);
  --open_line_blocks;
  if (!blocks) return std::unexpected(blocks.error());
  // The blanks are settled after the mapping, when the verbatim nodes exist, and before the blocks
  // are moved into the line block.
  settle_line_block_blanks(*blocks, element, path);
  ast::LineBlock block;
  block.children = std::move(*blocks);
  // The node kind now says what the class said, so that class goes: "line-block wide" keeps
  // "wide", and a `div` with nothing else ends up without attributes.
  block.attrs = without_class_and_slots(std::move(attributes), "line-block");
  ast::BlockList out;
  out.push_back(std::move(block));
  return out;
}

}  // namespace tovel::html_import
