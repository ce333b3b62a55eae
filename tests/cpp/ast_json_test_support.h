// Builders and checks shared by the AST JSON writer tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ast.h"
#include "ast_json/encoder.h"

namespace tovel::ast_json::testing {

// All six numbers share one type, so swapped arguments compile without a word: lines come first,
// then columns, then offsets. `file` is set only when given; otherwise the position keeps the
// default of a fresh `ast::Pos`.
inline ast::Pos pos(uint64_t start_line, uint64_t end_line, uint64_t start_column,
                    uint64_t end_column, uint64_t start_offset, uint64_t end_offset,
                    std::optional<std::string> file = std::nullopt) {
  ast::Pos p;
  p.start_line = start_line;
  p.end_line = end_line;
  p.start_column = start_column;
  p.end_column = end_column;
  p.start_offset = start_offset;
  p.end_offset = end_offset;
  if (file) p.file.emplace(*file);
  return p;
}

// A one-line position from offset `start` to `end` (columns one more).
inline ast::Pos span(uint64_t start, uint64_t end, std::optional<std::string> file = std::nullopt) {
  return pos(1, 1, start + 1, end + 1, start, end, std::move(file));
}

// The JSON of `span(start, end)` without a file.
inline std::string span_json(uint64_t start, uint64_t end) {
  // Must stay in step with `span`, including the "+ 1" on columns, since the text is meant to be
  // compared as it stands: key order and the lack of spaces matter. span_json(0, 5) gives columns
  // 1 and 6 with offsets 0 and 5.
  return "{\"startLine\":1,\"endLine\":1,\"startColumn\":" + std::to_string(start + 1) +
         ",\"endColumn\":" + std::to_string(end + 1) + ",\"startOffset\":" +
         std::to_string(start) + ",\"endOffset\":" + std::to_string(end) + "}";
}

inline ast::InlineNode text(std::string value) {
  ast::Text node;
  node.value = std::move(value);
  return node;
}

// Each string becomes a text node of its own, and neighbours are not merged: {"a", "b"} gives two
// nodes. The pointers must not be null, as each one is turned into a std::string.
inline ast::InlineList inlines(std::initializer_list<const char*> values) {
  ast::InlineList list;
  for (const char* value : values) list.push_back(text(value));
  return list;
}

// Returns the concrete record, so a caller can still set other fields before it becomes a block
// node; `paragraph` does that conversion at once. An empty string still yields one text child.
inline ast::Paragraph paragraph_record(std::string value) {
  ast::Paragraph p;
  p.children.push_back(text(std::move(value)));
  return p;
}
inline ast::BlockNode paragraph(std::string value) { return paragraph_record(std::move(value)); }

// An id needs two entries here: its value in `id` and its slot in `order`, which records where it
// stands among the attributes.
inline ast::Attrs id_attrs(std::string id) {
  ast::Attrs attrs;
  attrs.id = std::move(id);
  attrs.order.push_back(ast::AttrSlot::id());
  return attrs;
}

// The object of one node, written by its own encoder run at depth 0.
inline std::string json_of(const ast::BlockNode& block) {
  std::string out;
  run_encode_tasks(out, block);
  return out;
}
inline std::string json_of(const ast::InlineNode& node) {
  std::string out;
  run_encode_tasks(out, node);
  return out;
}

// True when `text` is exactly one well-formed JSON value. Checks the grammar with an explicit
// stack, so it takes deep output too; string contents are checked for raw control characters
// and escape forms only.
inline bool is_json(std::string_view text) {
  // The OrClose states hold only straight after an opening bracket, which is how "[]" and "{}"
  // pass. After a comma the strict Key or Value is expected, so "[1,]" fails.
  enum class Expect { Value, KeyOrClose, Key, Colon, CommaOrClose, ValueOrClose };
  // Holds the brackets not yet closed, innermost last. The last one decides which closer fits and
  // whether a comma leads to a key or a value.
  std::vector<char> open;  // '{' or '['
  Expect expect = Expect::Value;
  size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r'))
      ++i;
  };
  // Starts with `i` on the opening quote and, on success, leaves it one past the closing quote.
  // After a failure `i` has no use, because the callers return false at once.
  auto read_string = [&]() -> bool {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size(); ++i) {
      // Where char is signed, bytes of 0x80 and up would be negative and fail the control
      // character test below, so non-ASCII text would be rejected without this cast.
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= text.size()) return false;
        const char e = text[i];
        if (e == 'u') {
          // Here `i` is on the "u" and the four hex digits sit at i + 1 to i + 4, so i + 4 has to
          // be a valid index.
          if (i + 4 >= text.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!isxdigit(static_cast<unsigned char>(text[i + k]))) return false;
          // Stops on the last hex digit; the loop's own increment then steps past it.
          i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  };
  // Reads the longest scalar that fits and leaves the rest to the main loop: for "truex" it takes
  // "true", and the "x" is then rejected as neither a comma, a closer nor the end of the text.
  auto read_scalar = [&]() -> bool {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text.substr(i, word.size()) == word) {
        i += word.size();
        return true;
      }
    }
    const size_t start = i;
    if (i < text.size() && text[i] == '-') ++i;
    if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return false;
    // A leading zero ends the integer part, so "01" stops after "0" and the stray "1" makes the
    // main loop fail.
    if (text[i] == '0') {
      ++i;
    } else {
      while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return false;
      while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return false;
      while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    return i > start;
  };
  // Looks at `open`, so after a closer it must run once the bracket is popped. With nothing left
  // open the state it sets is not used, since `done` ends the loop.
  auto after_value = [&] { expect = open.empty() ? Expect::Value : Expect::CommaOrClose; };
  bool done = false;
  while (true) {
    skip_space();
    // Checked after skipping space, so white space may follow the value but anything else, as in
    // "{} 1", makes the answer false.
    if (done) return i == text.size();
    if (i >= text.size()) return false;
    const char c = text[i];
    switch (expect) {
      case Expect::Value:
      case Expect::ValueOrClose:
        // This state follows "[" directly, so the bracket popped is sure to be "[" and needs no
        // check.
        if (expect == Expect::ValueOrClose && c == ']') {
          ++i;
          open.pop_back();
          after_value();
          done = open.empty();
          break;
        }
        if (c == '{' || c == '[') {
          open.push_back(c);
          ++i;
          expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
          break;
        }
        // The first character picks the reader. A closer or comma where a value is due lands in
        // `read_scalar`, which refuses it.
        if (c == '"' ? !read_string() : !read_scalar()) return false;
        after_value();
        done = open.empty();
        break;
      case Expect::KeyOrClose:
      case Expect::Key:
        if (expect == Expect::KeyOrClose && c == '}') {
          ++i;
          open.pop_back();
          after_value();
          done = open.empty();
          break;
        }
        if (!read_string()) return false;
        expect = Expect::Colon;
        break;
      case Expect::Colon:
        if (c != ':') return false;
        ++i;
        expect = Expect::Value;
        break;
      case Expect::CommaOrClose:
        if (c == ',') {
          ++i;
          expect = open.back() == '{' ? Expect::Key : Expect::Value;
        } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          ++i;
          open.pop_back();
          after_value();
          done = open.empty();
        } else {
          return false;
        }
        break;
    }
  }
}

// The deepest bracket nesting of a JSON text (strings skipped).
inline size_t bracket_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escape covers exactly one character, so after two backslashes a quote does end the
      // string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace tovel::ast_json::testing
