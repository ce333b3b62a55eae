// Single tildes inside words as strikethrough, the way GFM readers pair them.
//
// The pull parser pairs a single "~" only where CommonMark's flanking rules let it open or
// close, so "a~b~c" stays text. `prepare` puts an empty HTML comment "<!---->" right before
// and right after every such tilde that the parser would otherwise read as text: the ">" and
// "<" beside it make it flank on both sides whatever letters stand around, and the parser may
// pair it. The caller drops the comments (they are listed) and maps every offset back.
//
// Inserting bytes changes the text of a reference link's label, so `prepare` records every
// reference link of the unchanged text, and `PreparedStrikes::reference`, handed to the main
// parse as its broken-link callback, answers for a link whose label no longer matches.
//
// `literal_underscore` tells which underscore emphasis delimiters beside tildes GFM reads as
// literal underscores. The Markdown import and the Markdown assessment share all of this.
//
// Invariants:
// - Texts without a tilde between two characters that are neither white space nor
//   punctuation are returned without a parse and without a copy.
// - `comment_starts` ascend; the offset rule (`to_input`) is a bisection over them.
// - `literal_underscore` reads each maximal "_" run once for the events that share it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commonmark/parser.h"

namespace tovel::import::markdown_strike {

inline constexpr std::string_view kComment = "<!---->";

struct ResolvedReference {
  std::string destination;
  std::string title;
  bool title_written = false;  // the definition has a title part, even an empty one
};

struct PreparedStrikes {
  std::optional<std::string> inserted_text;  // absent when nothing was inserted
  std::vector<std::size_t> comment_starts;   // where each "<!---->" begins in the new text
  // Every reference link the unchanged text resolved, by its (start, end) range there; an
  // image also under its range without the "!".
  std::map<std::pair<std::size_t, std::size_t>, ResolvedReference> references;

  // The text to parse: the new text, or `input` itself when nothing was inserted.
  std::string_view text(std::string_view input) const {
    return inserted_text ? std::string_view(*inserted_text) : input;
  }
  // An offset of the new text as an offset of the input.
  std::size_t to_input(std::size_t offset) const;
  // The broken-link callback's answer for a link reported at a span of the new text.
  std::optional<commonmark::LinkAnswer> reference(const commonmark::BrokenLink& link) const;
};

// The strikethrough preparation of `text` for a parse with `options`.
PreparedStrikes prepare(std::string_view text, commonmark::Options options);

// ASCII punctuation and symbol bytes, and Unicode general category P.
bool punctuation(char32_t c);

// Answers, for an emphasis or strong event with range [start, end) of `text`, the delimiter
// that is to stay a literal underscore, or none. Remembers the runs it measured, so that the
// nested events of one deep run read it once; one instance serves one text.
class LiteralUnderscores {
 public:
  explicit LiteralUnderscores(std::string_view text) : text_(text) {}
  std::optional<std::pair<std::size_t, std::size_t>> operator()(const commonmark::Event& event,
                                                                std::size_t start, std::size_t end);

 private:
  // A maximal "_" run and whether it can open and close beside its tildes.
  struct Run {
    std::size_t start = 0;
    std::size_t end = 0;
    bool can_open = true;
    bool can_close = true;
  };
  Run run_at(std::size_t at);
  void judge(Run& run) const;

  std::string_view text_;
  Run cached_[2];
  std::size_t next_slot_ = 0;
};

}  // namespace tovel::import::markdown_strike
