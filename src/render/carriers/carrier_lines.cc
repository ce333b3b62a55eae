/*
 * Spells Tovel constructs as one-line HTML comments or fence lines, and reads such comments back.
 * For a code block or container, the canonical writer is given a document holding that single
 * block, and the fence lines are picked out of its answer, so a refusal there yields no marker.
 * Comment payloads pass through rewrite_terminator both ways, so carrier_payload_at gets back what
 * carrier_line_at was given. The info of a fence line is read by parsing a small probe block and
 * checking what the parser found in it.
 */
#include "render/carriers/carrier_lines.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/unicode.h"
#include "model/options.h"
#include "parse/driver.h"
#include "render/tovel/attrs.h"
#include "render/tovel/writer.h"

namespace tovel::carriers {

std::string rewrite_terminator(std::string_view text, TerminatorRewrite rewrite) {
  std::string out;
  out.reserve(text.size() + 4);
  std::size_t i = 0;
  while (i < text.size()) {
    // A single dash cannot begin a terminator, so it is copied like any other byte.
    if (text[i] != '-' || i + 1 >= text.size() || text[i + 1] != '-') {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // A run of two or more dashes: the whole run, then the backslashes after it.
    std::size_t run_end = i;
    while (run_end < text.size() && text[run_end] == '-') ++run_end;
    std::size_t slash_end = run_end;
    while (slash_end < text.size() && text[slash_end] == '\\') ++slash_end;
    const std::size_t slashes = slash_end - run_end;
    const bool closes = slash_end < text.size() && text[slash_end] == '>';
    // Without a ">" after the backslashes there is no terminator to rewrite. When unescaping, a
    // bare "-->" has no backslash to give up, and leaving it alone also keeps slashes - 1 below
    // from wrapping.
    if (!closes || (rewrite == TerminatorRewrite::Unescape && slashes == 0)) {
      // Only the run is taken here; what follows is copied by the ordinary rule.
      out.append(text.substr(i, run_end - i));
      i = run_end;
      continue;
    }
    out.append(text.substr(i, run_end - i));
    // Escaping turns "-->" into "--\>" and "--\>" into "--\\>"; unescaping drops one backslash
    // from each. Counting the backslashes already there is what lets text that held "--\>" from
    // the start survive the round trip.
    const std::size_t kept = rewrite == TerminatorRewrite::Escape ? slashes + 1 : slashes - 1;
    out.append(kept, '\\');
    out.push_back('>');
    i = slash_end + 1;
  }
  return out;
}

std::string carrier_line_at(std::string_view payload, std::uint64_t level) {
  std::string line =
      level == 1 ? std::string("<!-- tovel: ") : fmt::format("<!-- tovel:{} ", level);
  if (payload.empty()) {
    line += "-->";
    return line;
  }
  line += rewrite_terminator(payload, TerminatorRewrite::Escape);
  line += " -->";
  return line;
}

std::optional<CarrierPayload> carrier_payload_at(std::string_view line) {
  constexpr std::string_view kPrefix = "<!-- tovel:";
  constexpr std::string_view kEnding = " -->";
  if (line.size() <= kPrefix.size() || !line.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kPrefix.size());
  CarrierPayload read;
  std::string_view payload;
  if (rest.front() == ' ') {
    if (rest != kEnding) {
      // Below 16 bytes only the empty form "<!-- tovel: -->" is a carrier line.
      if (line.size() < 16 || !line.ends_with(kEnding)) return std::nullopt;
      // Offset 12 is the 11-byte prefix and its space. A 16-byte line, with two spaces before the
      // closing "-->", gives an empty payload as the 15-byte form does.
      payload = line.substr(12, line.size() - 12 - kEnding.size());
    }
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    std::uint64_t level = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, level);
    // Level 1 is written without digits, so a spelled 0 or 1 is refused, and a number too large
    // for 64 bits fails in from_chars. Leading zeros pass: "02" reads as level 2.
    if (error != std::errc() || end != rest.data() + digits || level < 2) return std::nullopt;
    read.level = level;
    rest.remove_prefix(digits);
    if (rest != kEnding) {
      // Five bytes are the separating space plus the four-byte ending, so the two cannot share one
      // space and the length computed below cannot wrap.
      if (rest.empty() || rest.front() != ' ' || rest.size() < 5 || !rest.ends_with(kEnding)) {
        return std::nullopt;
      }
      payload = rest.substr(1, rest.size() - 1 - kEnding.size());
    }
  }
  // This test must come before unescaping, which may rightly produce "-->". In the raw line, that
  // sequence would have ended the HTML comment early.
  if (payload.find("-->") != std::string_view::npos) return std::nullopt;
  read.payload = rewrite_terminator(payload, TerminatorRewrite::Unescape);
  return read;
}

std::optional<std::string> code_fence_marker_info(std::string_view line) {
  if (line.empty() || (line.front() != '`' && line.front() != '~')) return std::nullopt;
  const char fence_char = line.front();
  std::size_t fence = 0;
  while (fence < line.size() && line[fence] == fence_char) ++fence;
  if (fence < 3) return std::nullopt;
  std::string_view info = line.substr(fence);
  const auto trim_front = [](std::string_view text) {
    std::size_t cut = 0;
    while (cut < text.size()) {
      const std::size_t length = unicode::white_space_length_at(text, cut);
      // White space is cut by the byte length reported for each character, so a multi-byte space
      // is removed whole.
      if (length == 0) break;
      cut += length;
    }
    return text.substr(cut);
  };
  info = trim_front(info);
  // The line is closed with a fence of its own character and width, giving the parser a complete,
  // empty code block. The parser thus decides what counts as language, header or label, and no
  // second reading of the syntax is kept here.
  std::string probe(line);
  probe += '\n';
  probe.append(line.substr(0, fence));
  probe += '\n';
  const parse::ParsedDocument parsed =
      parse::parse_with_steps(probe, Options{});
  // More than one block, or none, means the line did not read as a lone code fence.
  if (parsed.document.children.size() != 1) return std::nullopt;
  const auto* code = std::get_if<ast::CodeBlock>(&parsed.document.children.front());
  if (code == nullptr || (!code->header && !code->label)) return std::nullopt;
  if (!code->lang) {
    if (info.empty()) return std::nullopt;
    return std::string(info);
  }
  // The language is cut from the source text by its length, which is right only if the text begins
  // with exactly the parsed spelling; otherwise nothing is returned. With language "py", the info
  // "py rest" leaves "rest".
  if (!info.starts_with(*code->lang)) return std::nullopt;
  const std::string_view after = trim_front(info.substr(code->lang->size()));
  if (after.empty()) return std::nullopt;
  return std::string(after);
}

namespace {

// The document the canonical writer is asked to spell: the empty text's parse holding one
// block.
std::optional<std::string> spell_alone(ast::BlockNode block) {
  ast::Document document = parse::parse("");
  document.children.push_back(std::move(block));
  auto written = render_tovel::render_tovel(document);
  if (!written) return std::nullopt;
  return std::move(*written);
}

bool contains_soft_break(const ast::InlineList& inlines) {
  return std::any_of(inlines.begin(), inlines.end(), [](const ast::InlineNode& node) {
    return std::holds_alternative<ast::SoftBreak>(node);
  });
}

// A division written with hard line breaks throughout: its fence carries the break marker,
// and its other attributes go in front.
std::optional<CarrierMarkers> hard_break_division(const ast::Div& div, std::string_view fence) {
  // Returning none here is not a refusal: spell_carrier_markers goes on to the general spelling. A
  // label or missing attributes lead there, as does a soft break in a paragraph directly inside
  // the division.
  if (div.label || !div.attrs) return std::nullopt;
  const auto& classes = div.attrs->classes;
  auto found = std::find(classes.begin(), classes.end(), "hardbreaks");
  if (found == classes.end()) return std::nullopt;
  for (const ast::BlockNode& child : div.children) {
    const auto* paragraph = std::get_if<ast::Paragraph>(&child);
    if (paragraph && contains_soft_break(paragraph->children)) return std::nullopt;
  }
  ast::Attrs rest = *div.attrs;
  // The iterator belongs to the original class list, so its position is carried over to the copy
  // as an index. Just the first "hardbreaks" is removed; the other classes stay in the attribute
  // line.
  rest.classes.erase(rest.classes.begin() + (found - classes.begin()));
  CarrierMarkers markers;
  std::string attrs = render_tovel::render_block_attrs(ast::OptAttrs(std::move(rest)));
  if (!attrs.empty()) markers.leading_lines.push_back(std::move(attrs));
  markers.opener = std::string(fence) + " \\";
  markers.closer = std::string(fence);
  return markers;
}

// The container without its child blocks (and a figure group without its caption); none for
// the kinds that have no colon fence.
std::optional<ast::BlockNode> emptied_container(const ast::BlockNode& block) {
  return std::visit(
      [](const auto& node) -> std::optional<ast::BlockNode> {
        using T = std::decay_t<decltype(node)>;
        // Children are dropped so that none of their fence lines can be mistaken for the
        // container's own when the written text is searched.
        if constexpr (std::is_same_v<T, ast::Admonition> || std::is_same_v<T, ast::Directive> ||
                      std::is_same_v<T, ast::Div> || std::is_same_v<T, ast::LineBlock> ||
                      std::is_same_v<T, ast::FigureGroup>) {
          T copy = node;
          copy.children.clear();
          if constexpr (std::is_same_v<T, ast::FigureGroup>) copy.caption = std::nullopt;
          return ast::BlockNode(std::move(copy));
        } else {
          return std::nullopt;
        }
      },
      static_cast<const ast::BlockVariant&>(block));
}

std::size_t leading_colons(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ':') ++n;
  return n;
}

}  // namespace

