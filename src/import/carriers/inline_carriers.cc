#include "import/carriers/inline_carriers.h"

#include <algorithm>
#include <charconv>

#include "base/unicode.h"
#include "commonmark/parser.h"
#include "import/carriers/text_lines.h"
#include "import/html/importer.h"
#include "model/options.h"
#include "model/walk.h"
#include "model/walk_slots.h"
#include "parse/driver.h"
#include "render/carriers/carrier_lines.h"
#include "render/tovel/writer.h"

namespace tovel::import::carriers {
namespace {

constexpr std::string_view kCommentOpen = "<!-- tovel: ";
constexpr std::string_view kCommentClose = " -->";
constexpr std::string_view kInvalidPayloadLoss = "Dropped carrier marker with an invalid payload: ";

// The first occurrence of a needle at or after a position, remembered: a later query that starts
// between the last query and its answer gets the same answer without a search, so a run of
// queries moving forward costs one pass over the text.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t find(std::size_t from) {
    if (!(valid_ && from >= asked_ && (answer_ == std::string_view::npos || from <= answer_))) {
      answer_ = text_.find(needle_, from);
      valid_ = true;
    }
    asked_ = from;
    return answer_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t asked_ = 0;
  std::size_t answer_ = 0;
  bool valid_ = false;
};

struct HtmlRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_inline = false;
};

std::vector<HtmlRange> html_ranges(std::string_view markdown) {
  std::vector<HtmlRange> ranges;
  commonmark::Parser parser(markdown,
                            commonmark::Options::from_bits(commonmark::Options::kKnownBits));
  std::size_t depth = 0;
  std::vector<bool> html_raised;  // per open HTML block: whether its start raised the depth
  while (const commonmark::Event* event = parser.next()) {
    using commonmark::EventKind;
    using commonmark::Tag;
    if (event->kind == EventKind::kStart || event->kind == EventKind::kEnd) {
      const bool start = event->kind == EventKind::kStart;
      if (event->tag == Tag::kTable || event->tag == Tag::kImage) {
        if (start) {
          ++depth;
        } else if (depth > 0) {
          --depth;
        }
      } else if (event->tag == Tag::kHtmlBlock) {
        if (start) {
          std::string_view text = markdown.substr(event->start, event->end - event->start);
          text.remove_prefix(unicode::white_space_prefix(text));
          const std::string_view first = text.substr(0, text.find('\n'));
          const bool carrier = first.starts_with(kCommentOpen) &&
                               first.find(kCommentClose) != std::string_view::npos;
          html_raised.push_back(!carrier);
          if (!carrier) ++depth;
        } else if (!html_raised.empty()) {
          if (html_raised.back() && depth > 0) --depth;
          html_raised.pop_back();
        }
      }
      continue;
    }
    if (depth != 0) continue;
    if (event->kind == EventKind::kHtml) {
      ranges.push_back({event->start, event->end, false});
    } else if (event->kind == EventKind::kInlineHtml) {
      ranges.push_back({event->start, event->end, true});
    }
  }
  std::ranges::stable_sort(ranges, {}, &HtmlRange::start);
  return ranges;
}

// The state of the earlier-comment scan inside one HTML range, carried from match to match.
struct CommentScan {
  std::size_t range = static_cast<std::size_t>(-1);
  std::size_t at = 0;  // where the scan goes on
};

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

Options default_options() { return Options{}; }

ast::Document parse_probe(std::string_view text) {
  return parse::parse_with_steps(text, default_options())
      .document;
}

