// The line walk that the footnote and link reference definition prepasses share: every line
// is shown to the content-column model, the paragraph memory and the fence and comment
// trackers, and the walk says whether the line belongs to a verse block, a code fence or a
// comment fence (it is then kept as it is) or may hold a definition.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/options.h"
#include "parse/block/definition_regions.h"
#include "parse/block/prepass_columns.h"
#include "parse/block/prepass_comments.h"
#include "parse/prepass/prepass_fence_closers.h"
#include "parse/prepass/prepass_fences.h"
#include "parse/prepass/prepass_paragraph.h"
#include "parse/block/term_scanners.h"

namespace tovel::parse {

class PrepassWalk {
 public:
  // `text` is the text the lines were split from.
  PrepassWalk(std::span<const std::string_view> lines, std::string_view text,
              const Options& options);

  struct Line {
    bool kept = false;  // verse, fence or comment line: no definition here
    StrippedContainerLine stripped;
  };
  // Observes line `i`; lines must be stepped in ascending order (some may be skipped).
  Line step(std::size_t i);

  // The content column at which a definition in `stripped` is looked for.
  std::uint64_t candidate_column(const StrippedContainerLine& stripped) const;

  const ContentColumns& columns() const { return columns_; }
  const TermLineOwnership& ownership() const { return ownership_; }
  const PrepassFenceClosers& fence_closers() const { return closers_; }
  const CommentCloseIndex& close_index() const { return close_index_; }
  ContainerCommentClosers& container_closers();

 private:
  struct OpenFence {
    PrepassFence fence;
    FenceOpening opening;
    bool description = false;
    bool hosted = false;
    std::uint64_t host_column = 0;
    std::optional<PrepassParagraph> paragraph;  // a fence opened inside a quoted paragraph
  };
  struct OpenComment {
    std::uint64_t run = 0;
    std::uint64_t depth = 0;
  };

  bool fence_ends_before(const OpenFence& open, std::string_view line) const;

  std::span<const std::string_view> lines_;
  std::vector<definition_regions::VerseLine> verse_;
  ContentColumns columns_;
  CommentCloseIndex close_index_;
  PrepassFenceClosers closers_;
  TermLineOwnership ownership_;
  std::optional<ContainerCommentClosers> container_closers_;
  std::optional<OpenFence> fence_;
  std::optional<OpenComment> comment_;
  std::string_view previous_trimmed_;
};

}  // namespace tovel::parse
