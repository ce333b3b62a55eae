#include "common/text_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::common {
namespace {

using namespace std::string_literals;

std::string as_is(std::string_view text) { return std::string(text); }

TEST(TextSink, TrimsRemoveOnlyTheirCharactersAtTheirEnds) {
  // U+00A0 and U+3000 are White_Space; U+0000 (the writers' non-breaking space) is none of
  // the trimmed characters.
  const std::string text = "\u3000\t \n\r\0a b\0 \u00a0\r\n\t"s;
  struct Case {
    Trim trim;
    std::string expected;
  };
  const Case cases[] = {
      {Trim::SpacesAndLineFeeds, text},
      {Trim::LineSpace, "\u3000\t \n\r\0a b\0 \u00a0"s},
      {Trim::WhiteSpace, "\0a b\0"s},
      {Trim::WhiteSpaceEnd, "\u3000\t \n\r\0a b\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(trimmed(text, c.trim), c.expected) << int(c.trim);
  EXPECT_EQ(trimmed(" \n x \n ", Trim::SpacesAndLineFeeds), "x");
}

TEST(TextSink, RegionEditsLeaveEarlierTextAlone) {
  TextSink sink(as_is);
  sink.append("- ");
  const TextSink::Mark item = sink.mark();
  sink.append(" \n a \n\n");
  sink.trim(item, Trim::SpacesAndLineFeeds);
  EXPECT_EQ(sink.since(0), "- a");

  // A part written last, shown first.
  const TextSink::Mark container = sink.mark();
  sink.append("body");
  const TextSink::Mark title = sink.mark();
  sink.append("title ");
  sink.move_to_front(container, title);
  EXPECT_EQ(sink.since(0), "- atitle body");

  const TextSink::Mark taken = sink.mark();
  sink.append("cell");
  EXPECT_EQ(sink.take(taken), "cell");
  sink.append("gone");
  sink.truncate(taken);
  EXPECT_TRUE(!sink.wrote_since(taken));
}

TEST(TextSink, PrefixesGoInFrontOfNonEmptyLines) {
  TextSink sink(as_is);
  sink.append("item: ");
  sink.push_prefix("| ");
  sink.append("a\n\n");
  sink.push_prefix("> ");
  sink.append("b\nc");
  sink.pop_prefix();
  sink.append("\n");
  sink.pop_prefix();
  // The first line starts where the prefix was pushed; nested prefixes stack outside in.
  EXPECT_EQ(sink.since(0), "item: | a\n\n| > b\n| > c\n");
}

TEST(TextSink, EveryLinePrefixesMarkEmptyLinesAndDropTrailingSpaces) {
  TextSink sink(as_is);
  sink.append("x\n");
  sink.push_prefix("> ", PrefixStyle::EveryLine);
  sink.append("a  \n\n");
  sink.push_prefix("> ", PrefixStyle::EveryLine);
  sink.pop_prefix();  // an empty region is one empty line
  sink.append("\n  b ");
  sink.pop_prefix();
  EXPECT_EQ(sink.since(0), "x\n> a\n>\n> >\n>   b");

  // Text put at a mark goes in front of what was written since; earlier text stays.
  const TextSink::Mark block = sink.mark();
  sink.append("\n# h");
  sink.insert(block, "\n{.c}");
  EXPECT_EQ(sink.since(block), "\n{.c}\n# h");
}

TEST(TextSink, EveryLineAsWrittenPrefixesKeepTrailingSpaces) {
  // Only an empty line loses the prefix's own trailing space; a line of spaces is content.
  TextSink sink(as_is);
  sink.append("x\n");
  sink.push_prefix("> ", PrefixStyle::EveryLineAsWritten);
  sink.append("a  \n\n  \n");
  sink.push_prefix("> ", PrefixStyle::EveryLineAsWritten);
  sink.pop_prefix();
  sink.append("\ncode ");
  sink.pop_prefix();
  EXPECT_EQ(sink.since(0), "x\n> a  \n>\n>   \n> >\n> code ");
}

TEST(TextSink, FinishCapsBlankLinesTrimsAndRestoresSpaces) {
  struct Case {
    LeadingTrim leading;
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {LeadingTrim::LineFeeds, "\n\n  a\n\n\n\nb\0c \n\n"s, "  a\n\nb c\n"},
      {LeadingTrim::SpacesAndLineFeeds, "\n\n  a\n \n\n\nb\0"s, "a\n \n\nb \n"},
      {LeadingTrim::LineFeeds, "", "\n"},
  };
  for (const Case& c : cases) {
    TextSink sink(as_is);
    sink.append(c.written);
    EXPECT_EQ(sink.finish(c.leading), c.expected) << c.written;
  }
}

TEST(TextSink, DocumentTextGoesThroughTheEscape) {
  TextSink sink([](std::string_view text) {
    std::string out(text);
    std::erase(out, '\r');
    return out;
  });
  sink.append_text("a\r\nb");
  sink.append("\r");
  EXPECT_EQ(sink.since(0), "a\nb\r");
}

}  // namespace
}  // namespace tovel::common