// The attributes of an attribute block "{...}", read through a one-span probe; none when the
// text is not one.
std::optional<ast::OptAttrs> read_attributes(std::string_view text) {
  if (text.empty() || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string probe = "[x]";
  probe.append(text);
  ast::Document document = parse_probe(probe);
  if (document.children.empty()) return std::nullopt;
  auto* paragraph = std::get_if<ast::Paragraph>(&document.children.front());
  if (paragraph == nullptr || paragraph->children.size() != 1) return std::nullopt;
  auto* span = std::get_if<ast::Span>(&paragraph->children.front());
  if (span == nullptr) return std::nullopt;
  return std::move(span->attrs);
}

const std::string* abbr_of(const ast::OptAttrs& attrs) {
  if (!attrs) return nullptr;
  const auto found = attrs->key_values.find("abbr");
  return found == attrs->key_values.end() ? nullptr : &found->second;
}

bool same_abbr(const ast::OptAttrs& a, const ast::OptAttrs& b) {
  const std::string* x = abbr_of(a);
  const std::string* y = abbr_of(b);
  if (x == nullptr || y == nullptr) return x == y;
  return *x == *y;
}

const ast::RawInline* raw_html(const ast::InlineNode& node) {
  const auto* raw = std::get_if<ast::RawInline>(&node);
  return raw != nullptr && raw->format == "html" ? raw : nullptr;
}

// Whether the abbreviation element that opens a span's content stands for the span's "abbr".
bool abbreviation_matches(const std::string& open, const ast::OptAttrs& attrs) {
  html_import::HtmlImportOptions options;
  options.max_depth = 128;
  options.max_nodes = 1000000;
  options.max_diagnostics = 1000;
  options.adapter = HtmlImportAdapter::kGeneric;
  options.mode = HtmlImportMode::kSafe;
  const auto imported = html_import::import(open + "x</abbr>", options, false);
  if (!imported) return false;  // an import error is no match
  const ast::Document& document = imported->value;
  if (document.children.empty()) return false;
  const auto* paragraph = std::get_if<ast::Paragraph>(&document.children.front());
  if (paragraph == nullptr || paragraph->children.empty()) return false;
  const auto* span = std::get_if<ast::Span>(&paragraph->children.front());
  return span != nullptr && same_abbr(span->attrs, attrs);
}

// Puts the carried inline constructs back, list by list once everything below a list is done
// (the walk goes on into every block but a table, and a fallback's table too). What it meets is
// as if each list were restored before going below it, in walk order: losses come in that order
// (each is keyed by where its carrier stood in the walk), and what lies inside a link that a
// cross-reference replaces counts for nothing.
class Restore {
 public:
  explicit Restore(const InlineCarriers& carriers) : carriers_(carriers) {}

  void document(ast::Document& document) {
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
    while (const walk::MutableWalkEvent* event = walk.next()) {
      switch (event->step) {
        case walk::Step::EnterList:
          if (event->holds_inlines()) open_.emplace_back();
          break;
        case walk::Step::ExitList:
          if (event->holds_inlines()) {
            restore(*event->inline_vector(), open_.back());
            open_.pop_back();
          }
          break;
        case walk::Step::Enter:
        case walk::Step::Leaf:
          if (event->inline_node() != nullptr) {
            open_.back().push_back({walked_, walked_ + 1});
            ++walked_;
          } else if (event->step == walk::Step::Enter && event->block() != nullptr &&
                     event->tag != walk::ListTag::Fallback) {
            if (auto* heading = event->block_as<ast::Heading>()) clear_token_id(*heading);
            if (event->block_as<ast::Table>() != nullptr) walk.skip_children();
          }
          break;
        case walk::Step::Exit:
          if (event->inline_node() != nullptr) open_.back().back().end = walked_;
          break;
        case walk::Step::PastCeiling:
          break;
      }
    }
    std::stable_sort(keyed_losses_.begin(), keyed_losses_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, loss] : keyed_losses_) losses.push_back(std::move(loss));
  }

  bool failed() const { return !failures_.empty(); }
  CarrierLosses losses;

 private:
  // Where a node stood in the walk: its own place, and the end of the places below it.
  struct Walked {
    std::size_t at = 0;
    std::size_t end = 0;
  };
  // Where a node of a restored list came from: its node's place, and its piece of a split text.
  struct Key {
    std::size_t at = 0;
    std::size_t piece = 0;
    std::size_t end = 0;
    bool operator<(const Key& other) const {
      return at != other.at ? at < other.at : piece < other.piece;
    }
  };

  void clear_token_id(ast::Heading& heading) const {
    if (heading.attrs && heading.attrs->id &&
        heading.attrs->id->find(carriers_.token) != std::string::npos) {
      heading.attrs->id = std::nullopt;
      std::erase_if(heading.attrs->order, [](const ast::AttrSlot& s) { return s.is_id(); });
      if (heading.attrs->empty()) heading.attrs = std::nullopt;
    }
  }

  // What lay inside a node dropped unwalked: its losses and failures are forgotten.
  void forget(const Key& dropped) {
    const auto inside = [&](const Key& key) {
      return key.at >= dropped.at && key.at < dropped.end;
    };
    std::erase_if(keyed_losses_, [&](const auto& entry) { return inside(entry.first); });
    std::erase_if(failures_, inside);
  }

  void restore(ast::InlineList& list, const std::vector<Walked>& walked) {
    std::vector<Key> keys;
    ast::InlineList split = split_tokens(list, walked, keys);
    std::vector<ast::InlineList> stack;
    ast::InlineList current;
    for (std::size_t i = 0; i < split.size(); ++i) {
      ast::InlineNode& node = split[i];
      const ast::RawInline* raw = raw_html(node);
      const std::optional<tovel::carriers::CarrierPayload> carried =
          raw != nullptr ? tovel::carriers::carrier_payload_at(raw->content) : std::nullopt;
      if (!carried) {
        current.push_back(std::move(node));
        continue;
      }
      const std::string& payload = carried->payload;
      if (payload == "[") {
        stack.push_back(std::move(current));
        current = ast::InlineList();
        continue;
      }
      if (payload.starts_with(']')) {
        if (auto attrs = read_attributes(std::string_view(payload).substr(1))) {
          if (stack.empty()) {
            failures_.push_back(keys[i]);
            current.push_back(std::move(node));
            continue;
          }
          ast::InlineList outer = std::move(stack.back());
          stack.pop_back();
          close_span(outer, std::move(current), std::move(*attrs));
          current = std::move(outer);
          continue;
        }
      }
      if (payload.size() >= 3 && payload.starts_with("</#") && payload.ends_with('>') &&
          i + 1 < split.size() &&
          (std::holds_alternative<ast::Link>(split[i + 1]) ||
           std::holds_alternative<ast::AutoLink>(split[i + 1]))) {
        ast::Document document = parse_probe(payload);
        if (!document.children.empty()) {
          auto* paragraph = std::get_if<ast::Paragraph>(&document.children.front());
          if (paragraph != nullptr && paragraph->children.size() == 1 &&
              std::holds_alternative<ast::CrossRef>(paragraph->children.front())) {
            current.push_back(std::move(paragraph->children.front()));
            ++i;  // the Markdown link that stood for it
            forget(keys[i]);
            continue;
          }
        }
      }
      if (!current.empty() && (std::holds_alternative<ast::Link>(current.back()) ||
                               std::holds_alternative<ast::Image>(current.back()) ||
                               std::holds_alternative<ast::AutoLink>(current.back()))) {
        if (auto attrs = read_attributes(payload)) {
          ast::InlineNode& target = current.back();
          if (auto* link = std::get_if<ast::Link>(&target)) {
            link->attrs = std::move(*attrs);
            if (link->rare->ref || link->rare->raw_ref) {
              link->rare.mut().ref = std::nullopt;
              link->rare.mut().raw_ref = std::nullopt;
            }
          } else if (auto* image = std::get_if<ast::Image>(&target)) {
            image->attrs = std::move(*attrs);
            if (image->rare->ref || image->rare->raw_ref) {
              image->rare.mut().ref = std::nullopt;
              image->rare.mut().raw_ref = std::nullopt;
            }
          } else if (auto* autolink = std::get_if<ast::AutoLink>(&target)) {
            autolink->attrs = std::move(*attrs);
          }
          continue;
        }
      }
      if (payload.empty() || payload.starts_with(':') || payload.starts_with('^')) {
        current.push_back(std::move(node));
        continue;
      }
      const std::uint64_t line = raw->pos ? raw->pos->start_line : 1;
      std::string message(kInvalidPayloadLoss);
      message += raw->content;
      keyed_losses_.emplace_back(keys[i], std::make_pair(line, std::move(message)));
      current.push_back(std::move(node));
    }
    if (!stack.empty()) failures_.push_back(keys.front());
    list = std::move(current);
  }

  // Each "{token}{n}Z" in a text inline becomes a raw inline holding carrier n's comment.
  // `keys` gets the key of each node given back.
  ast::InlineList split_tokens(ast::InlineList& list, const std::vector<Walked>& walked,
                               std::vector<Key>& keys) const {
    const std::string& token = carriers_.token;
    ast::InlineList out;
    out.reserve(list.size());
    keys.reserve(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
      ast::InlineNode& node = list[index];
      const Walked place = walked[index];
      std::size_t piece = 0;
      const auto give = [&](ast::InlineNode given) {
        out.push_back(std::move(given));
        keys.push_back({place.at, piece++, place.end});
      };
      auto* text = std::get_if<ast::Text>(&node);
      if (text == nullptr || text->value.find(token) == std::string::npos) {
        give(std::move(node));
        continue;
      }
      const std::string_view value = text->value;
      std::size_t from = 0;
      std::size_t at = value.find(token);
      bool split_any = false;
      while (at != std::string_view::npos) {
        const std::size_t digits = at + token.size();
        const std::size_t z = value.find('Z', digits);
        if (z == std::string_view::npos || z == digits) break;
        std::size_t n = 0;
        const auto [end, error] = std::from_chars(value.data() + digits, value.data() + z, n);
        if (error != std::errc() || end != value.data() + z || n >= carriers_.carriers.size()) {
          break;
        }
        if (at > from) {
          give(ast::InlineNode(
              ast::Text{.value = std::string(value.substr(from, at - from)), .pos = text->pos}));
        }
        ast::RawInline raw;
        raw.format = "html";
        raw.content = carriers_.carriers[n].comment;
        ast::Pos pos;
        pos.start_line = carriers_.carriers[n].line;
        raw.pos = pos;
        give(ast::InlineNode(std::move(raw)));
        split_any = true;
        from = z + 1;
        at = value.find(token, from);
      }
      if (!split_any) {
        give(std::move(node));
        continue;
      }
      if (from < value.size()) {
        give(ast::InlineNode(
            ast::Text{.value = std::string(value.substr(from)), .pos = text->pos}));
      }
    }
    return out;
  }

  void close_span(ast::InlineList& outer, ast::InlineList content, ast::OptAttrs attrs) {
    if (content.size() >= 2) {
      const ast::RawInline* open = raw_html(content.front());
      const ast::RawInline* close = raw_html(content.back());
      if (open != nullptr && close != nullptr && open->content.size() >= 6 &&
          open->content.starts_with("<abbr ") && close->content == "</abbr>" &&
          abbreviation_matches(open->content, attrs)) {
        content.pop_back();
        content.erase(content.begin());
      }
    }
    if (content.size() == 1) {
      if (auto* span = std::get_if<ast::Span>(&content.front())) {
        const ast::OptAttrs& own = span->attrs;
        const bool equal = (!own && !attrs) || (own && attrs && *own == *attrs);
        const bool one_pair = own && !own->id && own->classes.empty() &&
                              own->key_values.size() == 1 && same_abbr(own, attrs);
        if (equal || one_pair) {
          span->attrs = std::move(attrs);
          outer.push_back(std::move(content.front()));
          return;
        }
      }
    }
    ast::Span span;
    span.children = std::move(content);
    span.attrs = std::move(attrs);
    outer.push_back(std::move(span));
  }

  const InlineCarriers& carriers_;
  std::vector<std::vector<Walked>> open_;  // per open inline list, its nodes so far
  std::size_t walked_ = 0;                 // inline nodes met so far
  std::vector<std::pair<Key, std::pair<std::uint64_t, std::string>>> keyed_losses_;
  std::vector<Key> failures_;  // where a carrier span failed to close or open
};

}  // namespace

