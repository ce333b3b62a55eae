#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "import/html/document_passes.h"
#include "import/html/verbatim_lines.h"
#include "model/walk.h"

namespace tovel::html_import {

namespace {

bool respell_destination(std::string& destination) {
  if (destination.find('`') == std::string::npos) return false;
  std::string out;
  out.reserve(destination.size() + 8);
  for (char c : destination) {
    if (c == '`') {
      out += "%60";
    } else {
      out += c;
    }
  }
  destination = std::move(out);
  return true;
}

bool holds_backtick_comment(const ast::InlineNode& node) {
  const auto* comment = std::get_if<ast::Comment>(&node);
  return comment != nullptr && comment->content.find('`') != std::string::npos;
}

bool is_mark(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Emphasis>(node) ||
         std::holds_alternative<ast::CriticInsert>(node) ||
         std::holds_alternative<ast::CriticDelete>(node);
}

}  // namespace

BacktickRespelling respell_backticks(ast::Document& document) {
  BacktickRespelling done;
  // Marks emptied by the comments taken out of them: an empty mark has no spelling, so each
  // goes too, from its own list, when that list is done.
  std::unordered_set<const ast::InlineNode*> emptied;
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    if (event->step == walk::Step::Leaf) {
      if (auto* image = event->inline_as<ast::Image>()) {
        done.destinations += respell_destination(image->src);
      } else if (auto* block_image = event->block_as<ast::Image>()) {
        done.destinations += respell_destination(block_image->src);
      } else if (auto* definition = event->block_as<ast::LinkReferenceDefinition>()) {
        done.destinations += respell_destination(definition->href);
      }
      continue;
    }
    if (event->step == walk::Step::Exit) {
      if (auto* link = event->inline_as<ast::Link>()) {
        done.destinations += respell_destination(link->href);
      }
      continue;
    }
    if (event->step != walk::Step::ExitList) continue;
    ast::InlineList* list = event->inline_vector();
    if (list == nullptr) continue;
    const std::size_t before = list->size();
    const auto dropped = [&](const ast::InlineNode& node) {
      return holds_backtick_comment(node) || (is_mark(node) && emptied.contains(&node));
    };
    std::size_t comments = 0;
    for (const ast::InlineNode& node : *list) comments += holds_backtick_comment(node);
    list->erase(std::remove_if(list->begin(), list->end(), dropped), list->end());
    done.comments += comments;
    if (list->size() != before && list->empty()) {
      if (const ast::InlineNode* owner = event->inline_node(); owner && is_mark(*owner)) {
        emptied.insert(owner);
      }
    }
  }
  return done;
}

namespace {

bool is_bracket(const ast::InlineNode& node) {
  return std::holds_alternative<ast::Span>(node) || std::holds_alternative<ast::Link>(node);
}

// The verbatim text of a code span, formula or raw piece; null for any other node.
std::string* verbatim_text(ast::InlineNode& node) {
  if (auto* code = std::get_if<ast::Code>(&node)) return &code->value;
  if (auto* math = std::get_if<ast::Math>(&node)) return &math->content;
  if (auto* raw = std::get_if<ast::RawInline>(&node)) return &raw->content;
  return nullptr;
}

// What an open bracket holds, for the decision at its end: its verbatim texts and soft breaks,
// and whether a verbatim text holds a "]".
struct OpenBracket {
  std::vector<ast::InlineNode*> lines;
  bool closes_inside = false;
};

}  // namespace

std::size_t join_bracketed_verbatim_lines(ast::Document& document) {
  std::size_t joined = 0;
  std::vector<OpenBracket> open;
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    ast::InlineNode* node = event->inline_node();
    if (node == nullptr) continue;
    if (event->step == walk::Step::Enter && is_bracket(*node)) {
      open.emplace_back();
    } else if (event->step == walk::Step::Exit && is_bracket(*node) && !open.empty()) {
      OpenBracket done = std::move(open.back());
      open.pop_back();
      if (done.closes_inside) {
        // A soft break opens a line as a verbatim line break does.
        for (ast::InlineNode* line : done.lines) {
          if (std::holds_alternative<ast::SoftBreak>(*line)) {
            *line = ast::Text{" ", {}};
            ++joined;
          } else if (std::string* text = verbatim_text(*line)) {
            joined += join_line_breaks(*text);
          }
        }
      } else if (!open.empty()) {
        open.back().lines.insert(open.back().lines.end(), done.lines.begin(), done.lines.end());
      }
    } else if (event->step == walk::Step::Leaf && !open.empty()) {
      if (std::holds_alternative<ast::SoftBreak>(*node)) {
        open.back().lines.push_back(node);
      } else if (const std::string* text = verbatim_text(*node)) {
        open.back().lines.push_back(node);
        if (text->find(']') != std::string::npos) open.back().closes_inside = true;
      }
    }
  }
  return joined;
}

namespace {

// The pieces of a verbatim text cut right after every "]" a colon follows; one piece (the text)
// when it has none.
std::vector<std::string> pieces_after_label_closers(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find("]:"); at != std::string_view::npos;
       at = text.find("]:", at + 1)) {
    pieces.emplace_back(text.substr(start, at + 1 - start));
    start = at + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// The node as one node per piece of its verbatim text, each a copy of it with its piece; the
// count of nodes added.
std::size_t split_verbatim_node(ast::InlineNode& node, std::string& text,
                                std::vector<ast::InlineNode>& out) {
  std::vector<std::string> pieces = pieces_after_label_closers(text);
  if (pieces.size() == 1) {
    out.push_back(std::move(node));
    return 0;
  }
  for (std::string& piece : pieces) {
    ast::InlineNode copy = node;
    *verbatim_text(copy) = std::move(piece);
    out.push_back(std::move(copy));
  }
  return pieces.size() - 1;
}

}  // namespace

std::size_t split_bracketed_verbatim(ast::Document& document) {
  std::size_t added = 0;
  std::size_t open_brackets = 0;
  walk::MutableTreeWalk walk(document, walk::FootnoteBodies::Included);
  while (const walk::MutableWalkEvent* event = walk.next()) {
    // A list event carries the node that holds the list: only Enter and Exit open and close.
    const bool enters = event->step == walk::Step::Enter;
    if ((enters || event->step == walk::Step::Exit) && event->inline_node() != nullptr &&
        is_bracket(*event->inline_node())) {
      if (enters) {
        ++open_brackets;
      } else if (open_brackets != 0) {
        --open_brackets;
      }
      continue;
    }
    if (event->step != walk::Step::ExitList || open_brackets == 0) continue;
    ast::InlineList* list = event->inline_vector();
    if (list == nullptr) continue;
    const bool cut = std::any_of(list->begin(), list->end(), [](ast::InlineNode& node) {
      const std::string* text = verbatim_text(node);
      return text != nullptr && text->find("]:") != std::string::npos;
    });
    if (!cut) continue;
    std::vector<ast::InlineNode> rebuilt;
    rebuilt.reserve(list->size() + 2);
    for (ast::InlineNode& node : *list) {
      if (std::string* text = verbatim_text(node)) {
        added += split_verbatim_node(node, *text, rebuilt);
      } else {
        rebuilt.push_back(std::move(node));
      }
    }
    *list = ast::InlineList(std::move(rebuilt));
  }
  return added;
}

}  // namespace tovel::html_import
