#include "includes/resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/unicode.h"

namespace tovel::includes {

namespace {

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The outcome of canonicalising a path: the real path, or the error number of the failure.
struct Canonical {
  std::optional<std::string> path;
  int error = 0;
};

// The real path comes back in a buffer of the C library's.
Canonical canonicalize(const std::string& path) {
  // A path holding NUL names no file; the C library would read only the part before it.
  if (path.find('\0') != std::string::npos) return {std::nullopt, EINVAL};
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {std::nullopt, errno};
  std::string out(real);
  std::free(real);
  return {std::move(out), 0};
}

// "Not found": the file, or a directory on its way, is missing. A file where a directory was
// expected counts as missing too, so that a file given as the root refuses every path below it
// as not found.
bool is_not_found(int error) { return error == ENOENT || error == ENOTDIR; }

std::string join_components(std::span<const std::string> components) {
  std::string out;
  for (const std::string& component : components) {
    if (component == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
  }
  return out;
}

// The longest prefix of an absolute path that canonicalises, and the error of the first
// prefix that does not. A prefix canonicalises only when every shorter one does (the real
// path of a prefix is found by resolving its components in order), so the prefixes are
// resolved one component further each time, from the real path of the previous one, and the
// first failure ends the search; each step resolves a path no longer than a real path.
struct LongestReal {
  std::string base;      // the real path of the longest prefix that canonicalises, or ""
  std::size_t used = 0;  // how many components that prefix has
  int error = 0;         // why the next prefix failed, when one did
};

LongestReal longest_real_prefix(std::span<const std::string> components) {
  LongestReal out;
  for (std::size_t n = 0; n < components.size(); ++n) {
    std::string next;
    if (n == 0) {
      next = components[0];
    } else {
      next = out.base;
      if (next.back() != '/') next += '/';
      next += components[n];
    }
    Canonical real = canonicalize(next);
    if (!real.path) {
      out.error = real.error;
      return out;
    }
    out.base = std::move(*real.path);
    out.used = n + 1;
  }
  return out;
}

// `lexical_real` from a prefix search already made.
std::string lexical_from(const LongestReal& real, std::span<const std::string> components) {
  std::vector<std::string> result = path_components(real.base);
  for (std::size_t i = real.used; i < components.size(); ++i) {
    const std::string& component = components[i];
    if (component == ".") continue;
    if (component == "..") {
      if (!result.empty() && result.back() != "/") result.pop_back();
      continue;
    }
    result.push_back(component);
  }
  return join_components(result);
}

// The parent of a path, lexically (its components but the last), or none for a path of one
// component.
std::optional<std::string> parent_of(std::string_view path) {
  std::vector<std::string> components = path_components(path);
  if (components.size() < 2) return std::nullopt;
  components.pop_back();
  return join_components(components);
}

std::string join(std::string_view base, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string out(base);
  if (!out.empty() && out.back() != '/' && !path.empty()) out += '/';
  out += path;
  return out;
}

// Reads the opened regular file, at most `limit` + 1 bytes when a limit is given.
std::expected<std::string, IncludeDenial> read_all(int fd, std::optional<std::uint64_t> limit,
                                                   std::uint64_t size_hint) {
  constexpr std::size_t kChunk = 65536;
  // One byte past the limit is enough to know that the file is over it.
  const std::uint64_t allowed = !limit                 ? UINT64_MAX
                                : *limit == UINT64_MAX ? UINT64_MAX
                                                       : *limit + 1;
  std::string text;
  if (size_hint < allowed && size_hint < (std::uint64_t{1} << 30)) {
    text.reserve(static_cast<std::size_t>(size_hint) + 1);
  }
  for (;;) {
    if (text.size() >= allowed) break;
    const std::size_t had = text.size();
    // The size the file had when opened, and one byte more to see its end; then chunks.
    std::size_t want = had <= size_hint && size_hint - had < kChunk
                           ? static_cast<std::size_t>(size_hint - had) + 1
                           : kChunk;
    if (allowed - had < want) want = static_cast<std::size_t>(allowed - had);
    ssize_t got = 0;
    text.resize_and_overwrite(had + want, [&](char* buffer, std::size_t) {
      got = ::read(fd, buffer + had, want);
      return had + static_cast<std::size_t>(got > 0 ? got : 0);
    });
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IncludeDenial::IncludeDenied);
    }
    if (got == 0) break;
  }
  if (limit && text.size() > *limit) return std::unexpected(IncludeDenial::IncludeDenied);
  return text;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const unicode::Decoded decoded = unicode::decode_utf8(text, i);
    if (decoded.code_point == unicode::kReplacementCharacter && decoded.length == 1) return false;
    i += decoded.length;
  }
  return true;
}

