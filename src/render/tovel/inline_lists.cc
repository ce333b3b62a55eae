// Inline lists and runs: the entry every inline list goes through, and the run writer that
// spells each node and repairs the junctions between pieces.
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "base/panic.h"
#include "base/unicode.h"
#include "model/options.h"
#include "model/walk.h"
#include "parse/driver.h"
#include "parse/scan/brackets.h"
#include "passes/include_directives.h"
#include "common/render_depth.h"
#include "render/tovel/attrs.h"
#include "render/tovel/brackets.h"
#include "render/tovel/code_spans.h"
#include "render/tovel/compare.h"
#include "render/tovel/errors.h"
#include "render/tovel/escape_window.h"
#include "render/tovel/inline_pieces.h"
#include "render/tovel/inlines.h"
#include "render/tovel/line_blocks.h"
#include "render/tovel/verbatim.h"

namespace tovel::render_tovel {

namespace {

bool is_ascii_word(char32_t c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

char32_t first_char(std::string_view text) {
  return text.empty() ? 0 : unicode::decode_utf8(text, 0).code_point;
}

char32_t last_char(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return unicode::decode_utf8(text, at).code_point;
}

// The text a node's neighbour sees at its end.
const std::string* node_string(const ast::InlineNode& node) {
  if (const auto* text = std::get_if<ast::Text>(&node)) return &text->value;
  if (const auto* escaped = std::get_if<ast::EscapedText>(&node)) return &escaped->value;
  if (const auto* code = std::get_if<ast::Code>(&node)) return &code->value;
  if (const auto* symbol = std::get_if<ast::Symbol>(&node)) return &symbol->name;
  if (const auto* mention = std::get_if<ast::Mention>(&node)) return &mention->user;
  if (const auto* tag = std::get_if<ast::Tag>(&node)) return &tag->name;
  if (const auto* abbreviation = std::get_if<ast::Abbreviation>(&node)) return &abbreviation->abbr;
  if (const auto* smart = std::get_if<ast::SmartPunctuation>(&node)) return &smart->value;
  return nullptr;
}

char32_t previous_char_of(const ast::InlineNode& node) {
  const std::string* text = node_string(node);
  return text ? last_char(*text) : 0;
}

char32_t next_char_of(const ast::InlineNode& node) {
  if (std::holds_alternative<ast::Symbol>(node)) return ':';
  if (std::holds_alternative<ast::Mention>(node)) return '@';
  if (std::holds_alternative<ast::Tag>(node)) return '#';
  const std::string* text = node_string(node);
  if (!text || text->empty()) return 0;
  const char32_t c = first_char(*text);
  if (c != '\\') return c;
  if (text->size() > 1) {
    const char32_t after = first_char(std::string_view(*text).substr(1));
    if (is_ascii_punctuation(after)) return after;
  }
  return '\\';
}

// The mark characters of a node for the span-marker bookkeeping.
std::string_view node_markers(const ast::InlineNode& node, std::string_view piece) {
  if (const auto* emphasis = std::get_if<ast::Emphasis>(&node)) {
    switch (emphasis->kind) {
      case ast::EmphasisKind::Emphasis:
        return "/";
      case ast::EmphasisKind::Strong:
        return "*";
      case ast::EmphasisKind::Underline:
        return "_";
      case ast::EmphasisKind::Strike:
        return "~";
      case ast::EmphasisKind::Superscript:
        return "^";
      case ast::EmphasisKind::Subscript:
        return ",";
      case ast::EmphasisKind::Highlight:
        return "=";
      case ast::EmphasisKind::BoldItalic:
        return "/*";
      case ast::EmphasisKind::SmallCaps:
        return "";
    }
  }
  if (std::holds_alternative<ast::CriticInsert>(node) && piece.starts_with("{+")) return "+";
  if (std::holds_alternative<ast::CriticDelete>(node) && piece.starts_with("{-")) return "-";
  return "";
}

bool has_brace_check(ast::EmphasisKind kind) {
  return kind == ast::EmphasisKind::Emphasis || kind == ast::EmphasisKind::Strong ||
         kind == ast::EmphasisKind::Underline || kind == ast::EmphasisKind::Strike ||
         kind == ast::EmphasisKind::Highlight;
}

char kind_delimiter(ast::EmphasisKind kind) {
  switch (kind) {
    case ast::EmphasisKind::Emphasis:
      return '/';
    case ast::EmphasisKind::Strong:
      return '*';
    case ast::EmphasisKind::Underline:
      return '_';
    case ast::EmphasisKind::Strike:
      return '~';
    case ast::EmphasisKind::Highlight:
      return '=';
    default:
      return '\0';
  }
}

// The piece braced: its attribute block `attrs_written` cut from its end, "{" + rest + "}",
// then `attrs_after`.
std::string brace_piece(std::string_view piece, std::string_view attrs_written,
                        std::string_view attrs_after) {
  std::string_view rest = piece;
  if (!attrs_written.empty() && rest.ends_with(attrs_written)) {
    rest.remove_suffix(attrs_written.size());
  }
  return "{" + std::string(rest) + "}" + std::string(attrs_after);
}

bool is_glue_kind(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Emphasis>(node) || std::holds_alternative<ast::Code>(node) ||
         std::holds_alternative<ast::Link>(node) || std::holds_alternative<ast::Image>(node) ||
         std::holds_alternative<ast::Span>(node) || std::holds_alternative<ast::Math>(node) ||
         std::holds_alternative<ast::LiteralInline>(node) ||
         std::holds_alternative<ast::AutoLink>(node) ||
         std::holds_alternative<ast::InlineExtension>(node) ||
         std::holds_alternative<ast::Footnote>(node) ||
         std::holds_alternative<ast::CriticInsert>(node) ||
         std::holds_alternative<ast::CriticDelete>(node);
}

// A glued editorial comment reads back as a comment only when nothing attaches it.
bool glued_comment_reads_back(std::string_view piece, std::string_view value) {
  const auto parsed = parse::parse_with_steps("/x/" + std::string(piece), Options{});
  if (parsed.document.children.empty()) return false;
  const auto* paragraph = std::get_if<ast::Paragraph>(&parsed.document.children.front());
  if (!paragraph) return false;
  return std::any_of(paragraph->children.begin(), paragraph->children.end(), [&](const auto& n) {
    const auto* comment = std::get_if<ast::CriticComment>(&n);
    return comment && comment->value == value;
  });
}

std::string_view verbatim_type(const ast::InlineNode& node) {
  if (std::holds_alternative<ast::Comment>(node)) return "comment";
  if (std::holds_alternative<ast::Code>(node)) return "code";
  if (std::holds_alternative<ast::Math>(node)) return "math";
  if (std::holds_alternative<ast::RawInline>(node)) return "raw_inline";
  return "literal_inline";
}

const ast::OptPos& inline_pos(const ast::InlineNode& node) {
  return std::visit([](const auto& record) -> const ast::OptPos& { return record.pos; },
                    static_cast<const ast::InlineVariant&>(node));
}

std::string_view last_line(std::string_view output) {
  const auto at = output.rfind('\n');
  return at == std::string_view::npos ? output : output.substr(at + 1);
}

}  // namespace

namespace {

// Bit n for every backtick run of n backticks that a comment written before offset `i` of
// `output` holds, per offset holding a placeholder. The reader skips a comment whole, but a
// mark's closer search reads its backticks as a code run that the next run of that length
// closes, wherever it stands.
std::vector<uint64_t> comment_runs_before_placeholders(std::string_view output) {
  std::vector<uint64_t> before(output.size(), 0);
  uint64_t seen = 0;
  std::size_t comment_end = 0;  // the end of the comment the walk is in, or 0
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (comment_end == 0 && c == '%' && i + 1 < output.size() && output[i + 1] == '%') {
      const std::size_t line_end = output.find('\n', i);
      comment_end = line_end == std::string_view::npos ? output.size() : line_end;
    } else if (comment_end == 0 && c == '{' && i + 1 < output.size() && output[i + 1] == '%') {
      const std::size_t close = output.find("%}", i + 2);
      comment_end = close == std::string_view::npos ? output.size() : close + 2;
    }
    if (i >= comment_end) comment_end = 0;
    if (c == '\0') {
      before[i] = seen;
      continue;
    }
    if (comment_end != 0 && c == '`' && (i == 0 || output[i - 1] != '`')) {
      std::size_t end = i;
      while (end < output.size() && output[end] == '`') ++end;
      if (end - i < 64) seen |= uint64_t{1} << (end - i);
    }
  }
  return before;
}

}  // namespace

std::string resolve_empty_code_fences(std::string_view output) {
  std::vector<std::size_t> lengths(output.size(), 0);
  const std::vector<uint64_t> comment_runs = comment_runs_before_placeholders(output);
  std::set<std::size_t> passed;
  std::size_t run = 0;
  for (std::size_t i = output.size(); i-- > 0;) {
    const char c = output[i];
    if (c == '`') {
      ++run;
    } else if (c == '\0') {
      std::size_t n = 2;
      while (passed.contains(n) || n == run || (n < 64 && ((comment_runs[i] >> n) & 1u) != 0)) {
        ++n;
      }
      lengths[i] = n;
      run += n;
    } else {
      if (run != 0) passed.insert(run);
      run = 0;
    }
  }
  std::string out;
  out.reserve(output.size() + 8);
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\0') {
      out.append(lengths[i], '`');
    } else {
      out += output[i];
    }
  }
  return out;
}

