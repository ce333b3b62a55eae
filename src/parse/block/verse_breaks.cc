/*
 * Finishes the inline tree of a verse stanza: NUL bytes in its strings become no-break spaces,
 * soft breaks become hard ones, hard breaks get source positions, and comments return to their
 * lines. The position and comment walks number lines with a counter passed by reference, so a
 * nested list carries on where its parent stood. Each break adds one, and verbatim text adds its
 * line feeds. The position walk only counts soft breaks, so harden_verse_breaks has to run before
 * it if they are to receive positions.
 */
#include "parse/block/verse_breaks.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tovel::parse {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Builds a new string because each NUL becomes two bytes of UTF-8: "a", NUL, "b" grows from 3
// bytes to 4. A string without NUL returns early and is not copied.
void nul_to_nbsp(std::string& s) {
  std::size_t at = s.find('\0');
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out.append(kNoBreakSpace);
    from = at + 1;
    at = s.find('\0', from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

void nul_to_nbsp(ast::HeapOptional<std::string>& s) {
  if (s) nul_to_nbsp(*s);
}

// Rewrites the id, the classes and the attribute values; the keys stay as they are.
void harden_attrs(ast::OptAttrs& attrs) {
  if (!attrs) return;
  if (attrs->id) nul_to_nbsp(*attrs->id);
  for (std::string& c : attrs->classes) nul_to_nbsp(c);
  for (auto& [key, value] : attrs->key_values) nul_to_nbsp(value);
}

std::size_t count_lf(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Calls `walk` on every child list that the line-counting walks enter.
template <class Walk>
void for_counted_children(ast::InlineNode& node, Walk&& walk) {
  // Both counting walks go through here, so they agree on line numbers. A kind added or removed
  // shifts the number of every later line in both of them.
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                      std::is_same_v<T, ast::CriticInsert> ||
                      std::is_same_v<T, ast::CriticDelete> || std::is_same_v<T, ast::Link>) {
          walk(n.children);
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          walk(n.content);
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          if (n.inline_) walk(*n.inline_);
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          // The parts are walked as prefix, locator, suffix, since the counter must meet their
          // breaks in that order.
          for (ast::Citation& citation : n.items) {
            if (citation.prefix) walk(*citation.prefix);
            if (citation.locator) walk(*citation.locator);
            if (citation.suffix) walk(*citation.suffix);
          }
        }
      },
      node.as_variant());
}

