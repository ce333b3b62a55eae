/*
 * Checks the driver that walks an inline run: plain text and escapes, the nesting cap, cell wraps,
 * attribute blocks and the hook that offers positions to extensions. A function-backed extension
 * stands in for real ones and records the offsets it was asked about, so tests can check both the
 * resulting nodes and which positions reached the hook. Much of the context is shared state held
 * in slots, which tests set for a scope, and the driver must leave the depth and the open kinds as
 * it found them.
 */
#include "parse/inline/inline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/extension.h"
#include "parse/scan/slots.h"
#include "parse/block/definition_regions.h"
#include "parse/inline/table_cell.h"
#include "parse_inline_test_support.h"
#include "base/slot_guard.h"
#include "test_support.h"

namespace tovel::parse::inline_tests {
namespace {

using testing::describe;
using testing::inlines;
using testing::parsed;

// An extension that answers at each position with what its function returns.
class FnExtension : public extension::TovelExtension {
 public:
  using Fn = std::function<std::optional<extension::InlineMatch>(std::string_view, std::size_t,
                                                                 const extension::MatcherContext&)>;
  explicit FnExtension(Fn fn) : fn_(std::move(fn)) {}
  std::string_view name() const override { return "fn"; }
  // The function's answer is passed on unchanged, so a test can return an end offset the driver
  // has to refuse.
  std::optional<extension::InlineMatch> match_inline(
      std::string_view text, std::size_t pos,
      const extension::MatcherContext& context) const override {
    // Recorded before the function runs, so declined and refused positions appear too.
    offered.push_back(pos);
    return fn_(text, pos, context);
  }
  // Mutable because the matching hook is const. Offsets pile up over successive parses with the
  // same object, so a test that compares the list needs a fresh extension or must compare after
  // the first parse.
  mutable std::vector<std::size_t> offered;

