#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "import/markdown/import_entry.h"
#include "import/markdown/markdown_migration.h"

namespace tovel::import::markdown {
namespace {

TEST(RewriteAbbreviations, DefinitionLinesAndWrappers) {
  struct Case {
    std::string_view markdown;
    std::string_view written;
    std::string_view want;
  };
  const Case cases[] = {
      // A definition at the start, and two after a blank line, become Tovel definitions.
      {"*[HTML]: Hyper Text\n", "\\*[HTML]: Hyper Text\n", "*[HTML]: Hyper Text\n"},
      {"a\n\n*[A]: x\n*[B]: y\n", "a\n\n\\*[A]: x\n\\*[B]: y\n", "a\n\n*[A]: x\n*[B]: y\n"},
      // Right after a paragraph line, or with a label that is not letters and digits: kept.
      {"a\n*[A]: x\n", "a\n\\*[A]: x\n", "a\n\\*[A]: x\n"},
      {"*[A-B]: x\n", "\\*[A-B]: x\n", "\\*[A-B]: x\n"},
      // Once one is not found, the next lines wait for a blank line.
      {"*[A]: x\n*[B]: y\n", "\\*[A]: z\n\\*[B]: y\n", "\\*[A]: z\n\\*[B]: y\n"},
      // A wrapper with the defined title folds to the word; with another title it becomes one
      // raw inline holding the element.
      {"*[HTML]: x\n\n<abbr title=\"x\">HTML</abbr> <abbr title=\"y\">HTML</abbr>\n",
       "\\*[HTML]: x\n\n`<abbr title=\"x\">`{=html}HTML`</abbr>`{=html} "
       "`<abbr title=\"y\">`{=html}HTML`</abbr>`{=html}\n",
       "*[HTML]: x\n\nHTML `<abbr title=\"y\">HTML</abbr>`{=html}\n"},
      // A "$" in a title is text, not a group reference.
      {"*[A]: x\n\n<abbr title=\"$1\">A</abbr>\n",
       "\\*[A]: x\n\n`<abbr title=\"$1\">`{=html}A`</abbr>`{=html}\n",
       "*[A]: x\n\n`<abbr title=\"$1\">A</abbr>`{=html}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_abbreviations(c.markdown, c.written), c.want) << c.markdown;
  }
}

TEST(RewriteAbbreviations, NeverTouchesCode) {
  // The escaped form inside a code block or a code span comes first in the written text; the
  // definition line after it is still the one unescaped, and the code keeps its text.
  const std::string_view markdown = "    \\*[HTML]: x\n\n`\\*[HTML]: x`\n\n*[HTML]: x\n";
  const std::string_view written = "```\n\\*[HTML]: x\n```\n\n`\\*[HTML]: x`\n\n\\*[HTML]: x\n";
  EXPECT_EQ(rewrite_abbreviations(markdown, written),
            "```\n\\*[HTML]: x\n```\n\n`\\*[HTML]: x`\n\n*[HTML]: x\n");
  // Wrapper text inside code stays as written.
  const std::string_view wrapped =
      "\\*[A]: x\n\n``` `<abbr title=\"x\">`{=html}A`</abbr>`{=html} ```\n";
  EXPECT_EQ(rewrite_abbreviations("*[A]: x\n\n`x`\n", wrapped),
            "*[A]: x\n\n``` `<abbr title=\"x\">`{=html}A`</abbr>`{=html} ```\n");
}

TEST(Assessed, LiteralTextCheck) {
  struct Case {
    std::string_view source;
    std::string_view converted;
    bool losses;
    bool verified;
  };
  const Case cases[] = {
      {"", "", false, true},
      {"", "\n\n", false, true},
      {"Hello world 42", "Hello world 42\n", false, true},
      {"Hello world\r\n\r\n", "Hello world\n", false, true},
      {"\xC3\xA9t\xC3\xA9 \xD9\xA3", "\xC3\xA9t\xC3\xA9 \xD9\xA3\n", false, true},
      {"Hello, world", "Hello, world\n", false, false},
      {"Hello  world", "Hello  world\n", false, false},
      {" Hello", " Hello\n", false, false},
      {"a\rb", "a\nb\n", false, false},
      {"Hello", "Hello\n", true, false},
      {"Hello", "Hullo\n", false, false},
  };
  for (const Case& c : cases) {
    const MigrationResult result =
        assessed(c.source, std::string(c.converted), MigrationSourceFormat::kMarkdown, c.losses);
    ASSERT_EQ(result.report.diagnostics.size(), 1u);
    const MigrationDiagnostic& record = result.report.diagnostics[0];
    EXPECT_EQ(record.code, c.verified ? "literal-text-verified" : "fidelity-unverified")
        << c.source;
    EXPECT_FALSE(record.path);
    EXPECT_EQ(result.value, c.converted);
    EXPECT_EQ(result.report.source_format, MigrationSourceFormat::kMarkdown);
  }
}

}  // namespace
}  // namespace tovel::import::markdown
