// Where include expansion gets the text of a target: the resolver contract, the record every
// call receives, the refusal classes, and the one implementation that reads files below a
// containment root.
//
// Expansion never touches the file system itself; it asks one `IncludeResolver`. The
// `FileSystemResolver` turns a target into a path below its root, and that root is a security
// boundary: the document text picks the targets, so no target, symbolic link, swapped
// directory or special file may lead a read outside it or make a read block or run forever.
//
// Invariants:
// - Both operations of a resolver leave it unchanged and never throw or write anything: every
//   refusal is a value.
// - `FileSystemResolver` reads only regular files whose real path lies below the canonical
//   root, component by component ("/srv/docs2" is not below "/srv/docs"). After the path
//   checks, the file is opened once, beneath a descriptor of the root, one component at a time
//   without following any symbolic link, so a directory swapped for a link between the check
//   and the open is refused rather than followed. A file that is not regular (a directory, a
//   FIFO, a device) is refused before it is opened for reading, so nothing blocks and no
//   device is read. At most `max_file_bytes` + 1 bytes are ever read.
// - Ids are real paths converted to text, invalid UTF-8 sequences replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::includes {

// Why a resolver refused a target. The values are part of the contract; the file-system
// resolver gives only `OutsideRoot`, `NotFound` and `IncludeDenied`.
enum class IncludeDenial : std::uint8_t {
  OutsideRoot = 0,
  NotFound = 1,
  NoRoot = 2,
  IncludeDenied = 3,
  IncludeUnresolved = 4,
};

// "outside-root", "not-found", "no-root", "include-denied", "include-unresolved".
std::string_view denial_text(IncludeDenial denial);

// What every resolver call receives, built anew for each call.
struct IncludeContext {
  // Ids of the files being expanded, outermost first; the last one holds the directive. In
  // the host document: the source path when one was given, else nothing.
  std::span<const std::string> chain;
  // The host document's own id.
  std::optional<std::string_view> source_path;
  // Nesting depth of the directive, 0 in the host document.
  std::size_t depth = 0;
};

// A target's text and, when the resolver names one, the id of what it read.
struct ResolvedInclude {
  std::string text;
  std::optional<std::string> id;
};

class IncludeResolver {
 public:
  virtual ~IncludeResolver() = default;
  virtual std::expected<ResolvedInclude, IncludeDenial> resolve(
      std::string_view target, const IncludeContext& context) const = 0;
  // The id to report for a target that `resolve` refused, if any.
  virtual std::optional<std::string> unresolved_id(std::string_view target,
                                                   const IncludeContext& context) const = 0;
};

// Reads UTF-8 files below a containment root.
class FileSystemResolver final : public IncludeResolver {
 public:
  // `root` must be an absolute path in canonical form (symbolic links resolved, no "." or
  // ".." components); whoever builds the resolver canonicalises it first. It may name a
  // directory or a file. Absent `max_file_bytes` means no size limit.
  FileSystemResolver(std::string root, std::optional<std::uint64_t> max_file_bytes,
                     bool allow_absolute);

  std::expected<ResolvedInclude, IncludeDenial> resolve(
      std::string_view target, const IncludeContext& context) const override;
  std::optional<std::string> unresolved_id(std::string_view target,
                                           const IncludeContext& context) const override;

  // The path a target names: an absolute target as it stands (only with `allow_absolute`);
  // a relative one joined onto the directory of the chain's last id, which is taken relative
  // to the root unless absolute (the root itself when the chain is empty or the id has no
  // parent).
  std::optional<std::string> candidate(std::string_view target,
                                       std::span<const std::string> chain) const;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::string> root_components_;
  std::optional<std::uint64_t> max_file_bytes_;
  bool allow_absolute_;
};

// The path components: "/" first for an absolute path, then every non-empty piece between
// separators ("." kept only as a leading piece of a relative path).
std::vector<std::string> path_components(std::string_view path);

// Whether `path` lies below (or at) the path whose components are `root`, compared component
// by component.
bool is_below(std::span<const std::string> root, std::string_view path);

// The real location of the longest prefix of `path` that exists, followed by the rest of its
// components normalised without touching the file system ("." skipped, ".." removing the last
// component, never above "/").
std::string lexical_real(std::string_view path);

// A path below the root as the part after the root, its components joined by "/" ("" for the
// root itself; "." pieces dropped, ".." kept); any other path unchanged.
std::string root_relative(std::string_view root, std::string_view path);

// The text of a path: its bytes, with every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(std::string_view path);

}  // namespace tovel::includes
