/*
 * Tests the file-system include resolver against a real directory tree, and the path helpers on
 * plain strings. The fixture builds a root folder, neighbours outside it, links between the two
 * and odd files, then deletes them after each test. Most tests build a resolver on that root and
 * pass targets through a helper that reduces the result to one string, either the resolved id or
 * the denial's text, so a table can compare both. Two tests need more than a lookup: one runs in
 * child processes, one races a thread that renames directories.
 */
#include "includes/resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tovel::includes {
namespace {

namespace fs = std::filesystem;

// A real tree below a fresh temporary folder:
//   root/ a.md sub/b.md sub/deeper/c.md links, a FIFO, odd files
//   root2/x.md   (a sibling whose name begins with the root's)
//   outside.md  outside_dir/x.md
class ResolverTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/tovel-resolver-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Expected ids are compared as text with resolved paths, so the base must itself be free of
    // links; on some systems /tmp is one.
    base_ = fs::canonical(pattern);
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub" / "deeper");
    fs::create_directories(base_ / "root2");
    fs::create_directories(base_ / "outside_dir");
    write(root_ / "a.md", "A");
    write(root_ / "sub" / "b.md", "B");
    write(root_ / "sub" / "deeper" / "c.md", "C");
    // The byte 0xFF cannot occur in UTF-8, which makes this file invalid as text.
    write(root_ / "bad.md", "ok \xFF no");
    // The explicit length keeps all three bytes; without it the string would end at the NUL.
    write(root_ / "nul.md", std::string("a\0b", 3));
    // Exactly 10 bytes, and the next file 11, to sit on both sides of the 10-byte limit used
    // below.
    write(root_ / "ten.md", "0123456789");
    write(root_ / "eleven.md", "0123456789A");
    write(base_ / "root2" / "x.md", "X");
    write(base_ / "outside.md", "O");
    write(base_ / "outside_dir" / "x.md", "OX");
    // A relative link target is read from the folder holding the link, so "a.md" means root/a.md
    // and "../outside.md" means the file beside root.
    fs::create_symlink("a.md", root_ / "link_in_file");
    fs::create_symlink(root_ / "sub" / "b.md", root_ / "link_in_abs");
    fs::create_symlink("../outside.md", root_ / "link_out_file");
    fs::create_symlink(base_ / "outside.md", root_ / "link_out_abs");
    fs::create_symlink("sub", root_ / "link_dir_in");
    fs::create_symlink("../outside_dir", root_ / "link_dir_out");
    fs::create_symlink(base_ / "outside_dir", root_ / "link_dir_out_abs");
    fs::create_symlink("nowhere.md", root_ / "dangling");
    // Creating a link does not require its target to exist, so the two can point at each other.
    fs::create_symlink("loop2", root_ / "loop1");
    fs::create_symlink("loop1", root_ / "loop2");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  }
  // remove_all deletes links themselves and does not follow them, so loops and outward links do no
  // harm here.
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // resolver reads them.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Joins without normalising: a ".." in the argument stays in the result, which the
  // absolute-target test relies on.
  std::string in_root(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path base_;
  fs::path root_;
};

// The id on success, else the denial's text.
std::string outcome(const IncludeResolver& resolver, std::string_view target,
                    std::vector<std::string> chain = {}) {
  const IncludeContext context{chain, std::nullopt, 0};
  auto resolved = resolver.resolve(target, context);
  if (!resolved) return std::string(denial_text(resolved.error()));
  return resolved->id.value_or("(no id)");
}

