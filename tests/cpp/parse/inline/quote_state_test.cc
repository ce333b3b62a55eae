#include "parse/inline/quote_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/extension.h"
#include "parse_inline_test_support.h"

namespace tovel::parse::quote_state_tests {
namespace {

using testing::inlines;

// The text of the inlines with quotes as their glyphs; spans and links show as brackets.
std::string flat(const ast::InlineList& nodes) {
  std::string out;
  for (const ast::InlineNode& node : nodes) {
    if (const auto* text = std::get_if<ast::Text>(&node)) {
      out += text->value;
    } else if (const auto* smart = std::get_if<ast::SmartPunctuation>(&node)) {
      out += ast::smart_punctuation_glyph(*smart);
    } else if (const auto* span = std::get_if<ast::Span>(&node)) {
      out += "[" + flat(span->children) + "]";
    } else if (const auto* link = std::get_if<ast::Link>(&node)) {
      out += "[" + flat(link->children) + "]";
    } else if (const auto* ext = std::get_if<ast::InlineExtension>(&node)) {
      out += "<" + flat(ext->content) + ">";
    } else {
      out += testing::describe_node(node);
    }
  }
  return out;
}

std::string smart_text(std::string_view text, const Options& options = Options()) {
  return flat(inlines(text, options));
}

TEST(SmartQuotes, SingleQuotesAndApostrophes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"'hello'", "‘hello’"},
      {"He said 'hello", "He said ’hello"},
      {"'hello", "‘hello"},
      {"“'hello", "“‘hello"},
      {"don't", "don’t"},
      {"rock 'n roll", "rock ’n roll"},
      {"'twas", "’twas"},
      {"'Tis", "’Tis"},
      {"'90s", "’90s"},
      {"'n'", "‘n’"},
      {"'em'", "‘em’"},
      {"say 'em now", "say ’em now"},
      // The elision is the whole word: a longer word, ASCII or not, opens a quote.
      {"'twould.", "’twould."},
      {"'twouldx", "‘twouldx"},
      {"'twouldé", "‘twouldé"},
      {"'twasé", "‘twasé"},
      {"'twould'", "‘twould’"},
      {"'a' and 'b'", "‘a’ and ‘b’"},
      // While a quote is pending, the next opening quote before a letter is an apostrophe.
      {"x 'a 'b", "x ’a ’b"},
      {"x 'a ' b", "x ’a ‘ b"},
      {"x -'", "x -’"},
      {"x \xE2\x80\x94\"", "x —”"},
      {"\"a\"", "“a”"},
      {"a\"", "a”"},
      {"(\"a\")", "(“a”)"},
      {"x\\*'a",
       "x"
       "esc(*)"
       "’a"},
  };
  for (const Case& c : cases) EXPECT_EQ(smart_text(c.text), c.expected) << c.text;
}

TEST(SmartQuotes, PendingQuoteIsFoundInNestedRuns) {
  // Unmatched in a nested run: rewritten after the outermost run ends.
  EXPECT_EQ(smart_text("x [y 'a]{} z"), "x [y ’a] z");
  EXPECT_EQ(smart_text("x [[y 'a]{} w]{.c} z"), "x [[y ’a] w] z");
  EXPECT_EQ(smart_text("x [a](u) [[y 'a]{} w]{.c} z"), "x [a] [[y ’a] w] z");
  // Closed across runs: the quote stays an opening quote.
  EXPECT_EQ(smart_text("x 'a [b' c]{}"), "x ‘a [b’ c]");
  EXPECT_EQ(smart_text("x [a 'b]{} c'"), "x [a ‘b] c’");
  EXPECT_EQ(quote_state::STATE.depth, 0u);
  EXPECT_FALSE(quote_state::STATE.pending);
}

TEST(SmartQuotes, DroppedNestedListsAreNeverTakenForTheQuote) {
  // The extension parses text holding an unmatched quote and drops the result.
  class Dropper : public extension::TovelExtension {
   public:
    std::string_view name() const override { return "drop"; }
    std::optional<extension::InlineMatch> match_inline(
        std::string_view text, std::size_t pos,
        const extension::MatcherContext& context) const override {
      if (text[pos] == '@') {
        context.parse_inlines("q 'a");
        return extension::InlineMatch{ast::Symbol{"at", {}, {}}, pos + 1};
      }
      if (text[pos] == '%') {
        // A fresh list whose storage may reuse the dropped one's; were it taken for the
        // dropped list, its node at the dropped quote's index would be rewritten.
        ast::InlineList fresh = context.parse_inlines("a \"b\"");
        return extension::InlineMatch{ast::InlineExtension{"keep", std::move(fresh), {}, {}},
                                      pos + 1};
      }
      return std::nullopt;
    }
  } dropper;
  Options options;
  options.extensions = {&dropper};
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(smart_text("x @ y % z", options), "x sym(at) y <a “b”> z");
  }
}

TEST(SmartQuotes, ScopeSavesAndRestoresTheState) {
  quote_state::STATE.depth = 3;
  quote_state::STATE.pending = quote_state::Pending{};
  {
    const auto scope = quote_state::Scope::enter();
    EXPECT_EQ(quote_state::STATE.depth, 0u);
    EXPECT_FALSE(quote_state::STATE.pending);
    quote_state::STATE.pending = quote_state::Pending{};
  }
  EXPECT_EQ(quote_state::STATE.depth, 3u);
  EXPECT_TRUE(quote_state::STATE.pending);
  quote_state::STATE = {};
}

TEST(SmartQuotes, Alphanumerics) {
  EXPECT_TRUE(quote_state::is_alnum(U'a'));
  EXPECT_TRUE(quote_state::is_alnum(U'7'));
  EXPECT_FALSE(quote_state::is_alnum(U'_'));
  EXPECT_TRUE(quote_state::is_alnum(U'\u00E9'));
  EXPECT_TRUE(quote_state::is_alnum(U'\u0661'));  // Arabic-Indic digit one
  EXPECT_FALSE(quote_state::is_alnum(U'\u2014'));
}

}  // namespace
}  // namespace tovel::parse::quote_state_tests
