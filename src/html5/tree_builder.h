// The HTML tree construction stage: tokens in, the document tree out.
//
// One `TreeBuilder` runs one parse (see parser.h for what it promises). It follows the
// standard's insertion modes one by one; the comments name the mode and the rule each branch
// implements. Everything it keeps on the side is bounded or amortised:
// - The stack of open elements is a vector; beside it, a count of open HTML elements per tag
//   (a scope search for an element that is not open at all costs nothing) and the "anchor"
//   elements that resetting the insertion mode and the table rules look for (select, table
//   parts, template, head, body, frameset, html), so those never walk the whole stack.
// - Scope searches and end tag searches stop after `kMaxTreeDepth` elements.
// - The adoption agency edits the stack in one pass per round, never element by element.
// - Text is appended in place: a text node that points into the input grows while the next
//   piece follows it there; otherwise it gets a buffer that doubles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "html5/dom.h"
#include "html5/dom_impl.h"
#include "html5/parser.h"
#include "html5/tokenizer.h"

namespace tovel::html5 {

class TreeBuilder {
 public:
  // Parses `text` (parser.h's `parse`).
  static Document parse_document(std::string_view text, Scripting scripting);

 private:
  // `input` is prepared (parser.h) and lives in the document's arena.
  TreeBuilder(Document& document, std::string_view input, Scripting scripting);
  void run();

  enum class Mode : std::uint8_t {
    initial,
    before_html,
    before_head,
    in_head,
    in_head_noscript,
    after_head,
    in_body,
    text,
    in_table,
    in_table_text,
    in_caption,
    in_column_group,
    in_table_body,
    in_row,
    in_cell,
    in_select,
    in_select_in_table,
    in_template,
    after_body,
    in_frameset,
    after_frameset,
    after_after_body,
    after_after_frameset,
  };
  enum class Scope : std::uint8_t { normal, list_item, button, table, select };

  // What a rule asks of the dispatcher after it ran.
  enum class Next : std::uint8_t {
    done,
    reprocess,       // through the dispatcher, in the (possibly new) insertion mode
    reprocess_html,  // in the current insertion mode's rules, even in foreign content
  };

  // Dispatch.
  void process(Token& token);
  bool use_html_rules(const Token& token) const;
  Next in_mode(Mode mode, Token& token);
  Next foreign_content(Token& token);

  // One function per insertion mode.
  Next initial(Token& t);
  Next before_html(Token& t);
  Next before_head(Token& t);
  Next in_head(Token& t);
  Next in_head_noscript(Token& t);
  Next after_head(Token& t);
  Next in_body(Token& t);
  Next in_body_start_tag(Token& t);
  Next in_body_end_tag(Token& t);
  Next text(Token& t);
  Next in_table(Token& t);
  Next in_table_anything_else(Token& t);
  Next in_table_text(Token& t);
  Next in_caption(Token& t);
  Next in_column_group(Token& t);
  Next in_table_body(Token& t);
  Next in_row(Token& t);
  Next in_cell(Token& t);
  Next in_select(Token& t);
  Next in_select_in_table(Token& t);
  Next in_template(Token& t);
  Next after_body(Token& t);
  Next in_frameset(Token& t);
  Next after_frameset(Token& t);
  Next after_after_body(Token& t);
  Next after_after_frameset(Token& t);

  // Creating and inserting.
  Element* create_element(const Token& t, Namespace ns);
  Element* create_html_element(Tag tag);
  Element* clone_element(const Element* e);
  struct Place {
    Node* parent;
    Node* before;  // null: append
  };
  Place appropriate_place(Element* override_target = nullptr);
  void insert_at(Place place, Node* node);
  Element* insert_element(Element* e);  // at the appropriate place, then pushed
  Element* insert_html(const Token& t) {
    return insert_element(create_element(t, Namespace::html));
  }
  Element* insert_foreign(const Token& t, Namespace ns) {
    return insert_element(create_element(t, ns));
  }
  Element* insert_implied(Tag tag) { return insert_element(create_html_element(tag)); }
  void insert_characters(std::string_view text);
  void insert_comment(std::string_view data, Node* parent = nullptr);
  void append_text(CharacterData* node, std::string_view text);
  std::string_view keep(std::string_view text);  // a view that lives as long as the document
  void merge_attributes(Element* e, const Token& t);
  void generic_text_element(const Token& t, TextState state);

  // The stack of open elements.
  Element* current() const { return open_.back(); }
  bool current_is(Tag tag) const { return !open_.empty() && current()->is_html(tag); }
  void push(Element* e);
  void pop();
  void pop_until(Tag tag);  // pops up to and including the nearest HTML element `tag`
  template <class Pred>
  void pop_until_one_of(Pred pred);
  void pop_until_node(const Element* e);
  void remove_from_stack(Element* e);
  bool has_open(Tag tag) const { return open_count_[static_cast<std::size_t>(tag)] != 0; }
  bool in_scope(Tag tag, Scope scope) const;
  template <class Pred>
  bool in_scope_of(Pred target, Scope scope) const;
  // The stack index of `e` when it is in the normal scope, else npos.
  std::size_t index_in_scope(const Element* e) const;
  void generate_implied_end_tags(Tag except = Tag::other);
  void generate_all_implied_end_tags();
  void close_p();
  void close_cell();
  template <class Pred>
  void clear_stack_back_to(Pred keep);
  void reset_insertion_mode();
  bool is_special(const Element* e) const;
  bool is_boundary(const Element* e, Scope scope) const;
  static bool is_anchor(const Element* e);

  // The list of active formatting elements (null entries are markers).
  void push_formatting(Element* e);
  void push_marker() { formatting_.push_back(nullptr); }
  void clear_formatting_to_marker();
  void remove_formatting_at(std::size_t i);
  std::size_t formatting_index(const Element* e) const;
  void reconstruct_formatting();
  // True when the caller should go on as for "any other end tag".
  bool adoption_agency(const Token& t);
  void any_other_end_tag(const Token& t);

  Document& document_;
  Arena& arena_;
  Tokenizer tokenizer_;
  std::string_view input_;
  bool scripting_;

  Mode mode_ = Mode::initial;
  Mode original_mode_ = Mode::initial;
  std::vector<Mode> template_modes_;
  std::vector<Element*> open_;
  std::vector<Element*> anchors_;
  std::array<std::uint32_t, kTagCount> open_count_{};
  std::vector<Element*> formatting_;
  Element* head_ = nullptr;
  Element* form_ = nullptr;
  bool frameset_ok_ = true;
  bool foster_parenting_ = false;
  bool quirks_ = false;
  bool skip_newline_ = false;
  bool pending_has_non_space_ = false;
  std::string pending_table_text_;
  // Attribute names of `html` and `body`, for merging the attributes of repeated tags, and
  // their lists' capacities (the lists grow by doubling).
  std::unordered_set<std::string_view> merged_names_[2];
  std::size_t merged_capacity_[2] = {0, 0};
};

}  // namespace tovel::html5
