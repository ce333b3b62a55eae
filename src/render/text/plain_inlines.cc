#include "render/text/plain_inlines.h"

#include <fmt/format.h>

#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "passes/coalesce.h"
#include "passes/inline_nesting.h"
#include "common/cell_flatten.h"
#include "common/render_depth.h"
#include "common/render_loss.h"
#include "common/text_helpers.h"

namespace tovel::render_plain {
namespace {

using common::strip_high_controls;

// Keeps the render-loss collector as it was: the detached text is no render, so what its
// writing would record is dropped again.
class LossRecordsKept {
 public:
  LossRecordsKept() : checkpoint_(common::render_loss::checkpoint()) {}
  ~LossRecordsKept() { std::move(checkpoint_).restore(); }
  LossRecordsKept(const LossRecordsKept&) = delete;
  LossRecordsKept& operator=(const LossRecordsKept&) = delete;

 private:
  common::render_loss::LossCheckpoint checkpoint_;
};

}  // namespace

std::string flatten_cell_blocks(std::span<const ast::BlockNode> blocks,
                                PlainInlineContext& context) {
  const ast::InlineList flat = common::flatten_cell_block_inlines_with(blocks, common::HardBreaks::Flatten);
  return render_inlines_stateful(flat, 0, context);
}

DetachedCellText::DetachedCellText(const ast::Document& document, Typography typography,
                                   HeadingIdSettings heading_ids)
    : index_(passes::crossref_index_for_document(document, heading_ids)),
      budget_(common::abbr_budget::amount_for(document)) {
  for (const auto& [label, body] : document.footnotes) defined_footnotes_.insert(label);
  context_.typography = typography;
  context_.crossref_index = &index_;
  context_.defined_footnotes = &defined_footnotes_;
}

std::string DetachedCellText::flatten_cell_blocks(std::span<const ast::BlockNode> blocks) {
  std::string text;
  {
    // Past the ceiling the deeper content is left out; no caller of a detached text turns
    // that into an error, so the slot is kept as the caller had it.
    common::render_depth::ReachedScope reached;
    LossRecordsKept losses;
    text = render_plain::flatten_cell_blocks(blocks, context_);
  }
  // U+0000 stands for a non-breaking space only inside the plain-text writer.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\u00A0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tovel::render_plain
