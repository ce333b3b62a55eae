#include "parse/inline/quote_state.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/chars.h"
#include "base/panic.h"
#include "base/pattern.h"
#include "base/unicode.h"
#include "model/walk.h"
#include "parse/inline/dash_quotes.h"

namespace tovel::parse::quote_state {

thread_local State STATE;

namespace {

thread_local bool borrowed = false;

// Exclusive use of `STATE` for one operation.
class Borrow {
 public:
  Borrow() {
    if (borrowed) panic("the smart-quote state is already borrowed");
    borrowed = true;
  }
  ~Borrow() { borrowed = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  State& state() const noexcept { return STATE; }
};

const pattern::Pattern& letters() {
  static const pattern::Pattern pattern("^\\p{L}+", true);
  return pattern;
}
const pattern::Pattern& alnum() {
  static const pattern::Pattern pattern("^[\\p{L}\\p{N}]$", true);
  return pattern;
}

constexpr bool is_blank(char32_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == 0xA0;
}

bool in_opening_set(std::optional<char32_t> p) {
  if (!p) return true;
  switch (*p) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '(':
    case '-':
    case '/':
    case ':':
    case '=':
    case '[':
    case '{':
    case 0xA0:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x201C:
      return true;
    default:
      return false;
  }
}

constexpr std::array<std::string_view, 12> kElisions = {
    "n", "em", "til", "tis", "bout", "tisn", "twas", "cause", "twasn", "twere", "twill", "twould"};
constexpr std::size_t kLongestElision = 6;
static_assert(std::ranges::all_of(kElisions, [](std::string_view word) {
  return word.size() <= kLongestElision;
}));

// The identities of a node's direct inline child lists, in walk order.
std::vector<ast::InlineList*> child_lists(ast::InlineNode& node) {
  std::vector<ast::InlineList*> lists;
  walk::direct_inline_lists(node, lists);
  return lists;
}

ast::SmartPunctuation quote_node(std::string_view kind, std::string_view value,
                                 std::string_view glyph) {
  ast::SmartPunctuation node;
  node.kind = std::string(kind);
  node.value = std::string(value);
  node.glyph = std::string(glyph);
  return node;
}

}  // namespace

bool closes_after_dash(std::optional<char32_t> p, std::optional<char32_t> n) {
  if (!p || (*p != '-' && *p != 0x2013 && *p != 0x2014)) return false;
  if (!n || is_blank(*n)) return true;
  switch (*n) {
    case '!':
    case '"':
    case '\'':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
      return true;
    default:
      return false;
  }
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<char>(c));
  std::string encoded;
  unicode::append_utf8(encoded, c);
  // One valid character: neither a limit nor a UTF-8 fault can stop this match.
  const pattern::PrefixMatch found = alnum().match_prefix(encoded);
  if (!found) panic("a one-character class match failed");
  return found->has_value();
}

Frame::Frame() {
  const Borrow borrow;
  State& state = borrow.state();
  if (state.depth == 0) state.pending.reset();
  ++state.depth;
  depth_ = state.depth;
}

Frame::~Frame() {
  const Borrow borrow;
  State& state = borrow.state();
  if (state.depth > 0) --state.depth;
  if (state.depth == 0) state.pending.reset();
}

void Frame::push(ast::InlineList& list, ast::InlineNode node) const {
  {
    const Borrow borrow;
    State& state = borrow.state();
    if (state.pending && state.pending->phase == Phase::HandedUp &&
        state.pending->list_identity != nullptr) {
      const std::vector<ast::InlineList*> lists = child_lists(node);
      bool located = false;
      for (std::size_t ordinal = 0; ordinal < lists.size() && !located; ++ordinal) {
        if (!lists[ordinal]->empty() && lists[ordinal]->data() == state.pending->list_identity) {
          state.pending->path.emplace_back(list.size(), ordinal);
          state.pending->phase = Phase::Recorded;
          state.pending->level = depth_;
          located = true;
        }
      }
      // The node that holds a finished run's list is the next one its parent appends through
      // its frame. When that node does not hold it, the list was dropped, and its storage may
      // be reused by a later list: the identity is forgotten so that no later list is taken
      // for it. The quote stays pending, as one that is never found again.
      if (!located) state.pending->list_identity = nullptr;
    }
  }
  list.push_back(std::move(node));
}

void Frame::finish(ast::InlineList& list) const {
  std::optional<Pending> demoted;
  {
    const Borrow borrow;
    State& state = borrow.state();
    if (!state.pending) return;
    if (depth_ == 1) {
      if (state.pending->demotable) demoted = *state.pending;
    } else if (state.pending->phase == Phase::Recorded && state.pending->level == depth_) {
      state.pending->phase = Phase::HandedUp;
      state.pending->list_identity = list.empty() ? nullptr : list.data();
    }
  }
  if (demoted) demote(list, std::move(demoted->path), demoted->index);
}