bool is_host_prefix(std::string_view text) {
  // Every token of the prefix grammar starts with a different character class, so reading the
  // longest token at each step decides the whole text in one pass.
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_blank_char(c) || c == '>') {
      ++i;
      continue;
    }
    if (c == '[' && i + 1 < text.size() && text[i + 1] == '^') {
      // A footnote definition's label: the writer puts a note's first line, and so a carrier
      // line standing first in the note, right after it. The label is what the Markdown
      // parser takes for one: no "[", "]" or "\\" inside, not only blanks.
      std::size_t close = i + 2;
      bool blank_only = true;
      while (close < text.size() && text[close] != ']') {
        if (text[close] == '[' || text[close] == '\\') return false;
        if (!is_blank_char(text[close])) blank_only = false;
        ++close;
      }
      if (blank_only || close + 1 >= text.size() || text[close + 1] != ':') return false;
      i = close + 2;
      continue;
    }
    std::size_t marker = 0;
    if (c == '-' || c == '+' || c == '*') {
      marker = 1;
    } else {
      while (i + marker < text.size() && text[i + marker] >= '0' && text[i + marker] <= '9') {
        ++marker;
      }
      if (marker == 0 || marker > 9 || i + marker >= text.size() ||
          (text[i + marker] != '.' && text[i + marker] != ')')) {
        return false;
      }
      ++marker;
    }
    i += marker;
    if (i >= text.size() || !is_blank_char(text[i])) return false;
    while (i < text.size() && is_blank_char(text[i])) ++i;
    if (i + 3 < text.size() + 0 && text[i] == '[' &&
        (text[i + 1] == ' ' || text[i + 1] == 'x' || text[i + 1] == 'X') && text[i + 2] == ']' &&
        is_blank_char(text[i + 3])) {
      i += 3;
      while (i < text.size() && is_blank_char(text[i])) ++i;
    }
  }
  return true;
}

