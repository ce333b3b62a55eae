#include "import/markdown/code_preservation.h"

#include <fmt/format.h>

#include <utility>

#include "base/panic.h"
#include "model/options.h"
#include "model/walk.h"
#include "model/walk_slots.h"
#include "parse/driver.h"
#include "render/tovel/writer.h"

namespace tovel::import::markdown {
namespace {

constexpr std::string_view kPreservedMessage =
    "Preserved a code payload as raw HTML; targets and profiles that escape or omit raw HTML "
    "change its code structure and content";

bool is_ascii_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool holds_line_end(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Whether the span alone (with a word beside it unless it is its block's only inline) in a
// one-block document of the same kind writes and reads back with the same code text.
bool probe_passes(const ast::Code& code, bool heading, bool only_inline, bool last) {
  parse::ParsedDocument probe = parse::parse_with_steps(heading ? "# x\n" : "x\n", Options{});
  if (probe.document.children.empty()) panic("internal error: entered unreachable code");
  ast::InlineList* inlines = nullptr;
  ast::BlockNode& first = probe.document.children.front();
  if (auto* paragraph = std::get_if<ast::Paragraph>(&first.as_variant())) {
    inlines = &paragraph->children;
  } else if (auto* head = std::get_if<ast::Heading>(&first.as_variant())) {
    inlines = &head->children;
  } else {
    panic("internal error: entered unreachable code");
  }
  inlines->clear();
  inlines->push_back(ast::InlineNode(code));
  if (!only_inline) {
    if (last) {
      inlines->insert(inlines->begin(), ast::InlineNode(ast::Text{"x ", {}}));
    } else {
      inlines->push_back(ast::InlineNode(ast::Text{" x", {}}));
    }
  }
  auto written = render_tovel::render_tovel(probe.document);
  if (!written) return false;
  const parse::ParsedDocument back =
      parse::parse_with_steps(*written, Options{});
  return probe.document.markdown_code_values() == back.document.markdown_code_values();
}

// Walks the body, then each footnote body in label order, in the order the code lines were
// gathered in (a short caption before its caption, a figure's captions before its target, no
// extension container title or citation definition text).
class Preserve {
 public:
  Preserve(int level, const CodeLines& incoming) : level_(level), incoming_(incoming) {}

  void document(ast::Document& document) {
    walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included, walk::kSlotWalkOptions);
    while (const walk::MutableWalkEvent* event = walk.next()) {
      switch (event->step) {
        case walk::Step::Enter:
        case walk::Step::Leaf:
          if (const ast::BlockNode* block = event->block()) {
            // A block extension's fallback reads as the extension itself, which is no
            // paragraph or heading; the walk has always taken it so.
            const bool own = event->tag != walk::ListTag::Fallback;
            if (event->step == walk::Step::Enter) {
              const BlockKind outer = blocks_.empty() ? BlockKind::Other : blocks_.back();
              blocks_.push_back(own ? kind_of(*block) : outer);
            }
          } else if (ast::InlineNode* node = event->inline_node()) {
            const std::size_t index = lists_.back().next++;
            if (event->step == walk::Step::Leaf) {
              code(*event, *node, index);
            } else if (counts_as_enclosing(*node)) {
              ++enclosing_;
            }
          }
          break;
        case walk::Step::Exit:
          if (event->block() != nullptr) {
            blocks_.pop_back();
          } else if (const ast::InlineNode* node = event->inline_node()) {
            if (counts_as_enclosing(*node)) --enclosing_;
          }
          break;
        case walk::Step::EnterList:
          if (event->holds_inlines()) lists_.push_back({event->list_size(), 0});
          break;
        case walk::Step::ExitList:
          if (event->holds_inlines()) lists_.pop_back();
          break;
        case walk::Step::PastCeiling:
          break;
      }
    }
  }

  std::vector<MarkdownImportLoss> take_losses() { return std::move(losses_); }
  CodeLines take_lines() { return std::move(outgoing_); }

 private:
  enum class BlockKind : std::uint8_t { Paragraph, Heading, Other };
  // An inline list being walked: its size and the index of its next node.
  struct OpenList {
    std::size_t size = 0;
    std::size_t next = 0;
  };

  static BlockKind kind_of(const ast::BlockNode& block) {
    if (std::holds_alternative<ast::Paragraph>(block.as_variant())) return BlockKind::Paragraph;
    if (std::holds_alternative<ast::Heading>(block.as_variant())) return BlockKind::Heading;
    return BlockKind::Other;
  }

  static bool counts_as_enclosing(const ast::InlineNode& node) {
    return std::holds_alternative<ast::Link>(node.as_variant()) ||
           std::holds_alternative<ast::Span>(node.as_variant()) ||
           std::holds_alternative<ast::InlineExtension>(node.as_variant()) ||
           std::holds_alternative<ast::Footnote>(node.as_variant());
  }

  // A code span at `index` of its list: kept, or replaced by raw HTML that writes it.
  void code(const walk::MutableWalkEvent& event, ast::InlineNode& node, std::size_t index) {
    auto* code = std::get_if<ast::Code>(&node.as_variant());
    if (code == nullptr) return;
    const std::optional<std::uint64_t> line =
        next_ < incoming_.size() ? incoming_[next_] : std::nullopt;
    ++next_;
    outgoing_.push_back(line);
    if (code->attrs) return;
    if (level_ == 0 && !code->value.empty() && !holds_line_end(code->value)) return;
    const BlockKind block = blocks_.empty() ? BlockKind::Other : blocks_.back();
    const bool only_inline = event.inline_level == 0 && lists_.back().size == 1;
    if (level_ == 0 && block != BlockKind::Other && enclosing_ == 0 &&
        probe_passes(*code, block == BlockKind::Heading, only_inline,
                     index + 1 == lists_.back().size)) {
      return;
    }
    ast::RawInline raw;
    raw.format = "html";
    raw.content = raw_html_code(code->value);
    raw.pos = std::move(code->pos);
    outgoing_.pop_back();
    losses_.push_back(
        {line, std::string(kPreservedMessage), MarkdownImportLossKind::RawCodeFallback});
    node = ast::InlineNode(std::move(raw));
  }

  int level_;
  const CodeLines& incoming_;
  std::size_t next_ = 0;
  CodeLines outgoing_;
  std::vector<MarkdownImportLoss> losses_;
  std::vector<BlockKind> blocks_;  // per open block: what its inline lists count as
  std::vector<OpenList> lists_;
  std::size_t enclosing_ = 0;
};

}  // namespace

std::string raw_html_code(std::string_view text) {
  std::string out = "<code>";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "<!---->&#10;<!---->";
    } else if (is_ascii_punctuation(c) || c == ' ' || c == '\t') {
      out += fmt::format("&#{};", static_cast<int>(c));
      if (c == '@') out += "<!---->";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "</code>";
  return out;
}

std::vector<MarkdownImportLoss> preserve_html_code_for_writing(ast::Document& document, int level,
                                                               CodeLines& code_lines) {
  Preserve preserve(level, code_lines);
  preserve.document(document);
  code_lines = preserve.take_lines();
  return preserve.take_losses();
}

}  // namespace tovel::import::markdown