// The list writer's helpers keep what is large (a bracket analysis, a flattened copy) on the
// heap, so the writer's frames stay small.

namespace {

// Puts the context's bracket analysis aside and leaves a fresh one in its place.
[[gnu::noinline]] std::unique_ptr<BracketScope> set_scope_aside(TovelContext& context) {
  auto saved = std::make_unique<BracketScope>(std::move(context.bracket_scope));
  context.bracket_scope = BracketScope{};
  return saved;
}

// Installs the analysis of `list`, returning the one it replaces.
[[gnu::noinline]] std::unique_ptr<BracketScope> install_prepared_scope(
    TovelContext& context, const ast::InlineList& list) {
  auto saved = std::make_unique<BracketScope>(std::move(context.bracket_scope));
  context.bracket_scope = bracket_scope::prepare(list, context.bracketed_depth != 0);
  return saved;
}

[[gnu::noinline]] void restore_scope(TovelContext& context, std::unique_ptr<BracketScope> saved) {
  context.bracket_scope = std::move(*saved);
}

// The list with every ruby written out, its texts aliased to the originals when an enclosing
// bracket analysis knows them; null when the list holds no ruby.
[[gnu::noinline]] std::unique_ptr<ast::InlineList> flatten_for_writing(
    const ast::InlineList& list, TovelContext& context, std::vector<NodeId>& aliases) {
  if (std::none_of(list.begin(), list.end(),
                   [](const auto& node) { return std::holds_alternative<ast::Ruby>(node); })) {
    return nullptr;
  }
  auto flattened = std::make_unique<ast::InlineList>(expand_ruby(list));
  if (!context.bracket_scope.prepared) return flattened;
  std::size_t j = 0;
  auto pair_with_next = [&](const ast::InlineNode& original) {
    if (j < flattened->size()) {
      alias_flattened::same(original, (*flattened)[j], context.flattened_aliases, aliases);
    }
    ++j;
  };
  for (const ast::InlineNode& node : list) {
    const auto* ruby = std::get_if<ast::Ruby>(&node);
    if (!ruby) {
      pair_with_next(node);
    } else if (ruby->attrs) {
      ++j;
    } else {
      for (const auto& ruby_pair : ruby->pairs) {
        for (const auto& base : ruby_pair.base) pair_with_next(base);
        ++j;  // "("
        for (const auto& annotation : ruby_pair.annotation) pair_with_next(annotation);
        ++j;  // ")"
      }
    }
  }
  return flattened;
}

// The early answers of the entry: past the render ceiling, or at the parser's nesting limit.
[[gnu::noinline]] std::optional<std::string> refuse_or_shortcut(const ast::InlineList& list,
                                                                const TovelContext& context) {
  if (context.inline_depth >= common::render_depth::kCeiling) {
    common::render_depth::record_reached("tovel");
    return std::string();
  }
  const uint64_t level = context.block_depth + context.inline_depth;
  // At the parser's nesting limit the reader takes the whole run as one literal text: no
  // escape is read there, so a list that is only text, escaped or not (which the comparison
  // joins into one text), is written as its text stands and reads back the same. A block list
  // entered past the limit is one paragraph whose text the reader parses afresh, from the
  // bottom: there the text is written as anywhere else.
  const auto is_text = [](const ast::InlineNode& node) {
    return std::holds_alternative<ast::Text>(node) ||
           std::holds_alternative<ast::EscapedText>(node);
  };
  if (level >= 199 && context.block_depth < 200 && !list.empty() &&
      std::all_of(list.begin(), list.end(), is_text)) {
    std::string joined;
    for (const ast::InlineNode& node : list) {
      const auto* text = std::get_if<ast::Text>(&node);
      joined += text != nullptr ? text->value : std::get<ast::EscapedText>(node).value;
    }
    // Nor is a directive spelling kept from being read there.
    if (joined.find("{{") != std::string::npos && !passes::directive_openers(joined).empty()) {
      ++LITERAL_DIRECTIVE_TEXTS;
    }
    return joined;
  }
  if (level >= 198 && std::any_of(list.begin(), list.end(), [](const auto& node) {
        return std::holds_alternative<ast::Emphasis>(node);
      })) {
    record_unspellable("inline", "inline content exceeds the native parser nesting limit");
    return std::string();
  }
  return std::nullopt;
}

// Whether the pieces of a cut run read back as the same run when every directive stands as
// written. Text parsed from Tovel source already holds a directive exactly as the source spelt
// it, but text from an import or from AST JSON can hold characters the inline reader takes as
// markup ("{{ ` }}" opens a code span, two directives "{{ /a }} {{ b/ }}" an emphasis between
// them). The probe spells the stretches between directives with every punctuation escaped, so
// only the directives themselves can form markup, and parses the line.
bool directives_read_back(RenderSession& session, const std::vector<passes::RunPiece>& pieces) {
  // A leading letter keeps the probe a paragraph whatever the run begins with.
  std::string probe = "x";
  for (const passes::RunPiece& piece : pieces) {
    if (const auto* directive = std::get_if<passes::DirectiveText>(&piece)) {
      probe += directive->text;
      continue;
    }
    for (const ast::InlineNode& node : std::get<passes::RunInlines>(piece).nodes) {
      for (const char c : passes::run_node_text(node)) {
        if (is_ascii_punctuation(static_cast<unsigned char>(c))) probe += '\\';
        probe += c;
      }
    }
  }
  if (probe.find_first_of("\n\r") != std::string::npos) return false;
  if (const auto known = session.directive_read_backs.find(probe);
      known != session.directive_read_backs.end()) {
    return known->second;
  }
  const auto parsed = parse::parse_with_steps(probe, Options{});
  bool holds = parsed.document.children.size() == 1;
  const auto* paragraph =
      holds ? std::get_if<ast::Paragraph>(&parsed.document.children.front()) : nullptr;
  holds = paragraph && !paragraph->attrs;
  std::string read;
  for (std::size_t i = 0; holds && i < paragraph->children.size(); ++i) {
    holds = passes::is_text_like(paragraph->children[i]);
    if (holds) read += passes::run_node_text(paragraph->children[i]);
  }
  holds = holds && read == probe;
  session.directive_read_backs.emplace(std::move(probe), holds);
  return holds;
}

// The list rebuilt so that every include directive in a run of text stands as a text of its
// own, written as the author wrote it, in each run whose directives read back so; `verbatim`
// receives the indices of those texts (in increasing order). Null when no run holds such a
// directive: the list is then written as given, so its nodes stay the ones an enclosing
// bracket analysis knows.
[[gnu::noinline]] std::unique_ptr<ast::InlineList> protect_include_directives(
    RenderSession& session, const ast::InlineList& list, std::vector<std::size_t>& verbatim) {
  if (std::none_of(list.begin(), list.end(), [](const ast::InlineNode& node) {
        const auto* text = std::get_if<ast::Text>(&node);
        return text && text->value.find("{{") != std::string::npos;
      })) {
    return nullptr;
  }
  auto rebuilt = std::make_unique<ast::InlineList>();
  rebuilt->reserve(list.size());
  bool split_any = false;
  std::size_t i = 0;
  while (i < list.size()) {
    if (!passes::is_text_like(list[i])) {
      rebuilt->push_back(list[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < list.size() && passes::is_text_like(list[run_end])) ++run_end;
    auto pieces = passes::split_run_directives(
        std::span<const ast::InlineNode>(list.data() + i, run_end - i));
    if (!pieces || !directives_read_back(session, *pieces)) {
      // Directives that would not read back are left to the ordinary escaping of their run.
      rebuilt->insert(rebuilt->end(), list.begin() + i, list.begin() + run_end);
    } else {
      split_any = true;
      for (passes::RunPiece& piece : *pieces) {
        if (auto* directive = std::get_if<passes::DirectiveText>(&piece)) {
          verbatim.push_back(rebuilt->size());
          rebuilt->push_back(ast::Text{std::move(directive->text), {}});
        } else {
          auto& nodes = std::get<passes::RunInlines>(piece).nodes;
          std::move(nodes.begin(), nodes.end(), std::back_inserter(*rebuilt));
        }
      }
    }
    i = run_end;
  }
  if (!split_any) return nullptr;
  return rebuilt;
}

[[gnu::noinline]] void check_open_code_runs(const ast::InlineList& list,
                                            const TovelContext& context) {
  if (context.inline_depth == 0 &&
      holds_unspellable_empty_code(list, false, false, context.cell_follows)) {
    record_unspellable("code",
                       "a code span has no Tovel source spelling where its open run does not end");
  }
}

}  // namespace

namespace {

// The run writer's state across the nodes of one list.
struct RunState {
  std::string output;
  bool fence_pending = false;
  uint64_t line_nodes = 0;
  bool first_line = true;
  bool lone_display = false;
  bool carry = false;
  // The node before the one joined next is a line comment written inside a verbatim span.
  bool after_carried_comment = false;
};

// Node `at` is a right quote that the reader decides as closing from the dash before it: such a
// quote stays closing only when the end, a blank or one of a few punctuation characters follows
// it, so a backslash written right after it would turn it into an opening quote.
bool is_dash_closing_quote(const ast::InlineList& list, std::size_t at) {
  const auto* quote = std::get_if<ast::SmartPunctuation>(&list[at]);
  if (!quote || (quote->kind != "right_single_quote" && quote->kind != "right_double_quote")) {
    return false;
  }
  // The reader looks past comments for the character before a quote.
  std::size_t k = at;
  while (k > 0 && std::holds_alternative<ast::Comment>(list[k - 1])) --k;
  if (k == 0) return false;
  const ast::InlineNode& before = list[k - 1];
  std::string_view text;
  if (const auto* smart = std::get_if<ast::SmartPunctuation>(&before)) {
    text = ast::smart_punctuation_glyph(*smart);  // "--" before the quote is an en dash
  } else if (std::holds_alternative<ast::Text>(before) ||
             std::holds_alternative<ast::EscapedText>(before) ||
             std::holds_alternative<ast::Abbreviation>(before)) {
    text = *node_string(before);
  } else {
    return false;
  }
  const char32_t c = last_char(text);
  return c == '-' || c == 0x2013 || c == 0x2014;
}

// What node `i`'s spelling depends on: the characters around it and what the next node opens.
[[gnu::noinline]] NodePlace look_around(RenderSession& session, const ast::InlineList& list,
                                        std::size_t i, const TovelContext& context, bool carry) {
  NodePlace place;
  const ast::InlineNode* next = i + 1 < list.size() ? &list[i + 1] : nullptr;
  place.prev_char = i > 0 ? previous_char_of(list[i - 1]) : 0;
  place.next_char = next ? next_char_of(*next) : 0;
  place.carry = carry;
  place.after_dash_closing_quote = i > 0 && is_dash_closing_quote(list, i - 1);
  if (!next) return place;
  const EscapeMode all_escapes = context.escape_mode_for(session, session.unit_counter + 1);
  std::optional<std::string> lead;
  if (const auto* text = std::get_if<ast::Text>(next)) {
    lead = text->value;
  } else if (const auto* abbreviation = std::get_if<ast::Abbreviation>(next)) {
    lead = abbreviation->abbr;
  } else if (const auto* smart = std::get_if<ast::SmartPunctuation>(next)) {
    lead = smart->value;
  } else {
    lead = leading_bracket_run(*next);
  }
  if (lead && context.inline_footnote_depth == 0 && lead->starts_with('[')) {
    if (const auto bracketed = parse::read_bracketed(*lead, 0)) {
      place.bracket_follows = !unicode::trim_white_space(bracketed->first).empty();
    } else {
      place.bracket_follows = all_escapes == EscapeMode::All;
    }
  }
  place.next_is_verbatim_span =
      std::holds_alternative<ast::Code>(*next) || std::holds_alternative<ast::RawInline>(*next);
  place.next_opens_bracket_run = leading_bracket_run(*next).has_value();
  return place;
}

// A non-breaking space at a verse line's edge, or beside another, is staged as a space. The
// first node of a nested list stands after its construct's opener, not at the line's edge; the
// run of them that ends a nested list stands before its closer, which a space before it would
// keep from closing. `trailing_from` is where that run begins, `run_end` where the run holding
// node `i` ends.
[[gnu::noinline]] bool staged_in_verse(const ast::InlineList& list, std::size_t i,
                                       const TovelContext& context, std::size_t trailing_from,
                                       std::size_t run_end) {
  const auto* nbsp = std::get_if<ast::NonBreakingSpace>(&list[i]);
  if (context.line_block_depth == 0 || !nbsp || !render_block_attrs(nbsp->attrs).empty()) {
    return false;
  }
  if (context.inline_depth > 1 && i >= trailing_from) return false;
  // Nor a run before a bare mark: after a kept space the mark would close a span, after "\ "
  // it stays text.
  if (run_end < list.size()) {
    const auto* text = std::get_if<ast::Text>(&list[run_end]);
    if (text && !text->value.empty() && std::string_view("*/=_~").find(text->value.front()) !=
                                            std::string_view::npos) {
      return false;
    }
  }
  const bool next_too =
      i + 1 < list.size() && std::holds_alternative<ast::NonBreakingSpace>(list[i + 1]);
  if (i == 0) return context.inline_depth == 1 || next_too;
  return std::holds_alternative<ast::NonBreakingSpace>(list[i - 1]) ||
         std::holds_alternative<ast::HardBreak>(list[i - 1]) || next_too;
}

[[gnu::noinline]] void check_glued_comment(const ast::InlineList& list, std::size_t i,
                                           const std::string& piece) {
  const auto* comment = std::get_if<ast::CriticComment>(&list[i]);
  if (comment && comment->value.find('}') != std::string::npos && i > 0 &&
      is_glue_kind(list[i - 1]) && !glued_comment_reads_back(piece, comment->value)) {
    record_unspellable("critic_comment",
                       "a glued editorial comment would attach attributes to the preceding node");
  }
}

// The repairs at the junction between the output so far and node `i`'s piece, then the
// piece appended (steps after the spelling).
[[gnu::noinline]] void join_piece(RenderSession& session, const ast::InlineList& list,
                                  std::size_t i, TovelContext& context, RunState& run,
                                  std::string& piece, std::size_t saved_markers,
                                  const std::array<uint64_t, 7>& saved_braces) {
  const ast::InlineNode& node = list[i];
  const bool last = i + 1 == list.size();
  const ast::InlineNode* previous = i == 0 ? nullptr : &list[i - 1];
  std::string& output = run.output;

  if (const auto* comment = std::get_if<ast::Comment>(&node); comment && !comment->delimited) {
    const std::string& nbsp = session.token(Token::Nbsp);
    if (context.line_block_depth != 0) {
      // A verse line keeps a space beside a kept one, so neither kept blanks nor a separating
      // space can stand before a line comment there: the non-breaking spaces before it are
      // spelled "\ ", whose space starts the comment.
      const std::string& kept = session.token(Token::Space);
      std::size_t run = 0;
      while (output.ends_with(kept)) {
        output.resize(output.size() - kept.size());
        ++run;
      }
      for (std::size_t k = 0; k < run; ++k) output += nbsp;
      uint64_t& kept_written = session.written_counts[token_index(Token::Space)];
      kept_written -= std::min<uint64_t>(kept_written, run);
      session.count_written(Token::Nbsp, run);
    }
    const bool after_nbsp = context.line_block_depth != 0 && output.ends_with(nbsp);
    if (!output.empty() && output.back() != '\n' && output.back() != ' ' && !after_nbsp) {
      output += ' ';
    }
    // After text on a verse line, the blanks of a comment that starts with one, or holds two
    // side by side, would read as kept non-breaking spaces; only a comment line of its own
    // keeps them, and none stands here.
    const std::string_view content = comment->content;
    if (context.line_block_depth != 0 && !output.empty() && output.back() != '\n' &&
        (content.starts_with(' ') || content.find('\t') != std::string_view::npos ||
         content.find("  ") != std::string_view::npos)) {
      record_unspellable("comment",
                         "a line comment whose blanks a verse line keeps cannot follow text on "
                         "that line");
    }
    if (context.in_definition_term && !comment->block && !output.empty() && output.back() == '\n') {
      if (comment->content.starts_with('%')) piece = "%% " + comment->content;
      piece = " " + piece;
    }
  }
  const auto* emphasis = std::get_if<ast::Emphasis>(&node);
  if (emphasis && has_brace_check(emphasis->kind) && !output.empty() && !piece.empty()) {
    const char d = kind_delimiter(emphasis->kind);
    const char32_t c = last_char(output);
    // The reader opens no bare mark after these bytes; an escape before the byte leaves it.
    if (piece.front() == d && (c == static_cast<char32_t>(d) || is_ascii_word(c) ||
                               (c == '/' && (d == '_' || d == '/')) ||
                               (d == '=' && (c == '<' || c == '>' || c == '!')))) {
      const std::string attrs = render_block_attrs(emphasis->attrs);
      piece = brace_piece(piece, attrs, attrs);
    }
  }
  const std::string_view markers = node_markers(node, piece);
  if (emphasis && emphasis->kind != ast::EmphasisKind::SmallCaps) {
    for (char m : markers) {
      const auto* now = context.brace_count(m);
      const std::size_t at = kBraceDelimiters.find(m);
      const bool rose = now && at != std::string_view::npos && *now > saved_braces[at];
      if (context.open_delimiters.find(m) != std::string::npos || rose) {
        const char d = kind_delimiter(emphasis->kind);
        if (has_brace_check(emphasis->kind) && !piece.empty() && piece.front() == d) {
          const std::string reserved = render_attrs_with_markers(
              emphasis->attrs, context.open_delimiters,
              context.bracketed_depth != 0 ? BracketQuoting::On : BracketQuoting::Off);
          const std::string plain = render_block_attrs(emphasis->attrs);
          piece = brace_piece(piece, piece.ends_with(reserved) ? reserved : plain, reserved);
        }
      }
    }
    for (char m : markers) {
      if (auto* count = context.brace_count(m)) ++*count;
    }
  }
  if (std::holds_alternative<ast::CriticInsert>(node) ||
      std::holds_alternative<ast::CriticDelete>(node)) {
    std::vector<uint64_t> nested;
    bool found = false;
    for (std::size_t k = saved_markers; k < context.span_markers.size(); ++k) {
      const auto& [c, offset] = context.span_markers[k];
      if (!markers.empty() && markers.find(c) != std::string_view::npos) {
        found = true;
        if (offset) nested.push_back(*offset);
      }
    }
    if (found) {
      record_unspellable("emphasis",
                         "a span inside a span of the same kind has no Tovel source spelling");
      record_nested_same_kind(std::move(nested));
    }
  }
  if (!markers.empty()) {
    if (piece.starts_with('{') && context.span_markers.size() >= saved_markers) {
      context.span_markers.resize(saved_markers);
    }
    const auto& pos = inline_pos(node);
    for (char m : markers) {
      context.span_markers.emplace_back(
          m, pos ? std::optional<uint64_t>(pos->start_offset) : std::nullopt);
    }
  }

  // Hard breaks in line blocks.
  if (context.line_block_depth != 0 && std::holds_alternative<ast::HardBreak>(node)) {
    const auto* previous_comment = previous ? std::get_if<ast::Comment>(previous) : nullptr;
    if (previous_comment && !previous_comment->delimited && !run.after_carried_comment) {
      // The comment already ends the line.
    } else if (last && context.inline_depth == 1) {
      output += '\\';
      piece.clear();
    } else {
      const std::string_view line = last_line(output);
      const bool single_space_end =
          line.ends_with(' ') && (line.size() == 1 || line[line.size() - 2] != ' ');
      // A line of verse spaces alone would read as a blank line without the backslash; an
      // opening quote before the line's end would read as a closing one.
      const auto* quote = previous ? std::get_if<ast::SmartPunctuation>(previous) : nullptr;
      const bool opening_quote = quote && quote->kind.starts_with("left_");
      if (line.empty() || line.ends_with(session.token(Token::Nbsp)) || single_space_end ||
          line.ends_with(session.token(Token::Space)) || opening_quote) {
        output += '\\';
      }
    }
  }

  // Mentions and tags against word characters.
  const bool is_name =
      std::holds_alternative<ast::Mention>(node) || std::holds_alternative<ast::Tag>(node);
  const std::string_view own_type = std::holds_alternative<ast::Mention>(node) ? "mention" : "tag";
  constexpr std::string_view kGlued =
      "a mention or tag against a word character has no Tovel source spelling";
  bool named_current = false;
  if (is_name && !output.empty() && is_ascii_word(static_cast<unsigned char>(output.back()))) {
    record_unspellable(own_type, kGlued);
    named_current = true;
  }
  if (previous &&
      (std::holds_alternative<ast::Mention>(*previous) ||
       std::holds_alternative<ast::Tag>(*previous)) &&
      !piece.empty() && is_ascii_word(static_cast<unsigned char>(piece.front())) &&
      piece.front() != '_') {
    const std::string_view previous_type =
        std::holds_alternative<ast::Mention>(*previous) ? "mention" : "tag";
    record_unspellable(named_current ? own_type : previous_type, kGlued);
  }

  // Two backtick runs must not touch.
  if (!output.empty() && !piece.empty() && (output.back() == '`' || output.back() == '\0') &&
      (piece.front() == '`' || piece.front() == '\0')) {
    std::size_t slashes = 0;
    for (std::size_t k = output.size() - 1; k-- > 0 && output[k] == '\\';) ++slashes;
    // In a line block the comment's two spaces would read back as non-breaking spaces.
    if (run.fence_pending || slashes % 2 == 0) {
      output += context.line_block_depth != 0 ? "{% %}" : "{%  %}";
    }
  }

  output += piece;
  run.after_carried_comment = false;
  run.fence_pending =
      !piece.empty() && piece.back() == '`' &&
      (context.ends_in_verbatim_fence || std::holds_alternative<ast::Code>(node) ||
       std::holds_alternative<ast::Math>(node) || std::holds_alternative<ast::LiteralInline>(node));

  // The carry for the next node: a line holding only a display math or an image.
  if (std::holds_alternative<ast::SoftBreak>(node)) {
    run.carry = run.first_line && run.line_nodes == 1 && run.lone_display;
    run.line_nodes = 0;
    run.first_line = false;
    run.lone_display = false;
  } else {
    run.carry = false;
    if (run.line_nodes == 0) {
      run.line_nodes = 1;
      const auto* math = std::get_if<ast::Math>(&node);
      const auto* image = std::get_if<ast::Image>(&node);
      run.lone_display = (math && math->display) || (image && !image->src.empty());
    } else {
      ++run.line_nodes;
      run.lone_display = false;
    }
  }
}

// One walk the writer runs: the one over the list it was handed, or one pushed on top for a
// list made while writing, which runs until it ends (nothing recurses).
enum class WalkRole : uint8_t {
  Given,    // the list the writer was handed
  Rebuilt,  // a list rebuilt for writing in place of the list just begun (ruby flattened,
            // include directives cut out): its own list events begin and end nothing
  OwnList,  // a list written as the one child list of the container below (a ruby written out)
};

struct InlineWalk {
  InlineWalk(const ast::InlineList& list, WalkRole walk_role) : walk(list), role(walk_role) {}
  walk::TreeWalk walk;
  WalkRole role;
};

// One open list or container node of the writer.
struct InlineFrame {
  enum class Kind : uint8_t { List, Node };
  Kind kind = Kind::List;

  // A list: the list written (the one walked, or the rebuilt one that stands for it), its
  // next node, its run, and what its end puts back.
  const ast::InlineList* list = nullptr;
  std::size_t next = 0;
  RunState run;
  bool refused = false;  // written at once (past a ceiling, or its one text); nothing walked
  bool bracketed = false;
  std::unique_ptr<BracketScope> scope_set_aside;  // bracketed lists: the enclosing analysis
  std::vector<std::pair<char, std::optional<uint64_t>>> markers_set_aside;
  std::unique_ptr<BracketScope> replaced_scope;  // an outermost list: the analysis it replaced
  std::vector<NodeId> aliases;
  std::unique_ptr<ast::InlineList> flattened;
  std::unique_ptr<ast::InlineList> rebuilt;
  std::vector<std::size_t> verbatim;
  // The line comments after the verbatim span just written that its empty lines carried.
  std::size_t carried_comments = 0;
  // Where the run of non-breaking spaces that ends the list begins, once looked up.
  static constexpr std::size_t kUnknownRun = static_cast<std::size_t>(-1);
  std::size_t trailing_nbsp_from = kUnknownRun;
  // The end of the run of non-breaking spaces last looked up (or the node after it).
  std::size_t nbsp_run_end = 0;

  // A container node: where it stands in its list and what its junction needs afterwards.
  const ast::InlineNode* node = nullptr;
  std::size_t index = 0;
  std::size_t saved_markers = 0;
  std::array<uint64_t, 7> saved_braces{};
  uint64_t saved_unit = 0;
  ContainerSpelling spelling;
};

// The inline writer: one state struct, one switch over the walk's events.
class InlineWriter {
 public:
  InlineWriter(RenderSession& session, TovelContext& context, const ast::InlineList& list)
      : session_(session), context_(context), given_(list, WalkRole::Given) {
    frames_.reserve(4);  // a list, a mark in it and the mark's content, without growing
  }

  std::string write(bool carry) {
    carry_ = carry;
    while (true) {
      const walk::WalkEvent* event = current().walk.next();
      if (event == nullptr) {
        if (pushed_.empty()) break;
        pushed_.pop_back();
        continue;
      }
      switch (event->step) {
        case walk::Step::EnterList:
          enter_list(*event);
          break;
        case walk::Step::ExitList:
          exit_list(*event);
          break;
        case walk::Step::Leaf:
          write_leaf(*node_of(*event));
          break;
        case walk::Step::Enter:
          enter_container(*node_of(*event));
          break;
        case walk::Step::Exit:
          exit_container();
          break;
        case walk::Step::PastCeiling:
          panic("the inline writer walks without a ceiling");
      }
    }
    return std::move(result_);
  }

 private:
  static const ast::InlineNode* node_of(const walk::WalkEvent& event) {
    const ast::InlineNode* node = event.inline_node();
    // Records (ruby pairs, citations) are never entered: their owners skip their parts.
    if (node == nullptr) panic("the inline writer entered a record");
    return node;
  }

  InlineWalk& current() { return pushed_.empty() ? given_ : *pushed_.back(); }
  void push_walk(const ast::InlineList& list, WalkRole role) {
    pushed_.push_back(std::make_unique<InlineWalk>(list, role));
  }
  void skip_children() { current().walk.skip_children(); }

  bool stands_for_list_begun(const walk::WalkEvent& event) {
    return event.tag == walk::ListTag::Root && current().role == WalkRole::Rebuilt;
  }

  // ---- Lists.

  void enter_list(const walk::WalkEvent& event) {
    if (stands_for_list_begun(event)) return;
    const ast::InlineList* list = event.inline_vector();
    if (list == nullptr) panic("an inline list without its vector");
    bool bracketed = false;
    bool carry = false;
    if (frames_.empty()) {
      carry = carry_;
    } else {
      bracketed = frames_.back().spelling.bracketed;
    }
    begin_list(*list, bracketed, carry);
  }

  // The list's beginning: nesting refused, ruby flattened, include directives cut out, the
  // bracket analysis of an outermost list prepared.
  void begin_list(const ast::InlineList& list, bool bracketed, bool carry) {
    InlineFrame& frame = frames_.emplace_back();
    frame.kind = InlineFrame::Kind::List;
    if (bracketed) {
      frame.bracketed = true;
      frame.scope_set_aside = set_scope_aside(context_);
      frame.markers_set_aside = std::exchange(context_.span_markers, {});
      ++context_.bracketed_depth;
    }
    if (auto early = refuse_or_shortcut(list, context_)) {
      frame.refused = true;
      frame.run.output = std::move(*early);
      return skip_children();
    }
    frame.flattened = flatten_for_writing(list, context_, frame.aliases);
    const ast::InlineList& to_write = frame.flattened ? *frame.flattened : list;
    check_open_code_runs(to_write, context_);
    ++context_.inline_depth;
    frame.rebuilt = protect_include_directives(session_, to_write, frame.verbatim);
    const ast::InlineList& final_list = frame.rebuilt ? *frame.rebuilt : to_write;
    if (!context_.bracket_scope.prepared) {
      frame.replaced_scope = install_prepared_scope(context_, final_list);
    }
    frame.list = &final_list;
    frame.run.carry = carry;
    if (&final_list != &list) {
      skip_children();
      push_walk(final_list, WalkRole::Rebuilt);
    }
  }

  void exit_list(const walk::WalkEvent& event) {
    if (stands_for_list_begun(event)) return;
    std::string out = end_list(frames_.back());
    frames_.pop_back();
    if (frames_.empty()) {
      result_ = std::move(out);
      return;
    }
    ContainerSpelling& owner = frames_.back().spelling;
    (owner.written_lists++ == 0 ? owner.first : owner.second) = std::move(out);
  }

  // The list's text; what its beginning changed put back.
  std::string end_list(InlineFrame& frame) {
    std::string out = std::move(frame.run.output);
    if (!frame.refused) {
      context_.ends_in_verbatim_fence = frame.run.fence_pending;
      if (frame.replaced_scope) restore_scope(context_, std::move(frame.replaced_scope));
      for (NodeId alias : frame.aliases) context_.flattened_aliases.erase(alias);
      --context_.inline_depth;
      if (context_.inline_depth == 0 && out.find('\0') != std::string::npos) {
        out = resolve_empty_code_fences(out);
      }
      if (context_.inline_depth == 0) {
        context_.open_label_runs = 0;
        context_.label_runs_in_marks = 0;
        context_.top_label_runs = 0;
        context_.open_reference_marks.reset();
      }
    }
    if (frame.bracketed) {
      --context_.bracketed_depth;
      restore_scope(context_, std::move(frame.scope_set_aside));
      context_.span_markers = std::move(frame.markers_set_aside);
    }
    return out;
  }

  // ---- Nodes of the list being written.

  // The list frame on top, with the index of `node` in its list.
  InlineFrame& place_of(const ast::InlineNode& node, std::size_t& index) {
    InlineFrame& frame = frames_.back();
    if (frame.kind != InlineFrame::Kind::List) panic("an inline node outside a list");
    index = frame.next++;
    if (index >= frame.list->size() || &(*frame.list)[index] != &node) {
      panic("the inline writer lost its place in a list");
    }
    return frame;
  }

  void write_leaf(const ast::InlineNode& node) {
    std::size_t i = 0;
    InlineFrame& frame = place_of(node, i);
    if (frame.carried_comments > 0 && std::holds_alternative<ast::Comment>(node)) {
      // Written already, on an empty line of the verbatim span before it.
      --frame.carried_comments;
      frame.run.after_carried_comment = true;
      return;
    }
    const ast::InlineList& list = *frame.list;
    const bool is_verbatim = std::binary_search(frame.verbatim.begin(), frame.verbatim.end(), i);
    const bool plain_text = std::holds_alternative<ast::Text>(node) && !is_verbatim;
    NodePlace place = look_around(session_, list, i, context_, frame.run.carry);
    const std::size_t saved_markers = context_.span_markers.size();
    const std::array<uint64_t, 7> saved_braces = context_.brace_counts;

    if (frame.trailing_nbsp_from == InlineFrame::kUnknownRun) {
      std::size_t from = list.size();
      while (from > 0 && std::holds_alternative<ast::NonBreakingSpace>(list[from - 1])) --from;
      frame.trailing_nbsp_from = from;
    }
    if (i >= frame.nbsp_run_end) {
      std::size_t end = i;
      while (end < list.size() && std::holds_alternative<ast::NonBreakingSpace>(list[end])) ++end;
      frame.nbsp_run_end = std::max(end, i + 1);
    }
    std::string piece;
    if (staged_in_verse(list, i, context_, frame.trailing_nbsp_from, frame.nbsp_run_end)) {
      context_.text_continues = false;
      context_.ends_in_verbatim_fence = false;
      session_.count_written(Token::Space);
      piece = session_.token(Token::Space);
    } else {
      if (!plain_text) context_.text_continues = false;
      context_.ends_in_verbatim_fence = false;
      if (is_verbatim) {
        piece = std::get<ast::Text>(node).value;
      } else {
        note_last_node(frame, i, place);
        const uint64_t saved_unit = claim_unit();
        const std::size_t carried =
            context_.line_block_depth != 0 ? carry_verse_comments(list, i) : 0;
        piece = render_leaf_inline(session_, node, context_, place);
        context_.verse_comment_lines.clear();
        frame.carried_comments = carried;
        context_.escape_unit = saved_unit;
        check_glued_comment(list, i, piece);
      }
      if (!plain_text) context_.text_continues = false;
    }
    join_piece(session_, list, i, context_, frame.run, piece, saved_markers, saved_braces);
  }

  void enter_container(const ast::InlineNode& node) {
    std::size_t i = 0;
    InlineFrame& frame = place_of(node, i);
    NodePlace place = look_around(session_, *frame.list, i, context_, frame.run.carry);
    const std::size_t saved_markers = context_.span_markers.size();
    const std::array<uint64_t, 7> saved_braces = context_.brace_counts;
    context_.text_continues = false;
    context_.ends_in_verbatim_fence = false;
    note_last_node(frame, i, place);
    const uint64_t saved_unit = claim_unit();

    InlineFrame& container = frames_.emplace_back();  // `frame` is gone from here on
    container.kind = InlineFrame::Kind::Node;
    container.node = &node;
    container.index = i;
    container.saved_markers = saved_markers;
    container.saved_braces = saved_braces;
    container.saved_unit = saved_unit;
    container.spelling.place = place;
    switch (open_inline_container(session_, node, context_, container.spelling)) {
      case ContainerChildren::Walked:
        return;
      case ContainerChildren::Skipped:
        return skip_children();
      case ContainerChildren::OwnList:
        skip_children();
        push_walk(*container.spelling.own_list, WalkRole::OwnList);
        return;
    }
  }

  void exit_container() {
    InlineFrame& container = frames_.back();
    if (container.kind != InlineFrame::Kind::Node) panic("an inline list left as a node");
    std::string piece =
        close_inline_container(session_, *container.node, context_, container.spelling);
    context_.escape_unit = container.saved_unit;
    const std::size_t i = container.index;
    const std::size_t saved_markers = container.saved_markers;
    const std::array<uint64_t, 7> saved_braces = container.saved_braces;
    frames_.pop_back();
    InlineFrame& frame = frames_.back();
    check_glued_comment(*frame.list, i, piece);
    context_.text_continues = false;
    join_piece(session_, *frame.list, i, context_, frame.run, piece, saved_markers, saved_braces);
  }

  // In a line block the reader takes each empty line of a verbatim span for a line comment,
  // which it places after the span: the comments that follow the span in its list are written
  // on those lines, one each. Returns how many; a span with fewer such comments after it is
  // refused.
  std::size_t carry_verse_comments(const ast::InlineList& list, std::size_t i) {
    const std::string* text = ast::verbatim_text(list[i]);
    const auto* delimited = std::get_if<ast::Comment>(&list[i]);
    if (delimited != nullptr && delimited->delimited) text = &delimited->content;
    const std::size_t lines = text != nullptr ? verse_empty_lines(*text) : 0;
    if (lines == 0) return 0;
    // The reader puts a delimited comment's carried comments after the rest of its closing
    // line, where they can be told from that line's own only when nothing else stands there.
    if (delimited != nullptr && delimited->delimited && i + lines + 1 < list.size() &&
        !std::holds_alternative<ast::SoftBreak>(list[i + lines + 1]) &&
        !std::holds_alternative<ast::HardBreak>(list[i + lines + 1])) {
      record_unspellable("comment",
                         "an empty line of a delimited comment in a line block reads back with a "
                         "line comment after the rest of its closing line");
      context_.verse_comment_lines.clear();
      return 0;
    }
    for (std::size_t k = 1; k <= lines; ++k) {
      const auto* comment =
          i + k < list.size() ? std::get_if<ast::Comment>(&list[i + k]) : nullptr;
      if (comment == nullptr || comment->block || comment->delimited ||
          comment->content.find_first_of("\r\n") != std::string::npos) {
        record_unspellable(verbatim_type(list[i]),
                           "an empty line of a verbatim span in a line block reads back with a "
                           "line comment after the span");
        context_.verse_comment_lines.clear();
        return 0;
      }
      context_.verse_comment_lines.push_back(comment->content);
    }
    return lines;
  }

  // Whether the last node of a list may end an open code run there.
  void note_last_node(const InlineFrame& frame, std::size_t i, NodePlace& place) const {
    const ast::InlineList& list = *frame.list;
    if (i + 1 != list.size()) return;
    const auto* code = std::get_if<ast::Code>(&list[i]);
    place.not_alone = !frame.run.output.empty() || context_.inline_depth >= 2 ||
                      (code && code_span_fence(code->value).size() < 3);
  }

  // A fresh escape unit for the node being spelt; returns the one it replaces.
  uint64_t claim_unit() {
    const uint64_t unit = session_.next_unit();
    escape_window::claimed(session_, unit);
    return std::exchange(context_.escape_unit, unit);
  }

  RenderSession& session_;
  TovelContext& context_;
  bool carry_ = false;
  // The walk of the list the writer was handed, and the walks pushed on top of it (few: most
  // lists are written as they stand).
  InlineWalk given_;
  std::vector<std::unique_ptr<InlineWalk>> pushed_;
  std::vector<InlineFrame> frames_;
  std::string result_;
};

}  // namespace

std::string render_inlines_with_caption(RenderSession& session, const ast::InlineList& list,
                                        TovelContext& context, bool carry) {
  return InlineWriter(session, context, list).write(carry);
}

}  // namespace tovel::render_tovel
