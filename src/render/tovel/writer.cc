#include "render/tovel/writer.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/unicode.h"
#include "model/walk.h"
#include "parse/block/definition_lines.h"
#include "parse/driver.h"
#include "parse/scan/slots.h"
#include "passes/heading_ids.h"
#include "passes/image_promotion.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "render/tovel/compare.h"
#include "render/tovel/context.h"
#include "render/tovel/document_pass.h"
#include "render/tovel/inert_directives.h"
#include "render/tovel/relax.h"
#include "render/tovel/session.h"

namespace tovel::render_tovel {

namespace {

// The refusal of a document whose fully escaped text stops the reader: no text the writer
// could return reads back at all.
constexpr std::string_view kStopsTheReader = "the written source stops the reader";
// The refusal of a document whose chosen text reads back as another document, where the caller
// asked for the document itself.
constexpr std::string_view kReadsBackOtherwise =
    "the written source reads back as another document";
// The refusal of a document a line of whose text the reader takes for a link definition that
// the document does not hold.
constexpr std::string_view kReadsAsDefinition =
    "a line opening a bracket reads back as a link definition";

// The link definitions of a document, in its bodies and footnotes.
std::size_t link_definitions_in(const ast::Document& document) {
  static constexpr walk::WalkFilter kBlocksOnly = walk::WalkFilter{}.leave_out_inlines();
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included, {.filter = &kBlocksOnly});
  std::size_t count = 0;
  while (const walk::WalkEvent* event = walk.next()) {
    if (event->block_as<ast::LinkReferenceDefinition>() != nullptr) ++count;
  }
  return count;
}

// Whether the text reads more link definitions than the document holds. The line count is an
// upper bound of what a parse reads, so only a text with more such lines is parsed; a text
// with no such line at all costs one search.
bool reads_more_link_definitions(const std::string& text, const ast::Document& document) {
  if (!parse::source_may_contain_link_definition(text)) return false;
  const std::size_t held = link_definitions_in(document);
  if (parse::link_definition_lines(text, held + 1) <= held) return false;
  const std::optional<ast::Document> reading = comparable_tree(text);
  return reading && link_definitions_in(*reading) > held;
}

template <class T>
class [[nodiscard]] WriterSlotRestore {
 public:
  explicit WriterSlotRestore(T& slot) : slot_(slot), saved_(std::exchange(slot, T{})) {}
  ~WriterSlotRestore() { slot_ = std::move(saved_); }
  WriterSlotRestore(const WriterSlotRestore&) = delete;
  WriterSlotRestore& operator=(const WriterSlotRestore&) = delete;

 private:
  T& slot_;
  T saved_;
};

// Whether an Enter event opens a table, as a block or as a figure's target.
bool holds_a_table(const walk::MutableWalkEvent& event) {
  if (event.block_as<ast::Table>() != nullptr) return true;
  const auto* target = event.record<ast::FigureTarget>();
  return target != nullptr && std::holds_alternative<ast::Table>(*target);
}

// Clears what only a parse records and the exchange format does not carry: whether a
// paragraph's first source line was indented. A tree built by hand or read from AST JSON
// cannot know it, and no spelling of the paragraph changes what it holds.
void clear_parse_only_flags(ast::Document& document) {
  // Blocks only. A block extension's fallback block keeps its flag (a figure as fallback: its
  // paragraph target too); the blocks inside it do not.
  static constexpr walk::WalkFilter kBlocksOnly = walk::WalkFilter{}.leave_out_inlines();
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, {.filter = &kBlocksOnly});
  // A figure's target record is the event right after the figure's Enter.
  bool fallback_figure = false;
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    ast::Paragraph* paragraph = nullptr;
    if (auto* target = event->record<ast::FigureTarget>()) {
      if (!fallback_figure) paragraph = std::get_if<ast::Paragraph>(target);
    } else if (event->tag != walk::ListTag::Fallback) {
      paragraph = event->block_as<ast::Paragraph>();
    }
    if (paragraph != nullptr) paragraph->starts_unindented = false;
    fallback_figure =
        event->tag == walk::ListTag::Fallback && event->block_as<ast::Figure>() != nullptr;
    // A table's rows and cells hold no block.
    if (holds_a_table(*event)) walk.skip_children();
  }
}