 private:
  Fn fn_;
};

// Claims "@@" as an inline extension node named "at".
std::optional<extension::InlineMatch> claim_double_at(std::string_view text, std::size_t pos,
                                                      const extension::MatcherContext&) {
  if (text.substr(pos).starts_with("@@")) {
    // The second member is the offset just past the claimed bytes, counted in the whole text and
    // not from pos.
    return extension::InlineMatch{ast::InlineExtension{"at", {}, {}, {}}, pos + 2};
  }
  return std::nullopt;
}

TEST(InlineDriver, PlainTextsAndEscapes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A backslash before a letter stays text, before a space it gives a no-break space, and before a
  // newline or the end a hard break. The text with a NUL byte passes its length of 3, since the
  // byte would otherwise end the literal; it renders like a no-break space.
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "\"abc\""},
      {std::string(65, 'a'), "\"" + std::string(65, 'a') + "\""},
      {"two words", "\"two words\""},
      {"a\\b", "\"a\\b\""},
      {"a\\*b", "\"a\" esc(*) \"b\""},
      {"a\\ b", "\"a\" nbsp \"b\""},
      {"a\\", "\"a\" hb"},
      {"a\\\nb", "\"a\" hb \"b\""},
      {"a\nb", "\"a\" sb \"b\""},
      {"a\\\\\nb", "\"a\" esc(\\) sb \"b\""},
      {std::string("a\0b", 3), "\"a\" nbsp \"b\""},
      {"caf\xC3\xA9 ok", "\"caf\xC3\xA9 ok\""},
      {"x{.c}", "\"x{.c}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(InlineDriver, NestingCapMakesOneTextAndRestoresState) {
  {
    const SlotGuard<std::size_t> deep(NESTING_DEPTH, kNestingCap);
    const ast::InlineList nodes = inlines("a\\*b [x]{.c}");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(describe(nodes), "\"a\\*b [x]{.c}\"");
    // The run that hits the cap must not leave the counter changed.
    EXPECT_EQ(NESTING_DEPTH, kNestingCap);
  }
  {
    const SlotGuard<std::size_t> depth(NESTING_DEPTH, 0);
    // Set to a stale value on purpose: after the parse this slot must be empty, while the open
    // kinds must still hold what the caller set.
    PASSED_KINDS = OpenKinds{OpenKinds::bit('*')};
    const SlotGuard<OpenKinds> open(OPEN_KINDS, OpenKinds{OpenKinds::bit('_')});
    inlines("a\\*b");
    EXPECT_EQ(NESTING_DEPTH, 0u);
    EXPECT_EQ(OPEN_KINDS, OpenKinds{OpenKinds::bit('_')});
    EXPECT_EQ(PASSED_KINDS, OpenKinds{});
  }
}

TEST(InlineDriver, OpenKindBits) {
  // Each emphasis mark has a bit of its own, so a set of kinds is the bitwise or of its marks.
  EXPECT_EQ(OpenKinds::bit('/'), 1);
  EXPECT_EQ(OpenKinds::bit('*'), 2);
  EXPECT_EQ(OpenKinds::bit('_'), 4);
  EXPECT_EQ(OpenKinds::bit('^'), 8);
  EXPECT_EQ(OpenKinds::bit(','), 16);
  EXPECT_EQ(OpenKinds::bit('~'), 32);
  EXPECT_EQ(OpenKinds::bit('='), 64);
  // A byte that is no such mark maps to 0 and so adds nothing to a set.
  EXPECT_EQ(OpenKinds::bit('+'), 0);
}

TEST(InlineDriver, NameRunLength) {
  // The dot inside counts because a name byte follows; the last one is followed by a space and is
  // left out, which gives 8 bytes. In "a..b" the first dot is followed by another dot, so the run
  // is just "a".
  EXPECT_EQ(name_run_len("tag.name. x"), 8u);
  EXPECT_EQ(name_run_len("a-b_c9 rest"), 6u);
  EXPECT_EQ(name_run_len("a..b"), 1u);
  EXPECT_EQ(name_run_len(".a"), 0u);
  EXPECT_EQ(name_run_len(""), 0u);
  // Bytes outside ASCII are not name bytes.
  EXPECT_EQ(name_run_len("\xC3\xA9"), 0u);
}

TEST(InlineDriver, CellWrapsBecomeNodes) {
  ast::CellWrap wrap;
  wrap.line = 1;
  const SlotGuard<std::vector<std::pair<std::size_t, ast::CellWrap>>> wraps(CELL_WRAPS,
                                                                            {{11, wrap}});
  // The run's text lies at offset 10 of the cell text: its space at 1 is the wrap.
  EXPECT_EQ(describe(testing::parse_inline_run("a b c", Options(), {.base = 10})),
            "\"a\" wrap(1) \"b c\"");
  // The wrap is still installed, but offset 11 lies outside this run, so its spaces stay text.
  EXPECT_EQ(parsed("a b c"), "\"a b c\"");
}

TEST(InlineDriver, ExtensionsAreOfferedWhatNoRuleTook) {
  FnExtension ext(claim_double_at);
  Options options;
  options.extensions = {&ext};
  EXPECT_EQ(parsed("x @@ y\\*", options), "\"x \" ext(at)[] \" y\" esc(*)");
  // Every byte no rule took is offered, the escape's bytes are not.
  EXPECT_EQ(ext.offered, (std::vector<std::size_t>{0, 1, 2, 4, 5}));

  // The first answer wins; a second extension is not asked where the first answered.
  FnExtension second(claim_double_at);
  options.extensions = {&ext, &second};
  EXPECT_EQ(parsed("@@", options), "ext(at)[]");
  EXPECT_TRUE(second.offered.empty());
}

TEST(InlineDriver, ExtensionAnswersOutsideTheTextAreRefused) {
  // The refused ends are before the position, at the position (no progress), and past the 4 bytes
  // of text.
  for (std::size_t bad_end : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
    FnExtension refused([&](std::string_view, std::size_t pos,
                            const auto&) -> std::optional<extension::InlineMatch> {
      if (pos != 1) return std::nullopt;
      return extension::InlineMatch{ast::Symbol{"s", {}, {}}, bad_end};
    });
    FnExtension later(claim_double_at);
    Options options;
    options.extensions = {&refused, &later};
    // The refused "@" at offset 1 becomes text and the walk goes on at 2, where the later
    // extension claims the remaining pair.
    EXPECT_EQ(parsed("x@@@", options), "\"x@\" ext(at)[]") << bad_end;
    // After a refusal no later extension is asked at that position.
    EXPECT_EQ(later.offered, (std::vector<std::size_t>{0, 2})) << bad_end;
  }
  // An end inside a character is refused too.
  FnExtension inside(
      [](std::string_view, std::size_t pos, const auto&) -> std::optional<extension::InlineMatch> {
        if (pos != 0) return std::nullopt;
        // The character takes two bytes, so an end of 1 would split it.
        return extension::InlineMatch{ast::Symbol{"s", {}, {}}, 1};
      });
  Options options;
  options.extensions = {&inside};
  EXPECT_EQ(parsed("\xC3\xA9", options), "\"\xC3\xA9\"");
}

TEST(InlineDriver, ExtensionHookIsGated) {
  FnExtension ext(claim_double_at);
  Options options;
  options.extensions = {&ext};
  {
    // Inside a container label the same text yields no extension node.
    const SlotGuard<bool> label(IN_CONTAINER_LABEL, true);
    EXPECT_EQ(parsed("@@", options), "\"@@\"");
  }
  {
    // While a verse recording runs, positions are offered only during a pause.
    const definition_regions::VerseRecorder recording({definition_regions::VerseLine::kNone});
    EXPECT_EQ(parsed("@@", options), "\"@@\"");
    const SlotGuard<bool> paused(definition_regions::PAUSED, true);
    EXPECT_EQ(parsed("@@", options), "ext(at)[]");
  }
}

TEST(InlineDriver, AttributeBlocksAttachToThePreviousNode) {
  FnExtension ext(claim_double_at);
  Options options;
  options.extensions = {&ext};
  EXPECT_EQ(parsed("@@{.c}", options), "ext(at)[]{.c}");
  // Consecutive blocks merge into one set. The rendering puts the id first although the class was
  // written first, so source order has to be checked on the node itself, as done below.
  EXPECT_EQ(parsed("@@{.a}{#b k=v}", options), "ext(at)[]{#b .a k=v}");
  // Pending text before the brace: nothing attaches.
  EXPECT_EQ(parsed("@@x{.c}", options), "ext(at)[] \"x{.c}\"");
  // A block that does not parse stays text.
  EXPECT_EQ(parsed("@@{.}", options), "ext(at)[] \"{.}\"");
  // Text nodes take no attributes.
  EXPECT_EQ(parsed("\\*{.c}", options), "esc(*) \"{.c}\"");

  // Two blocks attached one after the other keep one authored order.
  const ast::InlineList nodes = inlines("@@{k=1}{.c}", options);
  const auto& node = std::get<ast::InlineExtension>(nodes[0]);
  ASSERT_TRUE(node.attrs);
  EXPECT_EQ(node.attrs->order,
            (std::vector<ast::AttrSlot>{ast::AttrSlot::key("k"), ast::AttrSlot::class_()}));
}

TEST(InlineDriver, MatcherContextsParseThroughTheServiceTable) {
  FnExtension ext(
      [](std::string_view text, std::size_t pos,
         const extension::MatcherContext& context) -> std::optional<extension::InlineMatch> {
        // Checking the first byte makes the function decline the nested text "a\*b", which also
        // begins at offset 0.
        if (pos != 0 || !text.starts_with("@")) return std::nullopt;
        return extension::InlineMatch{
            ast::InlineExtension{"wrap", context.parse_inlines("a\\*b"), {}, {}}, 1};
      });
  Options options;
  options.extensions = {&ext};
  EXPECT_EQ(parsed("@", options), "ext(wrap)[\"a\" esc(*) \"b\"]");
}

}  // namespace
}  // namespace tovel::parse::inline_tests