std::optional<std::string> code_fence_marker(const ast::CodeBlock& block) {
  const bool has_label = block.label && !block.label->empty();
  // An empty label counts as no label, but an empty header still counts as a header.
  if (!block.header && !has_label) return std::nullopt;
  // Only the fence opener is wanted, so the attributes go; but a header reads back as the
  // block's title too, and the canonical writer spells only trees that read back to
  // themselves, so that title stays.
  ast::CodeBlock copy = block;
  copy.attrs = std::nullopt;
  if (block.header) {
    ast::Attrs title;
    title.key_values.emplace("title", *block.header);
    copy.attrs = std::move(title);
  }
  std::optional<std::string> written = spell_alone(ast::BlockNode(copy));
  // If the writer refuses the block with its title, it is asked once more with no attributes at
  // all before the marker is given up.
  if (!written && copy.attrs) {
    copy.attrs = std::nullopt;
    written = spell_alone(ast::BlockNode(std::move(copy)));
  }
  if (!written || written->empty()) return std::nullopt;
  std::string_view first(*written);
  first = first.substr(0, first.find('\n'));
  // The cut at the line feed leaves a carriage return behind when the text has CRLF line ends; it
  // must not enter the payload.
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return carrier_line_at(first, 1);
}

std::optional<CarrierMarkers> spell_carrier_markers(const ast::BlockNode& block,
                                                    std::uint64_t depth) {
  // The fence width grows with the carried containers around this one; depth is bounded by the
  // render ceiling, so the width is small.
  const std::string fence(static_cast<std::size_t>(depth) + 3, ':');
  if (const auto* div = std::get_if<ast::Div>(&block)) {
    if (auto markers = hard_break_division(*div, fence)) return markers;
  }
  std::optional<ast::BlockNode> emptied = emptied_container(block);
  if (!emptied) return std::nullopt;
  std::optional<std::string> written = spell_alone(std::move(*emptied));
  if (!written) return std::nullopt;

  // These views point into `written`, which has to outlive them; the markers take copies.
  std::vector<std::string_view> lines;
  std::string_view rest(*written);
  for (;;) {
    std::size_t cut = rest.find('\n');
    lines.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::optional<std::size_t> opener;
  std::optional<std::size_t> closer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t colons = leading_colons(lines[i]);
    // Fewer than three colons do not make a fence, so such a line is neither opener nor closer.
    if (colons < 3) continue;
    if (!opener) opener = i;
    // The last line made of colons alone wins. A bare ":::" opener is first taken as closer too,
    // then replaced by the real one; if no later line replaces it, the check below gives none.
    if (colons == lines[i].size()) closer = i;
  }
  if (!opener || !closer || *closer == *opener) return std::nullopt;

  CarrierMarkers markers;
  for (std::size_t i = 0; i < *opener; ++i) markers.leading_lines.emplace_back(lines[i]);
  std::string_view open_line = lines[*opener];
  open_line.remove_prefix(leading_colons(open_line));
  // The writer's own colons are swapped for the wider fence: at depth 2, "::: x" becomes "::::: x"
  // and the closer ":::::".
  markers.opener = fence + std::string(open_line);
  markers.closer = fence;
  return markers;
}

}  // namespace tovel::carriers