// The read-back parse does not name headings, and the writer leaves out of the text every
// heading id the heading-id rule gives again (a full read names the heading so once more):
// the target of a light reading leaves those ids out too. A tree from AST JSON or an import
// carries them, and would otherwise never match the reading of a text that spells it.
void forget_redundant_heading_ids(RenderSession& session, ast::Document& document) {
  static constexpr walk::WalkFilter kBlocksOnly = walk::WalkFilter{}.leave_out_inlines();
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, {.filter = &kBlocksOnly});
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step != walk::Step::Enter) continue;
    if (holds_a_table(*event)) {
      walk.skip_children();
      continue;
    }
    ast::Heading* heading = event->block_as<ast::Heading>();
    if (heading == nullptr || !heading->attrs) continue;
    ast::Attrs& attrs = *heading->attrs;
    if (!session.leaves_out_heading_id(attrs)) continue;
    attrs.id = std::nullopt;
    if (attrs.empty()) heading->attrs = std::nullopt;
  }
}

// A text that starts with U+FEFF would lose it to the reader, which takes it for a byte order
// mark: one space in front keeps it.
bool starts_with_byte_order_mark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF");
}

std::string with_byte_order_mark_guard(std::string text) {
  if (starts_with_byte_order_mark(text)) text.insert(0, " ");
  return text;
}

}  // namespace

std::optional<ast::Document> comparable_tree(std::string_view text) {
  try {
    ast::Document document = comparable_document(
        parse::parse_with_steps(text, Options{}, parse::kAsWritten)
            .document);
    clear_parse_only_flags(document);
    return document;
  } catch (const EngineDefect&) {
    return std::nullopt;
  }
}

ast::Document comparable_target(const ast::Document& document) {
  ast::Document copy = comparable_document(document);
  copy.json_byte_length = 0;
  clear_parse_only_flags(copy);

  return copy;
}

ast::Document comparable_light_target(RenderSession& session, const ast::Document& document) {
  ast::Document copy = comparable_target(document);
  forget_redundant_heading_ids(session, copy);
  return copy;
}

ast::Document comparable_reading(ast::Document document) {
  // The promotion needs the flag the comparable form clears: an indented lone image stays a
  // paragraph in the full parse, a flush one becomes a block image however it was spelled.
  passes::promote_block_images(document.children, {.unindented_only = true});
  for (auto& [label, body] : document.footnotes) {
    passes::promote_block_images(body, {.unindented_only = true});
  }
  document = comparable_document(std::move(document));
  document.json_byte_length = 0;
  clear_parse_only_flags(document);
  forget_respellings(document);
  return document;
}

std::optional<ast::Document> comparable_reading(std::string_view text) {
  // Read as the formatter reads its source, positions included: the two readings are then of
  // one kind.
  Options options;
  options.positions = true;
  try {
    return comparable_reading(parse::parse_with_steps(text, options, parse::kAsWritten).document);
  } catch (const EngineDefect&) {
    return std::nullopt;
  }
}

namespace {

// Whether the image promotion of `comparable_reading` leaves the document as it is, so that its
// comparable reading is its comparable target with `forget_respellings` applied.
bool reading_promotes_nothing(const ast::Document& document) {
  static constexpr passes::ImagePromotion kReading{.unindented_only = true};
  if (passes::count_promotions(document.children, kReading) != 0) return false;
  for (const auto& [label, body] : document.footnotes) {
    if (passes::count_promotions(body, kReading) != 0) return false;
  }
  return true;
}

// One parse of a light text for both checks of the document read-back: the text's comparable
// tree, read as `comparable_reading` reads it (positions included), and whether its image
// promotion would change it. Its tree is none when the parse stops the engine.
struct LightReading {
  std::optional<ast::Document> tree;
  bool promotes = false;
};

LightReading light_reading(std::string_view text) {
  Options options;
  options.positions = true;
  LightReading reading;
  try {
    ast::Document document = parse::parse_with_steps(text, options, parse::kAsWritten).document;
    reading.promotes = !reading_promotes_nothing(document);
    document = comparable_document(std::move(document));
    document.json_byte_length = 0;
    clear_parse_only_flags(document);
    reading.tree = std::move(document);
  } catch (const EngineDefect&) {
  }
  return reading;
}

}  // namespace