Scope Scope::enter() {
  const Borrow borrow;
  Scope scope;
  scope.saved_ = std::exchange(borrow.state(), State{});
  scope.active_ = true;
  return scope;
}

Scope::Scope(Scope&& other) noexcept
    : saved_(std::move(other.saved_)), active_(std::exchange(other.active_, false)) {}

Scope::~Scope() {
  if (!active_) return;
  const Borrow borrow;
  borrow.state() = std::move(saved_);
}

void demote(ast::InlineList& list, std::vector<std::pair<std::size_t, std::size_t>> path,
            std::size_t index) {
  if (path.empty()) {
    if (index >= list.size()) return;
    if (auto* quote = std::get_if<ast::SmartPunctuation>(&list[index])) {
      quote->kind = "right_single_quote";
      quote->glyph = std::string("\xE2\x80\x99");
    }
    return;
  }
  const auto [k, m] = path.back();
  path.pop_back();
  if (k >= list.size()) return;
  const std::vector<ast::InlineList*> lists = child_lists(list[k]);
  if (m < lists.size()) demote(*lists[m], std::move(path), index);
}

ast::SmartPunctuation decide_quote(char quote, std::optional<char32_t> prev, std::string_view text,
                                   std::size_t i, std::size_t index) {
  std::optional<char32_t> next;
  if (i + 1 < text.size()) next = decode_char_at(text, i + 1).cp;
  const bool opening = in_opening_set(prev) && !closes_after_dash(prev, next);

  if (quote == '"') {
    return opening ? quote_node("left_double_quote", "\"", "\xE2\x80\x9C")
                   : quote_node("right_double_quote", "\"", "\xE2\x80\x9D");
  }

  const bool next_alnum = next && is_alnum(*next);
  bool apostrophe = false;
  if (next && *next < 0x80 && is_ascii_digit(static_cast<char>(*next))) {
    apostrophe = true;
  } else if (!opening) {
    apostrophe = next_alnum;
  }

  {
    const Borrow borrow;
    State& state = borrow.state();
    auto record = [&](bool demotable) {
      Pending pending;
      pending.phase = Phase::Recorded;
      pending.level = state.depth;
      pending.index = index;
      pending.demotable = demotable;
      state.pending = std::move(pending);
    };
    if (apostrophe) {
      // Decided by its neighbours: nothing changes.
    } else if (!opening) {
      if (prev && !is_blank(*prev)) state.pending.reset();
    } else if (next_alnum) {
      const std::string_view after = text.substr(i + 1);
      // Only a word of at most kLongestElision bytes can be an elision, so the letters are
      // matched in a window of the next few characters, not the rest of the text: a match
      // checks its whole subject first, and a paragraph of quoted words would cost its length
      // at every quote. A match that fills the window is a longer word.
      std::size_t window = std::min(after.size(), kLongestElision + 1);
      while (window < after.size() && (static_cast<unsigned char>(after[window]) & 0xC0) == 0x80) {
        ++window;
      }
      const pattern::PrefixMatch letters_found = letters().match_prefix(after.substr(0, window));
      // A window of a few characters cut at a character boundary: no match can fail.
      if (!letters_found) panic("a letter match over a short window failed");
      std::size_t word_len = letters_found->value_or(0);
      if (word_len > kLongestElision) word_len = 0;  // no elision; the length is not read then
      std::string word(after.substr(0, word_len));
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      bool elision = false;
      for (std::string_view candidate : kElisions) elision = elision || candidate == word;
      if (elision) {
        // "'em'" is a quoted word, not an elision.
        const std::size_t close = i + 1 + word_len;
        bool closed = close < text.size() && text[close] == '\'';
        if (closed && close + 1 < text.size() && is_alnum(decode_char_at(text, close + 1).cp)) {
          closed = false;
        }
        elision = !closed;
      }
      if (elision) {
        apostrophe = true;
      } else {
        apostrophe = state.pending.has_value();
        if (!apostrophe) {
          const bool at_paragraph_start = state.depth == 1 && i == 0;
          record(!at_paragraph_start && prev != char32_t{0x201C});
        }
      }
    } else if (!state.pending) {
      record(false);
    }
  }
  return opening && !apostrophe ? quote_node("left_single_quote", "'", "\xE2\x80\x98")
                                : quote_node("right_single_quote", "'", "\xE2\x80\x99");
}

}  // namespace tovel::parse::quote_state
