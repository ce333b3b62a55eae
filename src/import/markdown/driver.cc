#include "import/markdown/driver.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <utility>

#include "base/quoted.h"
#include "commonmark/parser.h"
#include "import/carriers/restoring.h"
#include "import/markdown/builder.h"
#include "import/markdown/emails.h"
#include "import/markdown/prepasses.h"
#include "import/markdown/reference_links.h"
#include "import/markdown_links.h"
#include "parse/frontmatter.h"

namespace tovel::import::markdown {
namespace {

namespace cm = commonmark;

constexpr std::string_view kSeparator = "<!---->";
constexpr std::string_view kImportFootnotePrefix = "tovel-import-footnote-";

cm::Options option_set(bool metadata_blocks) {
  cm::Options options = cm::Option::kTables | cm::Option::kFootnotes | cm::Option::kStrikethrough |
                        cm::Option::kTaskLists;
  // Only a block on the text's first line is front matter; a later "---" pair is Markdown.
  if (metadata_blocks) {
    options = options | cm::Option::kYamlMetadataBlocks | cm::Option::kMetadataOnlyAtStart;
  }
  return options;
}

std::string without_nul(std::string_view source) {
  std::string out;
  out.reserve(source.size() + 16);
  for (const char c : source) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::set<std::uint64_t> import_numbers_in_use(std::string_view base) {
  std::set<std::uint64_t> numbers;
  // Any footnote label may need a new one (one holding "|" or one the Tovel writer cannot
  // spell), so every document with a footnote bracket is scanned.
  if (base.find("[^") == std::string_view::npos) return numbers;
  for (std::size_t at = base.find(kImportFootnotePrefix); at != std::string_view::npos;
       at = base.find(kImportFootnotePrefix, at + 1)) {
    const std::size_t digits = at + kImportFootnotePrefix.size();
    std::size_t end = digits;
    while (end < base.size() && base[end] >= '0' && base[end] <= '9') ++end;
    std::uint64_t value = 0;
    const auto [ptr, error] = std::from_chars(base.data() + digits, base.data() + end, value);
    if (end > digits && error == std::errc() && ptr == base.data() + end) numbers.insert(value);
  }
  return numbers;
}

std::vector<std::size_t> line_starts_of(std::string_view base) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] == '\n' || (base[i] == '\r' && (i + 1 == base.size() || base[i + 1] != '\n'))) {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

bool is_trim_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_white_space(std::string_view text) {
  while (!text.empty() && is_trim_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trim_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string unescape_pipes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') continue;
    out.push_back(text[i]);
  }
  return out;
}

bool is_reference_type(cm::LinkType type) {
  switch (type) {
    case cm::LinkType::kReference:
    case cm::LinkType::kReferenceUnknown:
    case cm::LinkType::kCollapsed:
    case cm::LinkType::kCollapsedUnknown:
    case cm::LinkType::kShortcut:
    case cm::LinkType::kShortcutUnknown:
      return true;
    default:
      return false;
  }
}

bool is_link_or_image_start(const cm::Event& event) {
  return event.kind == cm::EventKind::kStart &&
         (event.tag == cm::Tag::kLink || event.tag == cm::Tag::kImage);
}

// Whether the event leaves inline content whose trailing blanks may hold a form feed or
// vertical tab that the parser dropped from the text.
bool ends_inline_content(const cm::Event& event) {
  switch (event.kind) {
    case cm::EventKind::kText:
    case cm::EventKind::kCode:
    case cm::EventKind::kInlineHtml:
    case cm::EventKind::kFootnoteReference:
      return true;
    case cm::EventKind::kEnd:
      return event.tag == cm::Tag::kEmphasis || event.tag == cm::Tag::kStrong ||
             event.tag == cm::Tag::kStrikethrough || event.tag == cm::Tag::kLink ||
             event.tag == cm::Tag::kImage;
    default:
      return false;
  }
}

// The steps of the event pass that stand alone.

// 11.7: before the event after inline content, vertical tabs and form feeds that end their
// line's last run of blanks are kept as text (the reader drops them as blanks); a hard break
// whose run they fill becomes a soft one.
void keep_breaks_before_line_end(Builder& builder, std::string_view base, std::size_t previous_end,
                                 std::size_t start, cm::Event& event) {
  std::size_t run_end = previous_end;
  while (run_end < base.size() && (base[run_end] == ' ' || base[run_end] == '\t' ||
                                   base[run_end] == '\v' || base[run_end] == '\f')) {
    ++run_end;
  }
  const std::string_view run = base.substr(previous_end, run_end - previous_end);
  const std::size_t last_break = run.find_last_of("\v\f");
  const bool at_line_end =
      run_end == base.size() || base[run_end] == '\r' || base[run_end] == '\n';
  if (at_line_end && last_break != std::string_view::npos) {
    const std::string_view kept = run.substr(0, last_break + 1);
    const bool hard = event.kind == cm::EventKind::kHardBreak;
    if (start < previous_end || start >= run_end || hard) builder.text(kept);
    if (hard && run.size() < kept.size() + 2) event.kind = cm::EventKind::kSoftBreak;
  }
}

// 11.8: a fenced code block's language that Tovel cannot spell is reported.
void report_fence_language(Builder& builder, const cm::Event& event) {
  if (event.kind != cm::EventKind::kStart || event.tag != cm::Tag::kCodeBlock ||
      event.code_block_kind != cm::CodeBlockKind::kFenced) {
    return;
  }
  std::string_view info = event.text;
  while (!info.empty() && (info.front() == ' ' || info.front() == '\t')) info.remove_prefix(1);
  while (!info.empty() && (info.back() == ' ' || info.back() == '\t')) info.remove_suffix(1);
  const std::string_view language = info.substr(0, info.find_first_of(" \t"));
  if (!language.empty() && !fence_language(event.text)) {
    builder.losses.push_back({builder.line,
                              "Dropped code-block language " + quoted_form(language) +
                                  "; Tovel cannot spell this language token.",
                              MarkdownImportLossKind::StructureUnspellable});
  }
}

// 11.9: a link or image with an empty destination is reported (outside an image's alt text).
void report_empty_destination(Builder& builder, const cm::Event& event) {
  if (is_link_or_image_start(event) && trim_ascii_white_space(event.destination).empty() &&
      !builder.is_open(FrameKind::Image)) {
    builder.losses.push_back(
        {builder.line,
         event.tag == cm::Tag::kImage
             ? "Dropped an image with an empty destination; retained its alt text and title."
             : "Dropped a link with an empty destination; retained its label and title.",
         MarkdownImportLossKind::StructureUnspellable});
  }
}

// 11.10: whether a link or image without a title had one written empty: in its own source
// (`slice`, at `range` of the base text), in the reference the strike pre-pass resolved, or in
// its definition.
bool written_empty_title(const cm::Event& event, std::string_view slice,
                         std::pair<std::size_t, std::size_t> range, const PreparedStrikes& strikes,
                         const cm::ReferenceDefinitions& definitions, Builder& builder) {
  if (!is_link_or_image_start(event) || !event.title.empty()) return false;
  if (event.link_type == cm::LinkType::kInline) {
    return has_empty_inline_title(slice, builder.open_count(FrameKind::BlockQuote));
  }
  if (const auto found = strikes.references.find(range); found != strikes.references.end()) {
    return found->second.title_written;
  }
  if (const cm::ReferenceDefinition* definition = definitions.find(event.id)) {
    return definition->title.has_value();
  }
  return false;
}

// 11.11: inside a table cell, the "\|" of inline HTML and of an autolink's destination and
// text is a pipe; `owned` and `owned_link` hold the rewritten payloads.
void unescape_cell_pipes(Builder& builder, cm::Event& event, bool& in_cell_autolink,
                         std::string& owned, std::string& owned_link) {
  if (builder.is_open(FrameKind::TableCell)) {
    if (event.kind == cm::EventKind::kInlineHtml &&
        event.text.find("\\|") != std::string_view::npos) {
      owned = unescape_pipes(event.text);
      event.text = owned;
    } else if (event.kind == cm::EventKind::kStart && event.tag == cm::Tag::kLink &&
               (event.link_type == cm::LinkType::kAutolink ||
                event.link_type == cm::LinkType::kEmail)) {
      in_cell_autolink = true;
      if (event.destination.find("\\|") != std::string_view::npos) {
        owned_link = unescape_pipes(event.destination);
        event.destination = owned_link;
      }
    } else if (in_cell_autolink && event.kind == cm::EventKind::kText &&
               event.text.find("\\|") != std::string_view::npos) {
      owned = unescape_pipes(event.text);
      event.text = owned;
    }
  }
  if (event.kind == cm::EventKind::kEnd && event.tag == cm::Tag::kLink) in_cell_autolink = false;
}

// 11.12: a task marker Tovel cannot keep (in an ordered item, or one the extension does not
// reach) is written as text with the blanks or line break after it; whether it was.
bool task_marker_as_text(Builder& builder, std::string_view base, std::size_t start,
                         std::size_t end) {
  const bool ordered = builder.innermost_list_ordered().value_or(false);
  const bool reaches = tasklist_extension_reaches(base, start, end);
  if (reaches && !ordered) return false;
  if (reaches) {
    builder.losses.push_back({builder.line,
                              "An ordered task item is not spellable as a Tovel task item; "
                              "the checkbox marker was kept as text",
                              MarkdownImportLossKind::StructureUnspellable});
  }
  builder.text(base.substr(start, end - start));
  std::size_t blanks = end;
  while (blanks < base.size() && (base[blanks] == ' ' || base[blanks] == '\t')) ++blanks;
  if (blanks > end) {
    builder.text(base.substr(end, blanks - end));
  } else if (end < base.size() && (base[end] == '\r' || base[end] == '\n')) {
    builder.inline_node(ast::SoftBreak{});
  }
  return true;
}

// 11.13: a top-level HTML block keeps the blanks that indent its first line.
void indent_html_block(Builder& builder, std::string_view base,
                       const std::vector<std::size_t>& line_starts, std::size_t start) {
  const std::size_t line_start =
      *(std::upper_bound(line_starts.begin(), line_starts.end(), start) - 1);
  const std::string_view indent = base.substr(line_start, start - line_start);
  if (!indent.empty() &&
      std::ranges::all_of(indent, [](char c) { return c == ' ' || c == '\t'; })) {
    if (!builder.extend_html_block(indent)) builder.text(indent);
  }
}

// 11.14, 11.15: the bare links the URL pre-pass found inside a text event are placed as
// literal links, the text around them as text; whether the event held any.
bool place_bare_links(Builder& builder, std::string_view base,
                      const std::vector<BareLink>& bare_links, std::size_t& bare_cursor,
                      std::size_t start, std::size_t end) {
  while (bare_cursor < bare_links.size() && bare_links[bare_cursor].end <= start) ++bare_cursor;
  std::size_t at = start;
  bool any = false;
  while (bare_cursor < bare_links.size() && bare_links[bare_cursor].start >= start &&
         bare_links[bare_cursor].end <= end) {
    const BareLink& link = bare_links[bare_cursor];
    // No empty text beside a link: inside raw HTML code it would become an empty raw inline,
    // which has no Tovel spelling.
    if (link.start > at) builder.text(base.substr(at, link.start - at));
    const std::string_view link_text = base.substr(link.start, link.end - link.start);
    const std::string unescaped =
        link.in_table_cell ? unescape_pipes(link_text) : std::string(link_text);
    builder.inline_node(literal_bare_link(unescaped, link.prefix));
    at = link.end;
    any = true;
    ++bare_cursor;
  }
  if (any && end > at) builder.text(base.substr(at, end - at));
  return any;
}

// Whether the import's parse of `parsed` reads the text as the carrier restorer's reading of
// it would: the very text, no broken-link answers, and none of what the two option sets read
// apart (math spans open at "$", a metadata block only at a first line holding "---"). Its
// links and definitions then give the unused definitions without a second parse.
bool reads_as_restorer(std::string_view given, std::string_view parsed,
                       const PreparedStrikes& strikes, const cm::Options& options) {
  const std::string_view first_line = given.substr(0, given.find_first_of("\r\n"));
  return parsed.data() == given.data() && parsed.size() == given.size() &&
         strikes.references.empty() && given.find('$') == std::string_view::npos &&
         (!options.has(cm::Option::kYamlMetadataBlocks) ||
          first_line.find("---") == std::string_view::npos);
}

// The code lines of the body, then those of each footnote in the document's order.
CodeLines joined_code_lines(const CodeLinesByLabel& by_label, const ast::Document& document) {
  CodeLines joined;
  if (const auto body = by_label.find(std::nullopt); body != by_label.end()) joined = body->second;
  for (const auto& [label, body] : document.footnotes) {
    if (const auto found = by_label.find(label); found != by_label.end()) {
      joined.insert(joined.end(), found->second.begin(), found->second.end());
    }
  }
  return joined;
}

}  // namespace

std::expected<ImportedMarkdown, common::render_depth::RenderDepthError> markdown_to_ast_with_code_lines(
    std::string_view source, CodeLines* code_lines, std::string_view carrier_token) {
  const std::string_view given = source;
  // 1. Source text and the front matter road.
  std::string nul_free;
  if (source.find('\0') != std::string_view::npos) {
    nul_free = without_nul(source);
    source = nul_free;
  }
  FrontmatterDecision frontmatter = decide_frontmatter(source);
  const bool typed = frontmatter.block && frontmatter.block->typed;
  std::string_view text = frontmatter.text ? std::string_view(*frontmatter.text) : source;
  const cm::Options options = option_set(frontmatter.metadata_blocks);
  const std::uint64_t line_offset = frontmatter.line_offset;

  // 2, 3. Repairs; what they leave is the base text.
  std::string repaired;
  if (auto fixed = repair_heading_tabs(text, options)) {
    repaired = std::move(*fixed);
    text = repaired;
  }
  std::string repaired_links;
  if (auto fixed = normalize_table_email_autolinks(text, options)) {
    repaired_links = std::move(*fixed);
    text = repaired_links;
  }
  const std::string_view base = text;

  // 4, 5.
  std::set<std::uint64_t> used_numbers = import_numbers_in_use(base);
  const std::vector<std::size_t> line_starts = line_starts_of(base);

  // 6-8. Pre-passes that keep offsets, then the strike separators.
  std::vector<MarkdownImportLoss> losses;
  std::vector<BareLink> bare_links;
  std::string url_text;
  std::string_view prepared = base;
  if (auto urls = prepare_urls(base, options)) {
    url_text = std::move(urls->text);
    prepared = url_text;
    bare_links = std::move(urls->links);
    if (!urls->placed) {
      losses.push_back(
          {std::nullopt,
           "Could not place GFM bare autolinks safely; retained the original Markdown parse",
           MarkdownImportLossKind::StructureUnspellable});
    }
  }
  NativeDestinations destinations = prepare_native_destinations(prepared, options);
  if (destinations.text) prepared = *destinations.text;
  const PreparedStrikes strikes = markdown_strike::prepare(prepared, options);

  // 9, 10.
  const std::string_view parsed = strikes.text(prepared);
  cm::Parser parser(parsed, options,
                    [&strikes](const cm::BrokenLink& link) { return strikes.reference(link); });
  const bool restorer_reading = reads_as_restorer(given, parsed, strikes, options);
  std::vector<std::string> linked_labels;
  std::optional<std::string> token;
  if (!carrier_token.empty()) token = std::string(carrier_token);
  Builder builder(std::move(losses), base, std::move(used_numbers), std::move(token),
                  code_lines != nullptr, 0);

  const auto to_base = [&strikes](std::size_t offset) { return strikes.to_input(offset); };
  markdown_strike::LiteralUnderscores literal_underscore(base);
  const auto open_in_verbatim = [&builder] {
    return builder.is_open(FrameKind::CodeBlock) || builder.is_open(FrameKind::HtmlBlock) ||
           builder.is_open(FrameKind::TableCell) || builder.is_open(FrameKind::Metadata);
  };

  std::set<std::string> used_labels;
  bool pending = false;
  std::size_t previous_end = 0;
  bool in_cell_autolink = false;
  std::size_t bare_cursor = 0;
  std::string owned;       // a rewritten payload of the current event
  std::string owned_link;  // a rewritten destination of the current event

  // 11. The event pass.
  while (const cm::Event* next = parser.next()) {
    if (restorer_reading) carriers::note_linked_label(*next, linked_labels);
    cm::Event event = *next;
    // 11.1
    if (event.kind == cm::EventKind::kStart && event.tag == cm::Tag::kLink &&
        is_reference_type(event.link_type) && !event.id.empty()) {
      used_labels.emplace(event.id);
    }
    // 11.2
    if (event.kind == cm::EventKind::kInlineHtml && event.text == kSeparator &&
        std::ranges::binary_search(strikes.comment_starts, event.start)) {
      continue;
    }
    // 11.3
    std::size_t start = to_base(event.start);
    std::size_t end = std::max(start, to_base(event.end));
    // 11.4
    if (is_link_or_image_start(event)) {
      if (const auto found = destinations.destinations.find(start);
          found != destinations.destinations.end()) {
        event.destination = found->second;
      }
    }
    // 11.5
    if (const auto range = literal_underscore(event, start, end)) {
      event = cm::Event{};
      event.kind = cm::EventKind::kText;
      start = range->first;
      end = range->second;
      event.text = base.substr(start, end - start);
    }
    // 11.6
    builder.line =
        static_cast<std::uint64_t>(std::upper_bound(line_starts.begin(), line_starts.end(), start) -
                                   line_starts.begin()) +
        line_offset;
    // 11.7
    if (pending) keep_breaks_before_line_end(builder, base, previous_end, start, event);
    // 11.8
    report_fence_language(builder, event);
    // 11.9
    report_empty_destination(builder, event);
    // 11.10
    const bool explicit_empty_title =
        written_empty_title(event, base.substr(start, end - start), {start, end}, strikes,
                            parser.reference_definitions(), builder);
    // 11.11
    unescape_cell_pipes(builder, event, in_cell_autolink, owned, owned_link);
    // 11.12
    if (event.kind == cm::EventKind::kTaskListMarker &&
        task_marker_as_text(builder, base, start, end)) {
      pending = false;
      previous_end = end;
      if (builder.too_deep) break;
      continue;
    }
    // 11.13
    if (event.kind == cm::EventKind::kHtml && !builder.is_open(FrameKind::BlockQuote) &&
        !builder.is_open(FrameKind::Item)) {
      indent_html_block(builder, base, line_starts, start);
    }
    // 11.14, 11.15
    const bool handled = event.kind == cm::EventKind::kText &&
                         place_bare_links(builder, base, bare_links, bare_cursor, start, end);
    if (!handled) builder.push(event, base.substr(start, end - start), explicit_empty_title);
    pending = ends_inline_content(event) && !open_in_verbatim();
    previous_end = end;
    // 11.16
    if (builder.too_deep) break;
  }
  if (builder.too_deep) return std::unexpected(common::render_depth::RenderDepthError{"tovel"});

  // 12. Finishing.
  std::vector<std::string> labels(used_labels.begin(), used_labels.end());
  auto definitions = collect_used_definitions(labels, parser.reference_definitions(), base);
  builder.finish();
  std::optional<std::string> metadata_content;
  if (builder.frontmatter) metadata_content = builder.frontmatter->content;
  const bool saw_email = builder.saw_email;
  std::vector<MarkdownImportLoss> all_losses = std::move(builder.losses);
  CodeLinesByLabel by_label = std::move(builder.code_lines_by_label);
  ast::Document document = builder.take_document();
  if (metadata_content) {
    std::map<std::string, std::string> values = parse_frontmatter(*metadata_content);
    document.frontmatter_values = std::move(values);
  }
  CodeLines joined;
  if (code_lines != nullptr) joined = joined_code_lines(by_label, document);
  append_definitions(document, std::move(definitions));
  normalize_imported_reference_links(document, &builder.elided_definitions,
                                     &builder.inline_copies);
  if (saw_email) link_email_text(document);
  if (code_lines != nullptr) *code_lines = std::move(joined);
  if (typed) {
    document.frontmatter =
        ast::Frontmatter{frontmatter.block->format, frontmatter.block->content, {}};
    document.frontmatter_values =
        parse::frontmatter_map(frontmatter.block->format, frontmatter.block->content);
  }
  std::vector<FrontmatterNotice> notices = frontmatter_notices(document, typed);
  if (auto deep = common::render_depth::refuse_if_too_deep(document, "tovel"); !deep) {
    return std::unexpected(deep.error());
  }
  ImportedMarkdown imported{std::move(document), std::move(all_losses), std::move(notices),
                            builder.inline_copies, std::nullopt};
  if (restorer_reading) {
    imported.unused_definitions =
        given.find("]:") == std::string_view::npos
            ? std::string()
            : carriers::unused_definitions_text(parser.reference_definitions(), linked_labels);
  }
  return imported;
}

}  // namespace tovel::import::markdown