std::string free_sentinel(const WrittenMarks& written,
                          const std::array<TokenText, kTokenCount>& tokens) {
  std::vector<bool> taken(WrittenMarks::kLast - WrittenMarks::kFirst + 1, false);
  for (const TokenText& token : tokens) {
    if (token->empty()) continue;
    const unicode::Decoded decoded = unicode::decode_utf8(*token, 0);
    if (decoded.length == token->size() && decoded.code_point >= WrittenMarks::kFirst &&
        decoded.code_point <= WrittenMarks::kLast) {
      taken[decoded.code_point - WrittenMarks::kFirst] = true;
    }
  }
  for (char32_t c = WrittenMarks::kFirst; c <= WrittenMarks::kLast; ++c) {
    if (!written.holds(c) && !taken[c - WrittenMarks::kFirst]) {
      std::string out;
      unicode::append_utf8(out, c);
      return out;
    }
  }
  std::set<uint64_t> used = written.numbers();
  for (const TokenText& token : tokens) collect_token_numbers(*token, used);
  uint64_t number = 0;
  while (used.contains(number)) ++number;
  return "\xEE\x80\x89m" + std::to_string(number) + "\xEE\x80\x8A";
}

std::optional<std::string> render_tovel_once(RenderSession& session,
                                             const ast::Document& document, ReadBack read_back,
                                             std::optional<std::string_view> parsed_from,
                                             FirstCheck first_check) {
  session.heading_id_document = &document;
  session.redundant_heading_ids.reset();
  session.written_counts.fill(0);
  session.seen_counts.fill(0);
  session.written_marks.clear();
  session.cell_wraps_written = 0;

  // Equal texts, texts that read back alike and the search keep a text without reading it
  // back to the document: they take the full text's reading for the document's, which fails
  // where a piece spells a construct the reader takes otherwise in both modes. With
  // `ReadBack::Document` the kept text is read back once more, as the caller will get it (a
  // leading U+FEFF guarded) and in the form that also tells a flush lone image from an
  // indented one, and refused when it reads otherwise.
  const auto chosen = [&](std::string text) {
    if (read_back == ReadBack::Document && !UNSPELLABLE) {
      const std::optional<ast::Document> reading =
          comparable_reading(with_byte_order_mark_guard(text));
      if (!reading || *reading != comparable_reading(document)) {
        record_unspellable("document", kReadsBackOtherwise);
      }
    }
    return text;
  };

  // The light text comes first. For the formatter, when it reads back to the document, which
  // is the ordinary case, it is the answer whatever the fully escaped text would be, so that
  // text is not written: a call costs one write, one parse and one comparison. So does AST JSON
  // (`FirstCheck::LightReading`); the imports write both texts first, as a text that needs no
  // optional escape is then kept without any parse.
  std::string t0 = render_with_escapes(session, document, EscapeMode::Required);
  std::optional<ast::Document> tree0;
  std::optional<ast::Document> target;
  if (!UNSPELLABLE && read_back == ReadBack::Document && parsed_from && t0 == *parsed_from &&
      !starts_with_byte_order_mark(t0)) {
    return t0;
  }
  if (!UNSPELLABLE && read_back == ReadBack::Document) {
    // One parse of the light text answers both the tree check and the read-back check. A text
    // that starts with U+FEFF (read back behind its guard) or whose reading the image
    // promotion changes takes the read-back check of its own.
    LightReading light = light_reading(t0);
    if (light.tree) {
      target = comparable_target(document);
      if (*light.tree == *target) {
        if (light.promotes || starts_with_byte_order_mark(t0) ||
            !reading_promotes_nothing(document)) {
          light.tree.reset();
          target.reset();
          return chosen(std::move(t0));
        }
        forget_respellings(*light.tree);
        forget_respellings(*target);
        if (*light.tree != *target) record_unspellable("document", kReadsBackOtherwise);
        return t0;
      }
    }
  }

  // Read first, a light text that reads back to the document is kept without the full text,
  // as it would be kept beside it, whether or not the two texts are equal.
  const bool read_first = !UNSPELLABLE && read_back == ReadBack::FullText &&
                          first_check == FirstCheck::LightReading;
  // The inline work of the light text's reading, for the search, which may meet the text again.
  uint64_t light_work = 0;
  const auto read_light = [&] {
    const uint64_t before = parse::INLINE_WORK;
    tree0 = comparable_tree(t0);
    light_work = parse::INLINE_WORK - before;
  };
  if (read_first) {
    read_light();
    target = comparable_light_target(session, document);
    if (tree0 && *tree0 == *target) return t0;
  }

  std::string t1 = render_with_escapes(session, document, EscapeMode::All);
  if (t0 == t1) return chosen(std::move(t0));
  // A refusal met while writing stands whatever the escape search would find (the write is
  // refused, or done again whole after a sentinel collision, which both passes have counted):
  // reading the texts back and searching would only cost time and memory.
  if (UNSPELLABLE) return t1;

  // The light text is kept when it reads back to the document itself, or to the same tree as
  // the full text: what the two spellings agree on is what the reader makes of the document,
  // including the spellings the canonical form normalises on purpose.
  // Each reading is dropped as soon as it has been compared, so that no more than two
  // readings and the document are held at once, whatever the document's size.
  if (!read_first) read_light();
  if (tree0 && *tree0 == (target ? *target : comparable_light_target(session, document))) {
    tree0.reset();
    return chosen(std::move(t0));
  }
  target.reset();
  std::optional<ast::Document> tree1 = comparable_tree(t1);
  const bool agree = tree0 && tree1 && *tree0 == *tree1;
  tree0.reset();
  if (agree) {
    tree1.reset();
    return chosen(std::move(t0));
  }
  // A full text that stops the reader is not returned: the document is refused.
  if (!tree1) return std::nullopt;
  // The light text reads otherwise: it stopped the reader, or its tree is not the full text's.
  std::string relaxed = relax_escapes(session, document, t1, *tree1, {t0, light_work});
  tree1.reset();
  return chosen(std::move(relaxed));
}

