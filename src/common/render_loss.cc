/*
 * Gathers notes about content a renderer had to drop or change, in a per-thread slot that holds at
 * most one collector. A `CollectorGuard` installs a fresh collector and later puts the former one
 * back; without a collector, the recording functions do nothing. They pass through `record`, which
 * counts each loss and keeps its details while there is room. A checkpoint lets a render be
 * retried without the losses of the abandoned attempt being counted too.
 */
#include "common/render_loss.h"

#include <fmt/format.h>

#include <array>

#include "model/ast.h"
#include "base/panic.h"
#include "base/quoted.h"
#include "base/unicode.h"
#include "model/walk.h"
#include "model/walk_slots.h"

namespace tovel::common::render_loss {
namespace {

// `borrowed` marks an operation in progress on this thread; it is separate from whether a
// collector is installed.
struct Slot {
  std::optional<Collector> collector;
  bool borrowed = false;
};

Slot& slot() {
  thread_local Slot the_slot;
  return the_slot;
}

// Exclusive access to the slot for the length of one operation.
class Borrow {
 public:
  // A second borrow on the same thread panics instead of waiting. Code that runs while a `Borrow`
  // is alive must therefore not call another function that takes one.
  Borrow() : slot_(slot()) {
    if (slot_.borrowed) panic("render-loss collector already borrowed");
    slot_.borrowed = true;
  }
  ~Borrow() { slot_.borrowed = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  std::optional<Collector>& collector() { return slot_.collector; }

 private:
  Slot& slot_;
};

// Counts the record and, when the entry list has room, stores what `fill` builds.
template <typename Fill>
void record(std::string_view rule, std::uint8_t kind, const ast::Pos* position, Fill&& fill) {
  // The borrow lasts until `fill` has returned, so `fill` gets the renderer as an argument and
  // must not record a loss itself.
  Borrow borrow;
  std::optional<Collector>& collector = borrow.collector();
  if (!collector) return;
  // Both counts rise before the limit is tested. With a limit of 2 and five losses, `total` is 5
  // while `entries` holds the first 2.
  ++collector->total;
  ++collector->rule_counts[rule];
  // Returning here also spares the cost of formatting a message that would not be kept.
  if (collector->entries.size() >= collector->entry_limit) return;
  RenderLoss loss;
  if (position != nullptr) loss.position = *position;
  loss.rule = rule;
  loss.kind = kind;
  loss.renderer = collector->renderer;
  fill(loss, collector->renderer);
  collector->entries.push_back(std::move(loss));
}

std::string delimiter_text(char32_t c) {
  std::string out;
  unicode::append_utf8(out, c);
  return out;
}

}  // namespace

std::string_view renderer_name(Renderer renderer) {
  static constexpr std::array<std::string_view, 5> kNames = {"html", "markdown", "plain", "ansi",
                                                             "tovel"};
  const auto index = static_cast<std::size_t>(renderer);
  // A value outside the table falls back to "html" instead of indexing past its end.
  return index < kNames.size() ? kNames[index] : std::string_view("html");
}

CollectorGuard::CollectorGuard(Renderer renderer, std::size_t entry_limit) {
  Borrow borrow;
  // The former collector moves into the guard, so nested guards must end in reverse order of
  // creation for each to put back what it found.
  saved_ = std::exchange(borrow.collector(),
                         Collector{.entry_limit = entry_limit, .renderer = renderer});
}

CollectorGuard::~CollectorGuard() {
  Slot& s = slot();
  s.collector = std::move(saved_);
}

const Collector* CollectorGuard::collector() const {
  const Slot& s = slot();
  // The pointer leads into the slot, to whichever collector is installed at the moment. It must
  // not be used after the guard ends or another guard swaps the collector.
  return s.collector ? &*s.collector : nullptr;
}

LossCheckpoint checkpoint() {
  Borrow borrow;
  LossCheckpoint result;
  if (const auto& collector = borrow.collector()) {
    // Only the number of entries is kept, not the entries, because recording appends at the end;
    // the counts per rule need a full copy.
    result.snapshot_ = LossCheckpoint::Snapshot{collector->total, collector->entries.size(),
                                                collector->rule_counts};
  }
  return result;
}

// Callable only on an rvalue, since the saved rule counts are moved out and the checkpoint is
// spent afterwards.
void LossCheckpoint::restore() && {
  Borrow borrow;
  std::optional<Collector>& collector = borrow.collector();
  // No snapshot means no collector was installed at the checkpoint, so the slot goes back to
  // empty.
  if (!snapshot_) {
    collector.reset();
    return;
  }
  if (!collector) panic("render retry keeps its collector scope");
  collector->total = snapshot_->total;
  // Cuts off what the abandoned attempt appended: a checkpoint at 2 entries followed by 3 more
  // returns to 2. The test keeps `resize` from padding a shorter list with blank entries.
  if (collector->entries.size() >= snapshot_->entries) {
    collector->entries.resize(snapshot_->entries);
  }
  collector->rule_counts = std::move(snapshot_->rule_counts);
}

void record_raw_drop(const ast::Pos* position, std::string_view format, std::uint8_t kind) {
  record("raw-format-dropped", kind, position, [&](RenderLoss& loss, Renderer renderer) {
    loss.message = fmt::format("Dropped {} raw format {} while rendering {}",
                               kind == kBlock ? "block" : "inline", quoted_form(format),
                               renderer_name(renderer));
    loss.format = std::string(format);
  });
}

void record_ruby_flattened(const ast::Pos* position) {
  record("ruby-flattened", kInline, position,
         [](RenderLoss& loss, Renderer) { loss.message = "Flattened ruby annotation"; });
}

void record_carrier_collision(const ast::Pos* position, std::string_view carrier,
                              std::string_view attribute, std::uint8_t kind) {
  record("carrier-attribute-dropped", kind, position, [&](RenderLoss& loss, Renderer) {
    loss.message = fmt::format("Dropped authored attribute {}: the roundtrip carrier {} owns that name",
                               quoted_form(attribute), quoted_form(carrier));
    loss.attribute = std::string(attribute);
  });
}

void record_destination_denied(const ast::Pos* position, bool is_image) {
  record("destination-denied", kInline, position, [&](RenderLoss& loss, Renderer) {
    loss.message =
        is_image ? "Blanked a denied image source" : "Blanked a denied destination scheme";
  });
}

void record_list_style_dropped(const ast::Pos* position, std::uint8_t style) {
  static constexpr std::array<std::string_view, 4> kStyles = {"lower-alpha", "upper-alpha",
                                                              "lower-roman", "upper-roman"};
  // `style` is an index into the table, and one of 4 or more is reported as "lower-alpha".
  const std::string_view name = kStyles[style < kStyles.size() ? style : 0];
  record("list-style-dropped", kBlock, position, [&](RenderLoss& loss, Renderer) {
    loss.message =
        fmt::format("Wrote a {} ordered list as decimal while rendering markdown", name);
    loss.list_style = name;
  });
}

void record_list_delimiter_changed(const ast::Pos* position, char32_t from, char32_t to) {
  record("list-delimiter-changed", kBlock, position, [&](RenderLoss& loss, Renderer) {
    loss.message =
        fmt::format("Changed an ordered list delimiter from {} to {} while rendering markdown",
                    delimiter_text(from), delimiter_text(to));
    loss.delimiters = std::pair{from, to};
  });
}

void record_definition_list_flattened(const ast::Pos* position) {
  record("definition-list-flattened", kBlock, position, [](RenderLoss& loss, Renderer) {
    loss.message = "Flattened a nested definition list without carrier markers";
  });
}

void record_editorial_comment_flattened(const ast::Pos* position) {
  record("editorial-comment-flattened", kInline, position, [](RenderLoss& loss, Renderer) {
    loss.message = "Flattened an editorial comment into the surrounding text";
  });
}

namespace {

// The walk of the ruby records: that of the position passes, with the children of citation
// groups passed over.
constexpr walk::WalkFilter kRubyFilter =
    walk::WalkFilter{walk::kSlotWalkFilter}.leave_out<ast::CitationGroup>();

// The borrow ends on return. The walk that follows depends on this, because each recorded ruby
// borrows the slot again.
bool collecting_for_tovel() {
  Borrow borrow;
  const auto& collector = borrow.collector();
  return collector && collector->renderer == Renderer::Tovel;
}

}  // namespace

void record_ruby_in_document(const ast::Document& document) {
  // Other renderers, or a thread without a collector, skip the walk altogether.
  if (!collecting_for_tovel()) return;
  walk::WalkOptions options = walk::kSlotWalkOptions;
  // The options hold only a pointer, so the filter is a namespace-scope constant that outlives the
  // walk.
  options.filter = &kRubyFilter;
  walk::TreeWalk walk(document, walk::FootnoteBodies::Included, options);
  while (const walk::WalkEvent* event = walk.next()) {
    // Reacting to `Enter` alone gives one record for each ruby met; its `Exit` event would
    // otherwise count it twice.
    if (event->step != walk::Step::Enter) continue;
    if (const auto* ruby = event->inline_as<ast::Ruby>()) record_ruby_flattened(ruby->pos.get());
  }
}

}  // namespace tovel::common::render_loss
