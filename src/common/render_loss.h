// Render-loss records: what a writer could not carry into its output.
//
// A writer that drops raw content for another format, flattens a ruby annotation or an
// editorial comment, blanks a denied destination, or drops an authored attribute because a
// round-trip carrier owns its name, notes it here as a `RenderLoss` with a stable rule id and
// a message. Records go to the per-thread collector when one is installed and are otherwise
// dropped at once, so a writer records unconditionally and pays nothing when nobody listens.
//
// Invariants:
// - The collector slot is per thread and starts empty; only `CollectorGuard` fills it, and it
//   puts the previous content back when it ends.
// - Every record counts (total and per rule) while a collector is installed; only the first
//   `entry_limit` records are stored.
// - Using the slot re-entrantly (a record made while the slot is being read or changed) is a
//   defect; nothing in the record operations calls back into the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/source_positions.h"

namespace tovel::ast {
struct Document;
}

namespace tovel::common::render_loss {

// Index into the renderer-name table: "html", "markdown", "plain", "ansi", "tovel".
enum class Renderer : std::uint8_t { Html = 0, Markdown = 1, Plain = 2, Ansi = 3, Tovel = 4 };
std::string_view renderer_name(Renderer renderer);

inline constexpr std::uint8_t kInline = 0;
inline constexpr std::uint8_t kBlock = 1;

struct RenderLoss {
  std::optional<ast::Pos> position;
  std::string message;
  std::optional<std::string> format;     // raw-format-dropped only
  std::optional<std::string> attribute;  // carrier-attribute-dropped only
  std::string_view rule;
  std::optional<std::string_view> list_style;           // list-style-dropped only
  std::optional<std::pair<char32_t, char32_t>> delimiters;  // list-delimiter-changed only
  std::uint8_t kind = kInline;
  Renderer renderer = Renderer::Html;
};

struct Collector {
  std::vector<RenderLoss> entries;
  std::size_t entry_limit = 0;
  std::uint64_t total = 0;
  std::map<std::string_view, std::uint64_t> rule_counts;
  Renderer renderer = Renderer::Html;
};

// Installs a fresh collector for the guard's lifetime and puts the slot's previous content
// back when it ends (also when a defect unwinds through it).
class [[nodiscard]] CollectorGuard {
 public:
  CollectorGuard(Renderer renderer, std::size_t entry_limit);
  ~CollectorGuard();
  CollectorGuard(const CollectorGuard&) = delete;
  CollectorGuard& operator=(const CollectorGuard&) = delete;

  // The installed collector, or null when a checkpoint restore removed it.
  const Collector* collector() const;

 private:
  std::optional<Collector> saved_;
};

// A snapshot of the active collector, absent when none was active.
class LossCheckpoint {
 public:
  // Puts the collector back to the snapshot: records made after it disappear. A snapshot of
  // no collector removes a collector installed since.
  void restore() &&;

 private:
  friend LossCheckpoint checkpoint();
  struct Snapshot {
    std::uint64_t total;
    std::size_t entries;
    std::map<std::string_view, std::uint64_t> rule_counts;
  };
  std::optional<Snapshot> snapshot_;
};

LossCheckpoint checkpoint();

// The record operations. `position` is the node's position, when it has one.
void record_raw_drop(const ast::Pos* position, std::string_view format, std::uint8_t kind);
void record_ruby_flattened(const ast::Pos* position);
void record_carrier_collision(const ast::Pos* position, std::string_view carrier,
                              std::string_view attribute, std::uint8_t kind);
void record_destination_denied(const ast::Pos* position, bool is_image);
// `style`: 0 "lower-alpha", 1 "upper-alpha", 2 "lower-roman", 3 "upper-roman".
void record_list_style_dropped(const ast::Pos* position, std::uint8_t style);
void record_list_delimiter_changed(const ast::Pos* position, char32_t from, char32_t to);
void record_definition_list_flattened(const ast::Pos* position);
void record_editorial_comment_flattened(const ast::Pos* position);

// With an active collector owned by the canonical writer, records "ruby-flattened" for every
// ruby of the document (body, then footnote bodies in label order), rubies inside citation
// groups excepted; otherwise does nothing.
void record_ruby_in_document(const ast::Document& document);

}  // namespace tovel::common::render_loss