// Opens the regular file at `relative` (components below the root, none of them "." or "..")
// beneath the root, following no symbolic link, and reads it. The file is first opened only
// as a path and its type checked, so a FIFO or a device is never opened for reading; the
// second, reading open must find the same file.
std::expected<std::string, IncludeDenial> read_beneath(const std::string& root,
                                                       std::span<const std::string> relative,
                                                       std::optional<std::uint64_t> limit) {
  constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const auto denied = std::unexpected(IncludeDenial::IncludeDenied);
  Descriptor root_fd(::open(root.c_str(), kPathFlags));
  if (!root_fd) return denied;
  struct stat seen{};
  if (relative.empty()) {
    // The root itself: only a root that is a regular file can be read.
    if (::fstat(root_fd.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) return denied;
    Descriptor file(::open(root.c_str(), kReadFlags));
    struct stat opened{};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
      return denied;
    }
    return read_all(file.get(), limit, static_cast<std::uint64_t>(opened.st_size));
  }
  Descriptor directory = std::move(root_fd);
  for (std::size_t i = 0; i + 1 < relative.size(); ++i) {
    Descriptor next(::openat(directory.get(), relative[i].c_str(), kPathFlags | O_DIRECTORY));
    if (!next) return denied;
    directory = std::move(next);
  }
  const char* name = relative.back().c_str();
  Descriptor path(::openat(directory.get(), name, kPathFlags));
  if (!path || ::fstat(path.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) return denied;
  Descriptor file(::openat(directory.get(), name, kReadFlags));
  struct stat opened{};
  if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return denied;
  }
  return read_all(file.get(), limit, static_cast<std::uint64_t>(opened.st_size));
}

bool starts_with_url_scheme(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 1) return false;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(target[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = target[i];
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view denial_text(IncludeDenial denial) {
  switch (denial) {
    case IncludeDenial::OutsideRoot:
      return "outside-root";
    case IncludeDenial::NotFound:
      return "not-found";
    case IncludeDenial::NoRoot:
      return "no-root";
    case IncludeDenial::IncludeDenied:
      return "include-denied";
    case IncludeDenial::IncludeUnresolved:
      return "include-unresolved";
  }
  return "include-denied";
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(i, end - i);
    if (!piece.empty() && !(piece == "." && !out.empty())) out.emplace_back(piece);
    i = end + 1;
  }
  return out;
}

bool is_below(std::span<const std::string> root, std::string_view path) {
  const std::vector<std::string> components = path_components(path);
  if (components.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (components[i] != root[i]) return false;
  }
  return true;
}

std::string lexical_real(std::string_view path) {
  const std::vector<std::string> components = path_components(path);
  if (components.empty()) return {};
  // A relative path has no real prefix to find here: every caller hands in absolute paths.
  if (components[0] != "/") return lexical_from(LongestReal{}, components);
  return lexical_from(longest_real_prefix(components), components);
}

std::string root_relative(std::string_view root, std::string_view path) {
  const std::vector<std::string> root_parts = path_components(root);
  if (!is_below(root_parts, path)) return std::string(path);
  const std::vector<std::string> parts = path_components(path);
  std::string out;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

std::string path_text(std::string_view path) {
  if (unicode::is_ascii(path)) return std::string(path);
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const unicode::Decoded decoded = unicode::decode_utf8(path, i);
    unicode::append_utf8(out, decoded.code_point);
    i += decoded.length;
  }
  return out;
}

FileSystemResolver::FileSystemResolver(std::string root,
                                       std::optional<std::uint64_t> max_file_bytes,
                                       bool allow_absolute)
    : root_(std::move(root)),
      root_components_(path_components(root_)),
      max_file_bytes_(max_file_bytes),
      allow_absolute_(allow_absolute) {}

std::optional<std::string> FileSystemResolver::candidate(std::string_view target,
                                                         std::span<const std::string> chain) const {
  if (!target.empty() && target.front() == '/') {
    if (!allow_absolute_) return std::nullopt;
    return std::string(target);
  }
  std::string base = root_;
  if (!chain.empty()) {
    if (std::optional<std::string> parent = parent_of(join(root_, chain.back()))) {
      base = std::move(*parent);
    }
  }
  return join(base, target);
}

std::expected<ResolvedInclude, IncludeDenial> FileSystemResolver::resolve(
    std::string_view target, const IncludeContext& context) const {
  const std::optional<std::string> path = candidate(target, context.chain);
  if (!path) return std::unexpected(IncludeDenial::IncludeDenied);
  const std::vector<std::string> components = path_components(*path);
  // The lexical normalisation and the canonical path come from one search of real prefixes:
  // the candidate canonicalises exactly when all of its components do.
  const LongestReal real = longest_real_prefix(components);
  if (!is_below(root_components_, lexical_from(real, components))) {
    return std::unexpected(IncludeDenial::OutsideRoot);
  }
  if (real.used < components.size()) {
    return std::unexpected(is_not_found(real.error) ? IncludeDenial::NotFound
                                                    : IncludeDenial::IncludeDenied);
  }
  const std::string& canonical = real.base;
  const std::vector<std::string> canonical_components = path_components(canonical);
  if (!is_below(root_components_, canonical)) return std::unexpected(IncludeDenial::OutsideRoot);
  const std::span<const std::string> relative =
      std::span(canonical_components).subspan(root_components_.size());
  auto text = read_beneath(root_, relative, max_file_bytes_);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) return std::unexpected(IncludeDenial::IncludeDenied);
  return ResolvedInclude{std::move(*text), path_text(canonical)};
}

std::optional<std::string> FileSystemResolver::unresolved_id(std::string_view target,
                                                             const IncludeContext& context) const {
  if (starts_with_url_scheme(target)) return std::nullopt;
  const std::optional<std::string> path = candidate(target, context.chain);
  if (!path) return std::nullopt;
  const std::string lexical = lexical_real(*path);
  if (!is_below(root_components_, lexical)) return std::nullopt;
  struct stat info{};
  const bool exists =
      lexical.find('\0') == std::string::npos && ::stat(lexical.c_str(), &info) == 0;
  if (exists) return std::nullopt;
  return path_text(lexical);
}

}  // namespace tovel::includes