std::expected<std::string, RenderTovelError> render_tovel(const ast::Document& document,
                                                         const WriterOptions& options) {
  RenderSession session;
  if (auto depth = common::render_depth::refuse_if_too_deep(document, "tovel"); !depth) {
    return std::unexpected(RenderTovelError{depth.error()});
  }
  common::render_loss::record_ruby_in_document(document);

  // Split text runs and ruby are joined on a copy, and imported directive spellings escaped
  // there; the caller's tree is never changed.
  std::optional<ast::Document> merged;
  if (text_as_one_run::document_splits(document)) {
    merged = document;
    text_as_one_run::merge_document(*merged);
  }
  // Imported text that could read back as an include directive gets its opening braces
  // escaped, on the joined runs the reader will see.
  if (options.directive_text == DirectiveText::Inert &&
      inert_directives::document_needs(merged ? *merged : document)) {
    if (!merged) merged = document;
    inert_directives::escape_openers(*merged);
  }
  const ast::Document& written = merged ? *merged : document;
  const std::optional<std::string_view> parsed_from =
      merged ? std::nullopt : options.parsed_from;

  NESTED_SAME_KIND.clear();
  REFUSED_COMMENTS.clear();
  WriterSlotRestore unspellable(UNSPELLABLE);
  common::render_depth::ReachedScope reached;

  std::optional<std::string> text =
      render_tovel_once(session, written, options.read_back, parsed_from, options.first_check);
  bool collided = false;
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    if (session.seen_counts[i] <= session.written_counts[i]) continue;
    session.tokens[i] =
        std::make_shared<const std::string>(free_sentinel(session.written_marks, session.tokens));
    collided = true;
  }
  if (session.cell_wrap_collided) {
    // The document's own text holds the first cell-wrap opener: write again with an opener
    // free in it.
    session.cell_wrap_opener = free_sentinel(session.written_marks, session.tokens);
    session.cell_wrap_collided = false;
    collided = true;
  }
  if (collided) {
    // Every refusal of the first write came from reading the document's own characters as
    // sentinels or markers (a footnote body's guard check sees a U+E014 of the text as its
    // own guard), or is met again in the second write.
    UNSPELLABLE.reset();
    text = render_tovel_once(session, written, options.read_back, parsed_from, options.first_check);
  }

  if (text) *text = with_byte_order_mark_guard(std::move(*text));
  // The full-text check trusts what the two spellings agree on, and a line the reader takes for
  // a link definition reads so in both: a bracket opening the line, its label closed by the
  // first "]" after it, escaped or not, and a destination ending the line. A "]: " of text is
  // written again with its colon escaped; one inside a code span, a raw piece or a comment,
  // which no escape reaches, has no spelling.
  if (text && !UNSPELLABLE && options.read_back == ReadBack::FullText &&
      reads_more_link_definitions(*text, written)) {
    const bool saved = std::exchange(session.colon_after_bracket_guard, true);
    text = render_tovel_once(session, written, options.read_back, parsed_from, options.first_check);
    session.colon_after_bracket_guard = saved;
    if (text) *text = with_byte_order_mark_guard(std::move(*text));
    if (text && !UNSPELLABLE && reads_more_link_definitions(*text, written)) {
      record_unspellable("paragraph", kReadsAsDefinition);
    }
  }
  if (UNSPELLABLE) return std::unexpected(RenderTovelError::unspellable(*UNSPELLABLE));
  if (reached.reached()) return std::unexpected(RenderTovelError::depth());
  if (!text) {
    return std::unexpected(RenderTovelError::unspellable({"document", kStopsTheReader}));
  }
  return std::move(*text);
}

}  // namespace tovel::render_tovel
