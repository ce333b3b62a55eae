// Seeded nested documents for the carrier round trip: every carried construct inside every
// container, a few levels deep, the same document for the same seed.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace tovel::import::carriers::seeded {

// Seeded nested documents: every carried construct inside every container, a few levels deep.
class NestedDocuments {
 public:
  explicit NestedDocuments(unsigned seed) : random_(seed) {}

  std::string blocks(int depth) {
    std::string out = block(depth);
    if (pick(2)) out += "\n" + block(depth);
    return out;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // `text` with `first` before its first line and `rest` before every later non-empty one.
  static std::string prefixed(std::string_view text, std::string_view first,
                              std::string_view rest) {
    std::string out;
    for (std::size_t at = 0, n = 0; at < text.size(); ++n) {
      const std::size_t lf = text.find('\n', at);
      const std::string_view line = text.substr(at, lf - at);
      if (n == 0 || !line.empty()) out.append(n == 0 ? first : rest);
      out.append(line);
      out += '\n';
      at = lf + 1;
    }
    return out;
  }

  static std::string quoted(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t lf = text.find('\n', at);
      const std::string_view line = text.substr(at, lf - at);
      out += line.empty() ? ">" : "> " + std::string(line);
      out += '\n';
      at = lf + 1;
    }
    return out;
  }

  // An item's blocks begin with a paragraph: a styled list or another block on a task item's
  // first line has no Markdown spelling.
  std::string item(int depth) { return pick(2) ? "Alpha\n\n" + blocks(depth) : "Alpha\n"; }

  std::string block(int depth) {
    static const char* const paragraphs[] = {"Alpha\n", "beta *em*\n", "[s]{.c} t\n", "x\ny\n"};
    static const char* const styles[][2] = {{"a. ", "b. "}, {"i. ", "ii. "}, {"A) ", "B) "}};
    switch (pick(depth >= 3 ? 4 : 12)) {
      case 0: return paragraphs[pick(4)];
      case 1: return "{.c}\nPara\n";
      case 2: return "```py [lab]\nx\n```\n";
      case 3: return "```\ncode\n```\n^ Cap\n";
      case 4: {
        const std::string fence(6 - depth, ':');
        return fence + " note\n" + blocks(depth + 1) + fence + "\n";
      }
      case 5: return quoted(blocks(depth + 1));
      case 6: {
        std::string out = prefixed(item(depth + 1), "- ", "  ");
        if (pick(2)) out += prefixed(pick(2) ? item(depth + 1) : blocks(depth + 1), "- ", "  ");
        return out;
      }
      case 7: {
        const auto& style = styles[pick(3)];
        std::string out = prefixed(item(depth + 1), style[0], std::string(3, ' '));
        if (pick(2)) {
          const std::size_t width = std::string_view(style[1]).size();
          out += prefixed(item(depth + 1), style[1], std::string(width, ' '));
        }
        return out;
      }
      case 8: return ":: T\n" + prefixed(blocks(depth + 1), ": ", "  ");
      case 9: return prefixed(item(depth + 1), "- [ ] ", "  ");
      case 10: return "{#i" + std::to_string(pick(1000)) + "}\n" + block(depth + 1);
      default: return ":: T\n: D\n:: U\n" + prefixed(blocks(depth + 1), ": ", "  ");
    }
  }

  std::mt19937 random_;
};

}  // namespace tovel::import::carriers::seeded