InlineCarriers InlineCarriers::prepare(std::string_view markdown) {
  InlineCarriers result;
  if (markdown.find(kCommentOpen) == std::string_view::npos) {
    result.source = std::string(markdown);
    return result;
  }
  const std::vector<HtmlRange> ranges = html_ranges(markdown);
  result.token = unique_token("TOVELINLINECARRIER", markdown);
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\n') line_starts.push_back(i + 1);
  }
  ForwardFinder openers(markdown, kCommentOpen);
  ForwardFinder closers(markdown, kCommentClose);
  ForwardFinder comment_opens(markdown, "<!--");
  ForwardFinder comment_closes(markdown, "-->");
  // Line ends (either kind), for the one-line test of a match.
  std::vector<std::size_t> breaks;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\n' || markdown[i] == '\r') breaks.push_back(i);
  }
  CommentScan scan;
  std::size_t copied = 0;
  std::size_t from = 0;
  result.source.reserve(markdown.size());
  while (true) {
    const std::size_t start = openers.find(from);
    if (start == std::string_view::npos) break;
    const std::size_t close = closers.find(start + kCommentOpen.size());
    const auto next_break = std::ranges::lower_bound(breaks, start);
    const std::size_t line_end = next_break == breaks.end() ? markdown.size() : *next_break;
    if (close == std::string_view::npos || close + kCommentClose.size() > line_end) {
      from = start + 1;
      continue;
    }
    const std::size_t end = close + kCommentClose.size();
    from = end;  // matches never overlap
    const std::string_view comment = markdown.substr(start, end - start);
    // 1. Inside a recorded HTML range.
    const auto after = std::ranges::upper_bound(ranges, start, {}, &HtmlRange::start);
    if (after == ranges.begin()) continue;
    const std::size_t range_index = static_cast<std::size_t>(after - ranges.begin()) - 1;
    const HtmlRange& range = ranges[range_index];
    if (range.end < end || (range.is_inline && range.start != start)) continue;
    // 2. Not inside an earlier comment of the same range.
    if (scan.range != range_index) scan = {range_index, range.start};
    bool open = false;
    while (scan.at < start) {
      const std::size_t comment_open = comment_opens.find(scan.at);
      if (comment_open == std::string_view::npos || comment_open >= start) {
        scan.at = start;
        break;
      }
      const std::size_t comment_close = comment_closes.find(comment_open + 4);
      if (comment_close == std::string_view::npos || comment_close + 3 > start) {
        open = true;  // the comment is still open here; the scan stays where it was
        break;
      }
      scan.at = comment_close + 3;
    }
    if (open) continue;
    // 3. A carrier line with an inline payload.
    const auto carried = tovel::carriers::carrier_payload_at(comment);
    if (!carried || carried->payload.empty() || carried->payload.starts_with(':') ||
        carried->payload.starts_with('^')) {
      continue;
    }
    // 4. Alone on its line it is a block carrier, except for the span and cross-reference
    // shapes.
    const std::size_t line = line_of(line_starts, start);
    const std::string_view before = markdown.substr(line_starts[line], start - line_starts[line]);
    const std::size_t lf = markdown.find('\n', end);
    const std::string_view rest =
        markdown.substr(end, (lf == std::string_view::npos ? markdown.size() : lf) - end);
    const std::string& p = carried->payload;
    if (is_host_prefix(before) && is_white_space_only(rest) && p != "[" && !p.starts_with("]{") &&
        !p.starts_with("</#")) {
      continue;
    }
    // 5. Accepted.
    result.source.append(markdown.substr(copied, start - copied));
    result.source += result.token;
    result.source += std::to_string(result.carriers.size());
    result.source.push_back('Z');
    result.carriers.push_back({std::string(comment), line + 1});
    copied = end;
  }
  result.source.append(markdown.substr(copied));
  return result;
}

std::optional<RestoredInlineCarriers> restore_inline_carriers(const InlineCarriers& carriers,
                                                              std::string_view converted) {
  if (carriers.carriers.empty()) return RestoredInlineCarriers{std::string(converted), {}};
  ast::Document document = parse_probe(converted);
  Restore restore(carriers);
  restore.document(document);
  if (restore.failed()) return std::nullopt;
  // The restored spans and links hold the page's text, written again as the import wrote it.
  auto written = render_tovel::render_tovel(
      document, {.directive_text = render_tovel::DirectiveText::Inert});
  if (!written) return std::nullopt;
  return RestoredInlineCarriers{std::move(*written), std::move(restore.losses)};
}

}  // namespace tovel::import::carriers
