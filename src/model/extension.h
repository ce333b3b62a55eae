// The extension contract and the contexts its operations receive.
//
// `TovelExtension` is how an opt-in extension takes part in a call: it may claim inline text
// and block lines while parsing, rewrite the document after parsing and before rendering,
// and write the HTML of the extension nodes it owns. The engine holds extensions only as
// borrowed objects in `Options::extensions` and never knows their concrete types. Matching
// operations receive a `MatcherContext`, render hooks a `RenderContext`; beside them sit the
// helpers the built-in extensions share (labels, carrier title lines, first-line unpadding,
// attribute order).
//
// Invariants:
// - Every operation but `name` has a default that leaves documents and output exactly as
//   without the extension, so an extension overrides only what it needs.
// - Operations are `const`: an extension object is shared by every step of one call, and an
//   extension with per-call state keeps it in `mutable` members (one thread per call).
// - Callers ask the extensions in list order and take the first answer.
// - Contexts live on the caller's thread for one hook call. A context's bracket-pair map is
//   filled at most once and then only read; the render state is borrowed exclusively only
//   inside `RenderContext::mint_admonition_id` (or by a hook through `RenderStateCell`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "base/citations.h"
#include "model/options.h"

namespace tovel {
// The HTML renderer's per-render state; the renderer defines it.
struct RenderState;
}  // namespace tovel

namespace tovel::extension {

using tovel::Options;

// What `before_render` receives beside the document.
struct BeforeRenderContext {
  const Options& options;
  // The HTML render runs in static mode: the options' flag when the target is HTML, false
  // for every other target.
  bool static_mode = false;
  // The target is HTML (also when the linter or the Markdown assessment prepares a
  // document).
  bool html = false;
};

// The citation bracket pairs of a matcher's source, computed on first need.
using BracketPairCell = std::optional<citations::BracketPairs>;

// A fresh run identity for a `MatcherContext` (per thread, counting from 1).
std::uint64_t next_matcher_run() noexcept;

// What `match_inline` and `match_block` receive beside the text and position.
struct MatcherContext {
  const Options& options;
  // The whole text the inline parser is working on; absent for `match_block`.
  std::optional<std::string_view> source;
  // Borrowed from the inline run (or the block parser); shared by all positions of a run.
  BracketPairCell& pair_map;
  // The identity of that run: never given to another run on this thread, so a matcher may
  // remember what it learned about a run's text under it.
  std::uint64_t run = 0;

  // The inlines of `text`, parsed with this context's options as neither a caption nor a
  // nested run. Verse recording is paused for the call, since the text is not a line of the
  // recorded source.
  ast::InlineList parse_inlines(std::string_view text) const;

  // The offset of the "]" closing the bracket whose "[" the caller saw at `offset`, or
  // nothing. On the context's own source a close more than 64 bytes away is answered from
  // the bracket-pair map, built once for the whole text, so matching many brackets in a long
  // text stays linear; the map holds citation brackets only. Any other text is scanned to
  // its end.
  std::optional<std::size_t> citation_close_bracket(std::string_view text,
                                                    std::size_t offset) const;
};

// Exclusive access to the HTML renderer's state for the hooks of one carrier block. The
// renderer builds the cell around its state; since the state's type is the renderer's own,
// the cell also keeps the state's admonition counter, which the renderer's own admonitions
// share, so that ids minted here continue the document's "adm-{}" sequence.
class RenderStateCell {
 public:
  RenderStateCell(RenderState* state, std::uint64_t& admonition_count) noexcept
      : state_(state), admonition_count_(&admonition_count) {}
  RenderStateCell(const RenderStateCell&) = delete;
  RenderStateCell& operator=(const RenderStateCell&) = delete;

  // Holds the state for one scope and releases it on every way out.
  class [[nodiscard]] Borrow {
   public:
    ~Borrow() { cell_.borrowed_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    RenderState* state() const noexcept { return cell_.state_; }
    std::uint64_t& admonition_count() const noexcept { return *cell_.admonition_count_; }

   private:
    friend class RenderStateCell;
    explicit Borrow(RenderStateCell& cell) noexcept : cell_(cell) { cell_.borrowed_ = true; }
    RenderStateCell& cell_;
  };

  // A second borrow while one is held is a defect and stops the engine.
  Borrow borrow();
  bool borrowed() const noexcept { return borrowed_; }