TEST_F(ResolverTree, ResolvesOnlyBelowTheRoot) {
  const FileSystemResolver resolver(root_.string(), 10, false);
  struct Case {
    std::string target;
    std::string expected;
  };
  // A target outside gets "outside-root" whether or not the file exists, as the outside.md and
  // missing.md rows show. For "link_dir_out/../a.md", cleaning the text first would give
  // root/a.md; following the link first gives base/outside_dir, then base/a.md, which is outside.
  // The limit is inclusive: 10 bytes pass, 11 are denied.
  const std::vector<Case> cases = {
      {"a.md", in_root("a.md")},
      {"sub/../a.md", in_root("a.md")},
      {"sub/deeper/../../sub/b.md", in_root("sub/b.md")},
      {"./sub//b.md", in_root("sub/b.md")},
      {"../outside.md", "outside-root"},
      {"../missing.md", "outside-root"},
      {"sub/../../outside.md", "outside-root"},
      {"../root2/x.md", "outside-root"},
      {in_root("a.md"), "include-denied"},  // absolute, not allowed
      {"link_in_file", in_root("a.md")},
      {"link_in_abs", in_root("sub/b.md")},
      {"link_dir_in/b.md", in_root("sub/b.md")},
      {"link_out_file", "outside-root"},
      {"link_out_abs", "outside-root"},
      {"link_dir_out/x.md", "outside-root"},
      {"link_dir_out_abs/x.md", "outside-root"},
      {"link_dir_out/../a.md", "outside-root"},  // ".." climbs from where the link leads
      {"dangling", "not-found"},
      {"missing.md", "not-found"},
      {"sub/missing/x.md", "not-found"},
      {"a.md/x", "not-found"},
      {"loop1", "include-denied"},
      {"sub", "include-denied"},
      {".", "include-denied"},
      {"bad.md", "include-denied"},
      {std::string("a.md\0/../sub/b.md", 17), "include-denied"},
      {"ten.md", in_root("ten.md")},
      {"eleven.md", "include-denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(resolver, c.target), c.expected) << c.target;

  // Text that is not text is the expansion's to refuse.
  auto nul = resolver.resolve("nul.md", {});
  // Fatal on failure, because the next line dereferences the result.
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->text, std::string("a\0b", 3));
  EXPECT_EQ(resolver.resolve("sub/b.md", {})->text, "B");
}

TEST_F(ResolverTree, AbsoluteTargetsAndTheChain) {
  const FileSystemResolver absolute(root_.string(), std::nullopt, true);
  EXPECT_EQ(outcome(absolute, in_root("sub/b.md")), in_root("sub/b.md"));
  EXPECT_EQ(outcome(absolute, (base_ / "outside.md").string()), "outside-root");
  EXPECT_EQ(outcome(absolute, in_root("../outside.md")), "outside-root");
  EXPECT_EQ(outcome(absolute, in_root("link_dir_out_abs/x.md")), "outside-root");
  EXPECT_EQ(outcome(absolute, "eleven.md"), in_root("eleven.md"));  // no size limit

  // A relative target is relative to the file holding it; a relative id to the root.
  EXPECT_EQ(outcome(absolute, "deeper/c.md", {"sub/b.md"}), in_root("sub/deeper/c.md"));
  // From root/sub/deeper, one ".." gives root/sub/a.md, which does not exist; two reach root/a.md;
  // three leave the root.
  EXPECT_EQ(outcome(absolute, "../a.md", {in_root("sub/deeper/c.md")}), "not-found");
  EXPECT_EQ(outcome(absolute, "../../a.md", {in_root("sub/deeper/c.md")}), in_root("a.md"));
  EXPECT_EQ(outcome(absolute, "../../../outside.md", {in_root("sub/deeper/c.md")}), "outside-root");
}

TEST_F(ResolverTree, UnresolvedIds) {
  const FileSystemResolver resolver(root_.string(), 10, false);
  const IncludeContext context{};
  // An id is given for a missing file below the root, with the ".." already worked out. The cases
  // after it yield none: a target with a URI scheme, one outside, one that exists and a disallowed
  // absolute one.
  EXPECT_EQ(resolver.unresolved_id("sub/../missing.md", context), in_root("missing.md"));
  EXPECT_EQ(resolver.unresolved_id("mailto:someone", context), std::nullopt);
  EXPECT_EQ(resolver.unresolved_id("../missing.md", context), std::nullopt);
  EXPECT_EQ(resolver.unresolved_id("eleven.md", context), std::nullopt);  // exists
  EXPECT_EQ(resolver.unresolved_id(in_root("missing.md"), context), std::nullopt);
}

TEST_F(ResolverTree, AFileAsTheRoot) {
  const FileSystemResolver resolver(in_root("a.md"), 10, false);
  // Nothing can lie below a regular file, so both targets are not found, even the climbing one
  // that a directory root answers with "outside-root".
  EXPECT_EQ(outcome(resolver, "x.md"), "not-found");
  EXPECT_EQ(outcome(resolver, "../a.md"), "not-found");
}

// Special files are refused from their type, never opened for reading: a FIFO without a writer
// would block, and a device may never end. A regression would hang, so these run in a child
// process that an alarm ends.
TEST_F(ResolverTree, SpecialFilesAreRefusedUnread) {
  // The child reports through its exit code. If the resolver blocks, SIGALRM kills the child after
  // 10 seconds, which is not an exit with code 0, so the test fails instead of hanging.
  EXPECT_EXIT(
      {
        ::alarm(10);
        const FileSystemResolver resolver(root_.string(), std::nullopt, false);
        std::exit(outcome(resolver, "fifo") == "include-denied" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (::access("/dev/zero", R_OK) == 0) {
    // With "/" as the root the device lies inside it, so the denial must come from its type and
    // not its place.
    EXPECT_EXIT(
        {
          ::alarm(10);
          const FileSystemResolver resolver("/", std::nullopt, false);
          std::exit(outcome(resolver, "dev/zero") == "include-denied" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A directory swapped for a link to the outside between the path checks and the read must not
// be followed: whatever the timing, the outside file is never read.
TEST_F(ResolverTree, ASwappedDirectoryIsNotFollowed) {
  fs::create_directories(root_ / "d");
  write(root_ / "d" / "f.md", "inside");
  write(base_ / "outside_dir" / "f.md", "outside");
  fs::create_symlink(base_ / "outside_dir", root_ / "d_link");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const std::string d = (root_ / "d").string();
    const std::string kept = (root_ / "d_kept").string();
    const std::string link = (root_ / "d_link").string();
    // In one round, d/f.md is missing, then leads outside, then is missing, then is the inside
    // file again. Each round ends with the original layout.
    while (!stop) {
      ::rename(d.c_str(), kept.c_str());
      ::rename(link.c_str(), d.c_str());
      ::rename(d.c_str(), link.c_str());
      ::rename(kept.c_str(), d.c_str());
    }
  });
  const FileSystemResolver resolver(root_.string(), std::nullopt, false);
  std::size_t inside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto resolved = resolver.resolve("d/f.md", {});
    // A denial is a fair answer while d is away or is the link; what counts is the text of the
    // reads that succeed.
    if (!resolved) continue;
    ASSERT_EQ(resolved->text, "inside");
    ++inside;
  }
  stop = true;
  swapper.join();
  // Without at least one successful read the loop would have proved nothing.
  EXPECT_GT(inside, 0u);
}

TEST(IncludePaths, LexicalHelpers) {
  // The leading slash is a component of its own, while empty parts and inner "." vanish. A leading
  // "." and any ".." are kept, as the next case shows.
  EXPECT_EQ(path_components("/a//b/./c/"), (std::vector<std::string>{"/", "a", "b", "c"}));
  EXPECT_EQ(path_components("./a/../b"), (std::vector<std::string>{".", "a", "..", "b"}));
  const std::vector<std::string> root = path_components("/srv/docs");
  EXPECT_TRUE(is_below(root, "/srv/docs"));
  EXPECT_TRUE(is_below(root, "/srv/docs/a/b.tv"));
  // Comparison goes by component: "docs2" is not "docs", though a plain string prefix test would
  // accept it.
  EXPECT_FALSE(is_below(root, "/srv/docs2/c.tv"));
  EXPECT_FALSE(is_below(root, "/srv"));
  EXPECT_EQ(root_relative("/srv/docs", "/srv/docs/a/b.tv"), "a/b.tv");
  EXPECT_EQ(root_relative("/srv/docs", "/srv/docs"), "");
  // A path that is not below the root comes back unchanged.
  EXPECT_EQ(root_relative("/srv/docs", "/srv/docs2/c.tv"), "/srv/docs2/c.tv");
  EXPECT_EQ(root_relative("/srv/docs", "rel/x.tv"), "rel/x.tv");
  // Works on a path that does not exist; in the next case, ".." at "/" stays at "/".
  EXPECT_EQ(lexical_real("/no-such-dir-for-tovel/a/../b/./c"), "/no-such-dir-for-tovel/b/c");
  EXPECT_EQ(lexical_real("/../.."), "/");
  // The invalid byte becomes U+FFFD, encoded as EF BF BD. The literals are split because a hex
  // escape would otherwise swallow the "b" as another digit.
  EXPECT_EQ(path_text("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace tovel::includes