// Attributes are handled apart from the node's own fields, as many kinds have both. Child lists go
// back through harden_verse_breaks, which calls this function for each node, so the whole subtree
// is rewritten.
void harden_node(ast::InlineNode& node) {
  std::visit(
      [](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Code> ||
                      std::is_same_v<T, ast::Link> || std::is_same_v<T, ast::Image> ||
                      std::is_same_v<T, ast::Span> || std::is_same_v<T, ast::Ruby> ||
                      std::is_same_v<T, ast::Math> || std::is_same_v<T, ast::LiteralInline> ||
                      std::is_same_v<T, ast::Symbol> || std::is_same_v<T, ast::AutoLink> ||
                      std::is_same_v<T, ast::Mention> || std::is_same_v<T, ast::Tag> ||
                      std::is_same_v<T, ast::InlineExtension> || std::is_same_v<T, ast::Footnote> ||
                      std::is_same_v<T, ast::NonBreakingSpace> ||
                      std::is_same_v<T, ast::CriticInsert> ||
                      std::is_same_v<T, ast::CriticDelete>) {
          harden_attrs(n.attrs);
        }
        if constexpr (std::is_same_v<T, ast::Code> || std::is_same_v<T, ast::CriticComment>) {
          nul_to_nbsp(n.value);
        } else if constexpr (std::is_same_v<T, ast::Comment>) {
          // A comment's text is kept in the tree, so its kept spaces must not stay NUL.
          nul_to_nbsp(n.content);
        } else if constexpr (std::is_same_v<T, ast::Math> || std::is_same_v<T, ast::RawInline> ||
                             std::is_same_v<T, ast::LiteralInline>) {
          nul_to_nbsp(n.content);
        } else if constexpr (std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Span> ||
                             std::is_same_v<T, ast::CriticInsert> ||
                             std::is_same_v<T, ast::CriticDelete>) {
          n.children = harden_verse_breaks(std::move(n.children));
        } else if constexpr (std::is_same_v<T, ast::Link>) {
          nul_to_nbsp(n.href);
          // The less common link fields sit behind a pointer that may be null.
          if (ast::LinkRare* rare = n.rare.get()) {
            nul_to_nbsp(rare->title);
            nul_to_nbsp(rare->ref);
            nul_to_nbsp(rare->raw_ref);
          }
          n.children = harden_verse_breaks(std::move(n.children));
        } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
          n.content = harden_verse_breaks(std::move(n.content));
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          nul_to_nbsp(n.label);
          nul_to_nbsp(n.ref_id);
          if (n.inline_) *n.inline_ = harden_verse_breaks(std::move(*n.inline_));
        } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
          nul_to_nbsp(n.raw);
          for (ast::Citation& citation : n.items) {
            if (citation.prefix)
              *citation.prefix = harden_verse_breaks(std::move(*citation.prefix));
            if (citation.locator) {
              *citation.locator = harden_verse_breaks(std::move(*citation.locator));
            }
            if (citation.suffix)
              *citation.suffix = harden_verse_breaks(std::move(*citation.suffix));
          }
        } else if constexpr (std::is_same_v<T, ast::Ruby>) {
          for (ast::RubyPair& pair : n.pairs) {
            pair.base = harden_verse_breaks(std::move(pair.base));
            pair.annotation = harden_verse_breaks(std::move(pair.annotation));
          }
        } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
          n.old = harden_verse_breaks(std::move(n.old));
          n.new_ = harden_verse_breaks(std::move(n.new_));
        } else if constexpr (std::is_same_v<T, ast::Image>) {
          nul_to_nbsp(n.src);
          if (ast::ImageRare* rare = n.rare.get()) {
            nul_to_nbsp(rare->alt);
            nul_to_nbsp(rare->title);
            nul_to_nbsp(rare->ref);
            nul_to_nbsp(rare->raw_ref);
          }
        }
      },
      node.as_variant());
  // The exchange waits until the visit is over, because assigning to node destroys the alternative
  // that the visitor's reference points to. The position is moved out first for the same reason.
  if (auto* soft = std::get_if<ast::SoftBreak>(&node)) {
    ast::HardBreak hard;
    hard.pos = std::move(soft->pos);
    node = ast::InlineNode(std::move(hard));
  }
}

// Works on a copy with both flags cleared, so the stored comment is unchanged and the node counts
// as neither block nor delimited.
ast::InlineNode comment_node(const ast::Comment& comment) {
  ast::Comment out = comment;
  out.block = false;
  out.delimited = false;
  return ast::InlineNode(std::move(out));
}

}  // namespace

// Takes the list by value and returns it, so callers move a child list in and assign the result
// back.
ast::InlineList harden_verse_breaks(ast::InlineList inlines) {
  for (ast::InlineNode& node : inlines) harden_node(node);
  return inlines;
}

