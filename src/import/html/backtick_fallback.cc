#include <algorithm>
#include <string>
#include <unordered_set>
#include <variant>

#include "import/html/document_passes.h"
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

}  // namespace tovel::html_import