 private:
  RenderState* state_;
  std::uint64_t* admonition_count_;
  bool borrowed_ = false;
};

// What the render hooks receive.
struct RenderContext {
  const Options& options;
  // Indentation level of the block being written (two spaces per level); 0 for inline
  // extension nodes.
  std::uint64_t indent = 0;
  // Present for carrier blocks, absent (null) for inline extension nodes.
  RenderStateCell* state = nullptr;

  // The options' label for `key` (exact match), else the built-in label.
  std::string label(std::string_view key) const;

  // A new "adm-{}" id from the render's admonition counter, made unique in the document
  // while an HTML pass's id registry is active. Only carrier hooks have the state it needs;
  // called without it, the engine stops with "block extension render state".
  std::string mint_admonition_id() const;
};

// A claim of inline text: the node and the byte offset where the claimed text ends.
struct InlineMatch {
  ast::InlineNode node;
  std::size_t end = 0;
};

// A claim of block lines: the block and the number of lines it consumes.
struct BlockMatch {
  ast::BlockNode block;
  std::size_t lines = 0;
};

class TovelExtension {
 public:
  virtual ~TovelExtension() = default;

  // The extension's short name.
  virtual std::string_view name() const = 0;

  // Span class names beyond the renderer's own that the HTML renderer should write as
  // semantic elements.
  virtual std::span<const std::string_view> semantic_span_names() const { return {}; }

  // The fence language this extension renders as a diagram.
  virtual std::optional<std::string_view> diagram_key() const { return std::nullopt; }

  // Offered a byte position of the inline text being parsed. The caller keeps an answer only
  // when its end lies after `pos`, within the text and on a character boundary.
  virtual std::optional<InlineMatch> match_inline(std::string_view text, std::size_t pos,
                                                  const MatcherContext& context) const {
    return std::nullopt;
  }

  // Offered the current line of a block run (`context.source` is absent). The caller
  // discards an answer that consumes no line or reaches past the last line.
  virtual std::optional<BlockMatch> match_block(std::span<const std::string_view> lines,
                                                std::size_t index,
                                                const MatcherContext& context) const {
    return std::nullopt;
  }

  // Runs late in every parse; each extension's result is the next one's input.
  virtual ast::Document after_parse(ast::Document document) const { return document; }

  // Runs once per preparation, before a profile is applied.
  virtual ast::Document before_render(ast::Document document,
                                      const BeforeRenderContext& context) const {
    return document;
  }

  // The HTML of an inline extension node (the context has level 0 and no state).
  virtual std::optional<std::string> render_inline_extension(
      const ast::InlineExtension& node, const RenderContext& context) const {
    return std::nullopt;
  }

  // The HTML of an extension container block; when nobody answers, the renderer writes a
  // plain div with the carrier's classes.
  virtual std::optional<std::string> render_extension_carrier(
      const ast::ExtensionContainer& carrier, const RenderContext& context) const {
    return std::nullopt;
  }

  // Asked of the extension whose carrier HTML is about to be written: true when that HTML
  // starts at column zero, so the renderer writes no indentation before it.
  virtual bool carrier_anchored_at_column_zero(const ast::ExtensionContainer& carrier) const {
    return false;
  }
};

// The built-in English label for `key` (exact match), or the empty text for any other key.
std::string_view label_default(std::string_view key);

// The HTML lines (no line feeds) of a carrier's title and label, each indented by two spaces
// per `level`: the title paragraph (with ` id="..."` when an id is given) when the carrier
// has a title, then the label paragraph when it has a label. The id is ignored without a
// title.
std::vector<std::string> directive_tokens(const ast::ExtensionContainer& carrier,
                                          const RenderContext& context, std::uint64_t level,
                                          std::optional<std::string_view> id);

// `text` without one leading occurrence of `pad`; unchanged when the pad is empty or the text
// does not begin with it. Carriers use it to take the current level's indentation off HTML
// they rendered at that level.
std::string unpad_first_line(std::string text, std::string_view pad);

// Keeps `attrs.order` in step after the caller has stored `key` in `attrs.key_values`: a
// newly stored key goes last, and re-storing an existing key keeps its place.
void record_attr_order(ast::Attrs& attrs, std::string_view key);

}  // namespace tovel::extension
