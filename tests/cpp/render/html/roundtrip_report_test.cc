// The reserved-attribute report over whole documents.
#include <gtest/gtest.h>

#include "common/render_loss.h"
#include "render/html/roundtrip.h"
#include "tree_builders.h"

namespace tovel::roundtrip_report_tests {
namespace {

using namespace ast;
using testing::blocks;
using testing::emphasis;
using testing::inlines;
using testing::text;

// Attributes holding the keys in `written` order (each named in the order list).
Attrs keys(std::initializer_list<std::string> written) {
  // Each name goes both into the map, which holds the values, and into the order list, which
  // records how the author wrote them. A name passed twice would leave one map entry but two order
  // slots.
  Attrs attrs;
  for (const std::string& key : written) {
    attrs.key_values[key] = "v";
    attrs.order.push_back(AttrSlot::key(key));
  }
  return attrs;
}

std::vector<common::render_loss::RenderLoss> report(Document& document) {
  // The collector is in place only while the guard lives, so the entries are copied out by the
  // return before the guard is destroyed.
  common::render_loss::CollectorGuard guard(common::render_loss::Renderer::Html, 100);
  report_reserved_attributes(document);
  return guard.collector()->entries;
}

TEST(ReservedAttributeReport, BlockAndInlineKeysWithTheirPositions) {
  Paragraph paragraph{.children = inlines(text("a"))};
  // Of the two keys only the first is reserved, in mixed case; "title" must add no entry.
  paragraph.attrs = keys({"Data-Tovel-Raw", "title"});
  // The position is set on the paragraph, and the entry for its dropped attribute is expected to
  // carry it.
  paragraph.pos = Pos{.start_line = 2, .end_line = 2, .start_column = 1, .end_column = 4};
  InlineNode inner = emphasis(inlines(text("b")));
  std::get<Emphasis>(inner).attrs = keys({"data-djot-ref"});
  Document document;
  document.children = blocks(BlockNode(std::move(paragraph)),
                             BlockNode(Paragraph{.children = inlines(std::move(inner))}));
  // A footnote body is walked after the body.
  Paragraph note{.children = inlines(text("n"))};
  note.attrs = keys({"data-marker"});
  document.footnotes["n"] = blocks(BlockNode(std::move(note)));

  auto entries = report(document);
  ASSERT_EQ(entries.size(), 3u);
  // The message quotes both spellings: the name as the author wrote it and the lower-case carrier
  // name that it collides with.
  EXPECT_EQ(entries[0].message,
            "Dropped authored attribute \"Data-Tovel-Raw\": the roundtrip carrier "
            "\"data-tovel-raw\" owns that name");
  EXPECT_EQ(entries[0].kind, common::render_loss::kBlock);
  ASSERT_TRUE(entries[0].position.has_value());
  EXPECT_EQ(entries[0].position->start_line, 2u);
  // The entry keeps the authored alias here, not the "data-tovel-ref" name that the alias stands
  // for.
  EXPECT_EQ(entries[1].attribute, "data-djot-ref");
  EXPECT_EQ(entries[1].kind, common::render_loss::kInline);
  // Neither the emphasis nor its paragraph has a position.
  EXPECT_FALSE(entries[1].position.has_value());
  EXPECT_EQ(entries[2].attribute, "data-marker");
}

TEST(ReservedAttributeReport, EachKeyOnceInWrittenOrderThenKeyOrder) {
  // The order list ends up as src, char, src, gone, while the map holds src, char and ref. The
  // repeat and the name without a value drop out, and ref follows the ordered names, which leaves
  // three entries.
  Attrs attrs = keys({"data-tovel-src", "data-char"});
  attrs.order.push_back(AttrSlot::key("data-tovel-src"));  // written twice
  attrs.key_values["data-tovel-ref"] = "v";                 // not in the order list
  attrs.order.push_back(AttrSlot::key("data-tovel-gone"));  // in the order, not in the map
  // Reserved-looking text as the value of an id or a class is not an attribute key, so neither of
  // these may be reported.
  attrs.id = "data-tovel-id";
  attrs.classes = {"data-tovel-raw"};
  Paragraph paragraph{.children = inlines(text("a"))};
  paragraph.attrs = std::move(attrs);
  Document document;
  document.children = blocks(BlockNode(std::move(paragraph)));

  auto entries = report(document);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].attribute, "data-tovel-src");
  EXPECT_EQ(entries[1].attribute, "data-char");
  EXPECT_EQ(entries[2].attribute, "data-tovel-ref");
}

TEST(ReservedAttributeReport, NothingWithoutReservedKeysOrWithoutACollector) {
  Paragraph paragraph{.children = inlines(text("a"))};
  // Three near misses: a prefix with nothing after it, a reserved name behind other text, and a
  // reserved name with one letter too many.
  paragraph.attrs = keys({"data-tovel", "x-data-char", "data-tovel-refs"});
  Document document;
  document.children = blocks(BlockNode(std::move(paragraph)));
  EXPECT_TRUE(report(document).empty());

  Paragraph reserved{.children = inlines(text("a"))};
  reserved.attrs = keys({"data-tovel-raw"});
  document.children = blocks(BlockNode(std::move(reserved)));
  report_reserved_attributes(document);  // no collector installed: no effect
  // The same document gives one entry once a collector exists, so the silent call above was due to
  // the missing collector and not to the tree.
  EXPECT_EQ(report(document).size(), 1u);
}

TEST(RubyInDocument, OnlyForTheCanonicalWriterAndNotInsideCitations) {
  // The line number tags each ruby, so the entries below show which ones were recorded and in what
  // order.
  auto ruby = [](uint64_t line) {
    Ruby node;
    node.pairs.push_back(RubyPair{.base = inlines(text("b")), .annotation = inlines(text("a"))});
    node.pos = Pos{.start_line = line, .end_line = line};
    return InlineNode(std::move(node));
  };
  Citation citation{.key = "k"};
  citation.prefix = inlines(ruby(9));
  CitationGroup group;
  group.items.push_back(std::move(citation));
  Document document;
  document.children =
      blocks(BlockNode(Paragraph{.children = inlines(ruby(1), emphasis(inlines(ruby(2))),
                                                     InlineNode(std::move(group)))}));
  document.footnotes["f"] = blocks(BlockNode(Paragraph{.children = inlines(ruby(3))}));

  {
    // This guard sits in its own block so that it is gone before the next collector is installed
    // for the other renderer.
    common::render_loss::CollectorGuard guard(common::render_loss::Renderer::Markdown, 10);
    common::render_loss::record_ruby_in_document(document);
    EXPECT_EQ(guard.collector()->total, 0u);
  }
  common::render_loss::CollectorGuard guard(common::render_loss::Renderer::Tovel, 10);
  common::render_loss::record_ruby_in_document(document);
  const auto& entries = guard.collector()->entries;
  // The rubies come from the paragraph itself, from inside the emphasis and from the footnote
  // body, in that order.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].position->start_line, 1u);
  EXPECT_EQ(entries[1].position->start_line, 2u);
  EXPECT_EQ(entries[2].position->start_line, 3u);
  EXPECT_EQ(entries[0].message, "Flattened ruby annotation");
}

}  // namespace
}  // namespace tovel::roundtrip_report_tests
