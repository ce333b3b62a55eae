#include "import/markdown/code_preservation.h"

#include <fmt/format.h>

#include <utility>

#include "base/panic.h"
#include "model/include_walk.h"
#include "model/options.h"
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
  parse::ParsedDocument probe = parse::parse_with_options_mode_and_index(
      heading ? "# x\n" : "x\n", Options{}, parse::ParseMode::kPlain);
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
      parse::parse_with_options_mode_and_index(*written, Options{}, parse::ParseMode::kPlain);
  return probe.document.markdown_code_values() == back.document.markdown_code_values();
}

class Preserve : public include_walk::SubtreeVisitor<Preserve> {
 public:
  Preserve(int level, const CodeLines& incoming) : level_(level), incoming_(incoming) {}

  void blocks(ast::BlockList& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const bool paragraph = paragraph_, heading = heading_;
      const std::size_t depth = inline_depth_, enclosing = enclosing_;
      paragraph_ = std::holds_alternative<ast::Paragraph>(list[i].as_variant());
      heading_ = std::holds_alternative<ast::Heading>(list[i].as_variant());
      inline_depth_ = 0;
      enclosing_ = 0;
      include_walk::visit_block_children(list[i], *this);
      paragraph_ = paragraph;
      heading_ = heading;
      inline_depth_ = depth;
      enclosing_ = enclosing;
    }
  }

  void inlines(ast::InlineList& list) {
    const bool only_inline = inline_depth_ == 0 && list.size() == 1;
    ++inline_depth_;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto* code = std::get_if<ast::Code>(&list[i].as_variant());
      if (code == nullptr) {
        const bool counts = std::holds_alternative<ast::Link>(list[i].as_variant()) ||
                            std::holds_alternative<ast::Span>(list[i].as_variant()) ||
                            std::holds_alternative<ast::InlineExtension>(list[i].as_variant()) ||
                            std::holds_alternative<ast::Footnote>(list[i].as_variant());
        enclosing_ += counts ? 1 : 0;
        include_walk::visit_inline_children(list[i], *this);
        enclosing_ -= counts ? 1 : 0;
        continue;
      }
      const std::optional<std::uint64_t> line =
          next_ < incoming_.size() ? incoming_[next_] : std::nullopt;
      ++next_;
      outgoing_.push_back(line);
      if (code->attrs) continue;
      if (level_ == 0 && !code->value.empty() && !holds_line_end(code->value)) continue;
      if (level_ == 0 && (paragraph_ || heading_) && enclosing_ == 0 &&
          probe_passes(*code, heading_, only_inline, i + 1 == list.size())) {
        continue;
      }
      ast::RawInline raw;
      raw.format = "html";
      raw.content = raw_html_code(code->value);
      raw.pos = std::move(code->pos);
      outgoing_.pop_back();
      losses_.push_back(
          {line, std::string(kPreservedMessage), MarkdownImportLossKind::RawCodeFallback});
      list[i] = ast::InlineNode(std::move(raw));
    }
    --inline_depth_;
  }

  std::vector<MarkdownImportLoss> take_losses() { return std::move(losses_); }
  CodeLines take_lines() { return std::move(outgoing_); }

 private:
  int level_;
  const CodeLines& incoming_;
  std::size_t next_ = 0;
  CodeLines outgoing_;
  std::vector<MarkdownImportLoss> losses_;
  std::size_t inline_depth_ = 0;
  std::size_t enclosing_ = 0;
  bool paragraph_ = false;
  bool heading_ = false;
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
  preserve.blocks(document.children);
  for (auto& [label, body] : document.footnotes) preserve.blocks(body);
  code_lines = preserve.take_lines();
  return preserve.take_losses();
}

}  // namespace tovel::import::markdown
