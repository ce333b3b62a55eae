// List item indentation: a block opener must start exactly at its list item's content column.
// One scan over the lines keeps the items that are open, reports openers written further right
// ("list-item-block-overindented") or, after the item ended, still indented under it
// ("list-item-body-detached"), and records in `handled_lines` every line it consumed or
// reported, so the per-line rules leave them alone.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/pattern.h"
#include "base/unicode.h"
#include "lint/source_scan.h"

namespace tovel::lint::source_rules {

namespace {

const pattern::Pattern& block_opener_pattern() {
  static const pattern::Pattern compiled(
      R"(^(?:#{1,6} +\S|>(?: |$)|`{3,}|~{3,}|::(?: |$)|:{3,}(?: |$)|!\[|\[[^\]]+\]: +\S|(?:-{3,}|\*{3,}|_{3,})[ \t]*$|\{[^{}]+\}[ \t]*$|\|.*\|[ \t]*$))",
      true);
  return compiled;
}

constexpr std::string_view kMessage =
    "This block opener does not use the list item's content column {}. Align it with that "
    "column, or escape it to keep literal text.";

// A fenced block opened inside an item: its lines belong to the block.
struct OpenFence {
  char fence = 0;
  std::size_t run = 0;
  std::uint64_t item_start_line = 0;
};

// After a table row written past the content column: the next row continues it.
struct TableRowState {
  bool with_item = false;
  std::uint64_t item_start_line = 0;
};

std::size_t leading_run(std::string_view text, char c) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == c) ++n;
  return n;
}

bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

class ListItemScan {
 public:
  explicit ListItemScan(SourceScan& scan) : scan_(scan) {}

  void run() {
    for (std::uint64_t i = 0; i < scan_.lines.size(); ++i) check(i);
  }

 private:
  const Item& item(std::size_t index) const { return scan_.items[index]; }

  // Steps 1 to 3: the items open on line i + 1 and the one whose content column counts.
  std::optional<std::size_t> current_item(std::uint64_t i) {
    while (next_ < scan_.items.size() && item(next_).start_line <= i) active_.push_back(next_++);
    std::size_t kept = 0;
    for (const std::size_t index : active_) {
      if (item(index).end_line > i) {
        active_[kept++] = index;
        continue;
      }
      if (!last_closed_ || closes_later(item(index), item(*last_closed_))) last_closed_ = index;
    }
    active_.resize(kept);
    std::optional<std::size_t> current;
    for (const std::size_t index : active_) {
      if (!current || item(index).content_column >= item(*current).content_column) {
        current = index;
      }
    }
    return current ? current : last_closed_;
  }

  static bool closes_later(const Item& a, const Item& b) {
    if (a.end_line != b.end_line) return a.end_line > b.end_line;
    if (a.start_line != b.start_line) return a.start_line < b.start_line;
    return a.content_column > b.content_column;
  }

  // The block quotes or tables the tree starts left of the content column: whether one covers
  // this line, and the first line of the earliest.
  struct Containers {
    bool found = false;
    std::uint64_t first = 0;
  };
  Containers containers(const std::vector<ContainerLine>& entries,
                        std::optional<std::size_t> current) const {
    Containers out;
    for (const ContainerLine& entry : entries) {
      if (current && entry.column < item(*current).content_column) continue;
      out.first = out.found ? std::min(out.first, entry.start_line) : entry.start_line;
      out.found = true;
    }
    return out;
  }

  // Whether every line strictly between `from` and `to` is empty after `depth` quote markers.
  bool only_empty_between(std::uint64_t from, std::uint64_t to, std::size_t depth) const {
    // Scanned upwards: a line that reaches this test holds an opener, so the next scan stops
    // at it at the latest, and the lines are read about once overall.
    for (std::uint64_t n = to - 1; n > from; --n) {
      if (!quoted_view(scan_.line(n).text, depth).first.empty()) return false;
    }
    return true;
  }

  // Step 10: a fence written two columns into a footnote definition's item, under a "%%" line.
  bool opens_footnote_fence(const Item& current, std::uint64_t n, std::string_view view,
                            std::size_t w) const {
    if (!current.footnote_definition || w != current.content_column + 2) return false;
    if (!view.starts_with('~') && !view.starts_with('`')) return false;
    for (std::uint64_t m = n - 1; m >= 1; --m) {
      const std::string_view text = scan_.line(m).text;
      if (is_blank(text)) continue;
      const auto [above, prefix] = quoted_view(text, current.quote_depth);
      return above.size() >= 2 && above.starts_with("%%") && prefix > 0 &&
             visual_width(text.substr(0, prefix)) == w;
    }
    return false;
  }

