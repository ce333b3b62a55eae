/*
 * Compares HTML texts by the outlines that `shape` makes of them. A table of pairs states which
 * differences in spelling an outline must drop and which it must keep, and `describe` pins the
 * printed form of single outlines. The marker given to `shape` switches on the rules for list
 * delimiters and task items; without it those lists stay as the parser read them. The last test
 * sends one very deep text through parsing, comparison and release on a thread with little stack.
 */
#include "import/html_outline.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <string_view>

namespace tovel::import {
namespace {

// Equals the text between `<!--` and `-->` in the ordered-list cases, byte for byte. Change it
// together with those literals, or their comments are no longer markers.
constexpr std::string_view kMarker = "tovel-migration-list-delimiter-0:)";

// One comparison of two outlines. Rows with `equal` false matter as much as the others: they stop
// the outline from dropping differences that count.
struct Pair {
  const char* a;
  const char* b;
  bool with_marker;  // outline `a` with the marker, `b` without, as the assessment does
  bool equal;
  const char* why;
};

TEST(HtmlOutline, ReadsTheTwoWritersSpellingsAsOneStructure) {
  // Many rules have a near miss beside them. Blanks between a line feed and a nested list go, so
  // `a\n  <ul>` equals `a\n<ul>`; in `a\n x<ul>` an `x` follows the blank, so the text stays
  // whole.
  const Pair cases[] = {
      {"<del>x</del>", "<s>x</s>", false, true, "del reads as s"},
      {"<ul>\n<li>a</li>\n</ul>", "<ul><li>a</li></ul>", false, true, "list white space"},
      {"<table>\n<tr>\n<td>a</td>\n</tr>\n</table>", "<table><tr><td>a</td></tr></table>", false,
       true, "table white space"},
      {"<blockquote>\n<p>q</p>\n</blockquote>", "<blockquote><p>q</p></blockquote>", false, true,
       "quote white space"},
      {"<p>a\n</p>", "<p>a</p>", false, false, "paragraph texts are kept"},
      {"<div>\n<p>a</p></div>", "<div><p>a</p></div>", false, false, "div texts are kept"},
      {"<section><h2 id=t>T</h2>\n<p>x</p></section>", "<h2>T</h2><p>x</p>", false, true,
       "a section around a heading and the heading id go"},
      {"<section><p>x</p></section>", "<p>x</p>", false, false, "a section without heading stays"},
      {"<section><div><h2>T</h2></div></section>", "<div><h2>T</h2></div>", false, false,
       "only a direct heading child dissolves a section"},
      {"<table><tr><th scope=col align=left>a</th></tr></table>",
       "<table><tr><th style='text-align: left;'>a</th></tr></table>", false, true,
       "scope goes, align reads as the engine's style"},
      {"<table><tr><th style='text-align: left'>a</th></tr></table>",
       "<table><tr><th style='text-align: left;'>a</th></tr></table>", false, false,
       "the CommonMark style lacks the semicolon"},
      {"<input type=checkbox aria-label=x checked>", "<input checked type=checkbox>", false, true,
       "attribute order and aria-label"},
      {"<p aria-label=x>a</p>", "<p>a</p>", false, false, "aria-label counts off inputs"},
      {"<ul><li>a\n  <ul><li>b</li></ul></li></ul>", "<ul><li>a\n<ul><li>b</li></ul></li></ul>",
       false, true, "indentation before a nested list"},
      {"<ul><li>a\n x<ul><li>b</li></ul></li></ul>", "<ul><li>a\n<ul><li>b</li></ul></li></ul>",
       false, false, "only blanks after the last line feed are cut"},
      {"<ol><!--tovel-migration-list-delimiter-0:)--><li>a</li></ol>",
       "<ol data-delim=')'><li>a</li></ol>", true, true, "the marker comment is the delimiter"},
      {"<ol><li>a<!--tovel-migration-list-delimiter-0:)--></li></ol>",
       "<ol data-delim=')'><li>a</li></ol>", true, false, "only a direct child marks the list"},
      {"<ul>\n<li><input disabled=\"\" type=\"checkbox\" checked=\"\"/> a</li>\n"
       "<li><input disabled=\"\" type=\"checkbox\"/> b</li>\n</ul>",
       "<ul class=task-list><li data-task-state=x><input type=checkbox checked disabled> a</li>"
       "<li><input type=checkbox disabled> b</li></ul>",
       true, true, "task-list spellings"},
      {"<ul><li><input type=checkbox> a</li><li>b</li></ul>",
       "<ul><li><input type=checkbox> a</li><li>b</li></ul>", true, true,
       "a list with an item without box is no task list"},
      {"<p>x</p><!--c-->", "<p>x</p><!--c-->", false, true, "comments are kept"},
      {"<p>x</p><!--c-->", "<p>x</p>", false, false, "a comment counts"},
  };
  for (const Pair& c : cases) {
    // `b` never gets the marker, so it must already hold what the rules produce, such as
    // `data-delim=')'` or `class=task-list`. The `std::optional` around `kMarker` gives both
    // branches of the conditional a common type.
    const Outline a = shape(c.a, c.with_marker ? std::optional(kMarker) : std::nullopt);
    const Outline b = shape(c.b, std::nullopt);
    // Comparing the result with `c.equal` lets one check serve both kinds of row, and a failed row
    // does not stop the later ones.
    EXPECT_EQ(a == b, c.equal) << c.why << "\n  " << describe(a) << "\n  " << describe(b);
  }
}

TEST(HtmlOutline, MarkerRulesNeedTheMarker) {
  EXPECT_EQ(
      describe(shape("<ol><!--tovel-migration-list-delimiter-0:)--><li>a</li></ol>", std::nullopt)),
      "html(head() body(ol(<!--tovel-migration-list-delimiter-0:)--> li(\"a\"))))");
  // The same text is outlined twice. Without the marker only the parsed attributes show; with it
  // the list gains `class=task-list` and the checked item `data-task-state=x`.
  EXPECT_EQ(describe(shape("<ul><li><input type=checkbox checked>a</li></ul>", std::nullopt)),
            "html(head() body(ul(li(input[checked= type=checkbox]() \"a\"))))");
  EXPECT_EQ(describe(shape("<ul><li><input type=checkbox checked>a</li></ul>", kMarker)),
            "html(head() body(ul[class=task-list](li[data-task-state=x](input[checked= "
            "type=checkbox]() \"a\"))))");
  // Texts are decoded by the parser; attributes sort by name, then value.
  EXPECT_EQ(describe(shape("<p z=1 a=2>&amp;</p>", std::nullopt)),
            "html(head() body(p[a=2 z=1](\"&\")))");
}

// 150,000 nested elements in one line, outlined on a thread with a small stack: the walk, the
// comparison and the release of the outline must not recurse.
TEST(HtmlOutline, DeepNestingOnASmallStack) {
  // The divs are never closed, so each one holds the next and the text ends up in the innermost.
  std::string html;
  for (int i = 0; i < 150000; ++i) html += "<div>";
  html += "x";
  // Carries the input into the thread and the results out through the single pointer that a thread
  // function takes.
  struct Job {
    std::string* html;
    bool equal = false;
    std::size_t size = 0;
  } job{&html};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB over 150,000 levels is less than 4 bytes a level, so one stack frame per level would
  // overflow.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* job = static_cast<Job*>(arg);
                  // Two separate outlines make the comparison walk two full trees. Both are
                  // destroyed when the lambda returns, so their release runs on the small stack
                  // too.
                  const Outline a = shape(*job->html, std::nullopt);
                  const Outline b = shape(*job->html, std::nullopt);
                  job->equal = a == b;
                  job->size = a.size();
                  return nullptr;
                },
                &job),
            0);
  // `job` and `html` live on the test's own stack, so the thread must end before they are read or
  // go out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.equal);
  EXPECT_EQ(job.size, 150000u + 4u);  // html, head, body, the divs and the text
}

}  // namespace
}  // namespace tovel::import