// Break number k, counted from 0, ends line k, so its position runs from the end of line k to the
// start of line k + 1. The lists are indexed by that number, and comment_lines must be sorted in
// ascending order for the binary search.
ast::InlineList place_line_block_breaks_into(ast::InlineList inlines,
                                             const std::vector<StanzaLine>& lines,
                                             const std::vector<LineColumn>& line_ends,
                                             const std::vector<LineColumn>& line_starts,
                                             const std::vector<std::size_t>& comment_lines,
                                             std::size_t& counter) {
  for (ast::InlineNode& node : inlines) {
    if (const std::string* text = ast::verbatim_text(node)) {
      counter += count_lf(*text);
      continue;
    }
    if (std::holds_alternative<ast::SoftBreak>(node)) {
      ++counter;
      continue;
    }
    if (auto* hard = std::get_if<ast::HardBreak>(&node)) {
      // Counted before the checks below, so that a break which gets no position still moves the
      // later ones on.
      const std::size_t k = counter++;
      const bool on_comment_line =
          std::binary_search(comment_lines.begin(), comment_lines.end(), k);
      // A position that is already set is kept, except on a comment line, where it is worked out
      // again from the line tables.
      if (hard->pos && !on_comment_line) continue;
      // The last line has no following line to end at, and shorter tables leave the break as it
      // is.
      if (k + 1 >= line_starts.size() || k + 1 >= lines.size() || k >= line_ends.size()) continue;
      if (!lines[k].source_line || !lines[k + 1].source_line) continue;
      if (!line_ends[k].first || !line_starts[k + 1].first) continue;
      ast::Pos pos;
      pos.start_line = *lines[k].source_line;
      pos.end_line = *lines[k + 1].source_line;
      // Stored columns count from 0 and may be negative. They are raised to 0 before the cast,
      // which would otherwise wrap, and then made 1-based: 4 becomes 5, and -1 becomes 1.
      pos.start_column =
          static_cast<std::uint64_t>(std::max<std::int64_t>(line_ends[k].second, 0)) + 1;
      pos.end_column =
          static_cast<std::uint64_t>(std::max<std::int64_t>(line_starts[k + 1].second, 0)) + 1;
      hard->pos = std::move(pos);
      continue;
    }
    for_counted_children(node, [&](ast::InlineList& children) {
      children = place_line_block_breaks_into(std::move(children), lines, line_ends, line_starts,
                                              comment_lines, counter);
    });
  }
  return inlines;
}

// The comments must come in ascending line order, because next only moves forward and the walk
// compares just the comment it points to.
ast::InlineList splice_verse_comments(ast::InlineList inlines, std::vector<VerseComment> comments) {
  if (comments.empty()) return inlines;
  std::size_t next = 0;
  std::size_t counter = 0;
  bool verbatim_last = false;
  inlines = splice_verse_comments_into(std::move(inlines), comments, next, counter, verbatim_last);
  // Whatever the walk could not place stays in the stanza, in line order, at its end.
  for (; next < comments.size(); ++next) inlines.push_back(comment_node(comments[next].second));
  return inlines;
}

ast::InlineList splice_verse_comments_into(ast::InlineList inlines,
                                           std::vector<VerseComment>& comments, std::size_t& next,
                                           std::size_t& counter, bool& verbatim_last) {
  ast::InlineList out;
  out.reserve(inlines.size());
  for (ast::InlineNode& node : inlines) {
    // A comment line is an empty line of the stanza text: its comment goes before the first
    // node at or after its line. Comparing with "at or below" rather than "equal" keeps a
    // comment that a multi-line verbatim inline counted past.
    while (next < comments.size() && comments[next].first <= counter) {
      out.push_back(comment_node(comments[next].second));
      ++next;
    }
    bool passed_lines = false;
    if (const std::string* text = ast::verbatim_text(node)) {
      const std::size_t lf = count_lf(*text);
      if (lf > 0) {
        counter += lf;
        verbatim_last = true;
        passed_lines = true;
      }
    } else if (std::holds_alternative<ast::SoftBreak>(node) ||
               std::holds_alternative<ast::HardBreak>(node)) {
      ++counter;
      verbatim_last = false;
    } else {
      for_counted_children(node, [&](ast::InlineList& children) {
        // next and counter are shared with the nested call, so a comment placed inside a child is
        // not placed again by the parent.
        children =
            splice_verse_comments_into(std::move(children), comments, next, counter, verbatim_last);
      });
    }
    out.push_back(std::move(node));
    // Comment lines that fell inside the verbatim inline follow it directly.
    if (passed_lines) {
      while (next < comments.size() && comments[next].first < counter) {
        out.push_back(comment_node(comments[next].second));
        ++next;
      }
    }
  }
  return out;
}

}  // namespace tovel::parse