  void check(std::uint64_t i) {
    const std::uint64_t n = i + 1;
    const std::string_view text = scan_.line(n).text;
    const std::optional<std::size_t> current = current_item(i);
    const auto [view, prefix] = quoted_view(text, current ? item(*current).quote_depth : 0);
    const std::size_t w = visual_width(text.substr(0, prefix));

    // Step 5: quotes and table rows the tree accounts for.
    bool accounted = false;
    Containers found;
    std::optional<bool> opener;
    const auto opens = [&] {
      if (!opener) opener = block_opener_pattern().match_at(view).has_value();
      return *opener;
    };
    std::optional<TableRowState> next_table;
    if ((view.starts_with('|') || view.starts_with('>')) && opens()) {
      found = containers(view[0] == '>' ? scan_.quote_lines[n] : scan_.table_lines[n], current);
      accounted = found.found && found.first <= i;
      if (view[0] == '|') {
        const std::size_t c = current ? item(*current).content_column : 0;
        if (!accounted && table_ && w > c) {
          accounted =
              current ? table_->with_item && table_->item_start_line == item(*current).start_line
                      : !table_->with_item;
        }
        if (w > c) {
          next_table = TableRowState{current.has_value(), current ? item(*current).start_line : 0};
        }
      }
    }
    table_ = next_table;

    // Step 6: the lines of a fenced block opened inside the current item.
    if (fence_ && !active_.empty() && current &&
        item(*current).start_line == fence_->item_start_line) {
      if (!view.empty()) {
        const std::size_t run = leading_run(view, fence_->fence);
        if (run >= fence_->run && unicode::trim_white_space(view.substr(run)).empty()) {
          fence_.reset();
        }
      }
      scan_.handled_lines.insert(n);
      return;
    }
    fence_.reset();

    if (scan_.folded_term_lines.contains(n) || w == 0 || !opens()) return;
    if (!active_.empty() && opens_footnote_fence(item(*current), n, view, w)) {
      fence_ = OpenFence{view[0], leading_run(view, view[0]), item(*current).start_line};
      return;
    }
    if (current && item(*current).chained_column > item(*current).content_column &&
        w == item(*current).chained_column) {
      return;
    }
    char fence = 0;
    if (!view.empty() && (view[0] == ':' || view[0] == '~' || view[0] == '`') &&
        leading_run(view, view[0]) >= 3) {
      fence = view[0];
    }
    if (scan_.skip_lines.contains(n) && fence == 0 &&
        !(view.starts_with('>') && found.found && found.first == n)) {
      scan_.handled_lines.insert(n);
      return;
    }

    // Step 14: the item the opener is measured against.
    std::optional<std::size_t> checked;
    if (!active_.empty()) {
      checked = current;
    } else if (last_closed_ && only_empty_between(item(*last_closed_).end_line, n,
                                                  item(*last_closed_).quote_depth)) {
      checked = last_closed_;
    }
    if (!checked) return;
    const Item& against = item(*checked);
    const std::size_t c = against.content_column;
    std::string_view rule;
    if (w > c && !accounted) {
      rule = "list-item-block-overindented";
    } else if (active_.empty() && against.marker_column < w && w < c) {
      rule = "list-item-body-detached";
    }
    if (!rule.empty()) {
      std::size_t length = 0;
      while (length < view.size() && unicode::white_space_length_at(view, length) == 0) {
        length += static_cast<unsigned char>(view[length]) < 0x80
                      ? 1
                      : unicode::decode_utf8(view, length).length;
      }
      if (length == 0) length = view.size();
      scan_.emit(n, prefix, length, rule, fmt::format(fmt::runtime(kMessage), c));
      scan_.handled_lines.insert(n);
    }
    if (fence != 0 && w >= c)
      fence_ = OpenFence{fence, leading_run(view, fence), against.start_line};
  }

  SourceScan& scan_;
  std::vector<std::size_t> active_;  // in the order they became active
  std::size_t next_ = 0;             // the next item to activate
  std::optional<std::size_t> last_closed_;
  std::optional<OpenFence> fence_;
  std::optional<TableRowState> table_;
};

}  // namespace

void run_list_item_scan(SourceScan& scan) { ListItemScan(scan).run(); }

}  // namespace tovel::lint::source_rules
