// The output sink the text writers (plain, ANSI, canonical Tovel, Markdown) write into, and the
// trims they apply.
//
// A writer walks the tree once and appends everything it writes to one `TextSink`. What a
// container does to the text of its children (a list item trims it, a block quote puts a bar
// in front of each of its lines, a heading measures it) the sink does to the region the
// container opened: the writer takes a `Mark` when the container starts and hands it back when
// the container ends. Only that region changes; text written before the mark never does, so
// every container sees its children's text exactly as a writer that built one string per
// block and combined them would have seen it.
//
//   TextSink sink(strip_high_controls);       // the writer's one escape function
//   sink.append("- ");                        // markup, written as it is
//   const TextSink::Mark item = sink.mark();  // a list item starts
//   sink.append_text(" a paragraph\n\n");     // document text goes through the escape
//   sink.trim(item, Trim::SpacesAndLineFeeds);  // the item ends: its text is trimmed
//   sink.append('\n');
//   std::string text = sink.finish(LeadingTrim::LineFeeds);  // "- a paragraph\n"
//
// The prefix stack works the same way: `push_prefix` where a quote starts, `pop_prefix` where
// it ends puts the prefix in front of every non-empty line written in between, the first line
// included (it starts where the quote starts, whatever stands before it on that line). A quote
// of canonical source marks every line, empty ones too, and keeps no trailing spaces:
//
//   sink.push_prefix("> ", PrefixStyle::EveryLine);  // a quote starts
//   sink.append("a  \n\nb");                       // its blocks
//   sink.pop_prefix();                              // "> a\n>\n> b"
//
// A Markdown quote marks every line too, but keeps the lines' trailing spaces, which may be
// content (a code block's):
//
//   sink.push_prefix("> ", PrefixStyle::EveryLineAsWritten);
//   sink.append("a  \n\nb");
//   sink.pop_prefix();                              // "> a  \n>\n> b"
//
// The canonical writer also spells text before it knows what stands above it: a block's
// attribute line is written once its children are (so that refusals are met in document
// order) and `insert` puts it at the block's mark. Its pieces arrive already escaped (their
// escapes depend on where they stand), so its escape function only copies.
//
// Blank lines: writers end blocks with line feeds freely; `finish` cuts every run of line
// feeds to two (one blank line), trims the ends and leaves exactly one line feed at the end.
// Writers write a non-breaking space as U+0000 so that no trim removes it; `finish` turns each
// into a space.
//
// Invariants:
// - Every edit is confined to the region after a mark the caller took and has not yet given
//   back: regions nest as the containers that opened them do, and a truncated region is gone.
// - Region edits cost the region's length; a writer edits a region once, when its container
//   ends, as the writers that returned a string per block paid for each block's string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::common {

// Which characters a trim removes, and at which ends.
enum class Trim : std::uint8_t {
  SpacesAndLineFeeds,  // spaces and line feeds, both ends
  LineSpace,           // spaces, tabs, line feeds and carriage returns, both ends
  WhiteSpace,          // Unicode White_Space, both ends
  WhiteSpaceEnd,       // Unicode White_Space, the end only
};

// The text without the characters `trim` removes. U+0000 is none of them.
std::string_view trimmed(std::string_view text, Trim trim) noexcept;

// How a prefix goes in front of the lines of its region.
enum class PrefixStyle : std::uint8_t {
  NonEmptyLines,  // every non-empty line gets the prefix; empty lines stay empty
  EveryLine,      // every line loses its trailing spaces and gets the prefix, an empty line
                  // (an empty region is one) the prefix without its trailing spaces
  // Every line gets the prefix and keeps its trailing spaces (they may be content, as in a
  // code block); an empty line (an empty region is one) gets the prefix without its trailing
  // spaces. A Markdown quote ("> " and ">").
  EveryLineAsWritten,
};

// What `finish` removes at the start of the text (the end always loses spaces and line feeds).
enum class LeadingTrim : std::uint8_t { LineFeeds, SpacesAndLineFeeds };

class TextSink {
 public:
  // Makes document text safe for the output (strips the controls it must not hold).
  using Escape = std::string (*)(std::string_view);
  // A place in the output; the start of a region.
  using Mark = std::size_t;

  explicit TextSink(Escape escape) : escape_(escape) {}

  // Markup the writer spells itself: written as it is.
  void append(std::string_view text) { out_ += text; }
  void append(char c) { out_ += c; }
  void append_repeated(std::string_view piece, std::size_t count);
  // Text taken from the document: written through the escape function.
  void append_text(std::string_view text) { out_ += escape_(text); }

  Mark mark() const noexcept { return out_.size(); }
  std::string_view since(Mark mark) const noexcept { return std::string_view(out_).substr(mark); }
  bool wrote_since(Mark mark) const noexcept { return out_.size() > mark; }

  // The region is dropped.
  void truncate(Mark mark) { out_.resize(mark); }
  // The region is cut out and handed back.
  std::string take(Mark mark);
  // The region keeps only what `trim` leaves of it.
  void trim(Mark mark, Trim trim);
  // The region from `tail` on is moved in front of the rest of the region from `mark`: a
  // writer that must write a part after others (to keep the order in which text is paid for
  // and losses are recorded) but show it before them.
  void move_to_front(Mark mark, Mark tail);
  // The text is put at the mark, in front of what was written since.
  void insert(Mark mark, std::string_view text) { out_.insert(mark, text); }

  // See the top of this file.
  void push_prefix(std::string prefix, PrefixStyle style = PrefixStyle::NonEmptyLines);
  void pop_prefix();

  // The whole output, finished; the sink is empty afterwards.
  std::string finish(LeadingTrim leading);

 private:
  struct Prefix {
    Mark mark;
    std::string text;
    PrefixStyle style;
  };

  std::string out_;
  Escape escape_;
  std::vector<Prefix> prefixes_;
};

}  // namespace tovel::common
