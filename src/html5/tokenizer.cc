/*
 * Cuts HTML text into tokens on demand, as the state machine of the HTML standard. The caller
 * pulls tokens one at a time; each pull runs the machine until a token is complete, and the
 * position and state kept in the object let the next pull resume there. Text gathers in a buffer
 * apart from the one for tags, comments and doctypes, so a run of text can be handed out while the
 * token that ended it waits. After a start tag whose content is not ordinary markup, the caller
 * has to switch the text state before pulling again. Character references are decoded on the way
 * and go to the text or to the current attribute value.
 */
#include "html5/tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/unicode.h"

namespace tovel::html5 {
namespace {

// One row of the reference table. `name` is the text after `&`, including the semicolon where the
// row has one.
struct NamedRow {
  std::string_view name;
  std::string_view value;
};

// `match_named_reference` narrows ranges by binary search, so the rows must be sorted by the
// unsigned bytes of their names, a name before the longer names it begins.
constexpr NamedRow kNamedReferences[] = {
#include "html5/named_references.inc"
};

// U+FFFD in UTF-8, put in place of NUL bytes in the states that do not pass them on.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }

// The caller must have checked the digit: for other characters the result has no meaning. `F`
// gives 102 - 97 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// The first byte of [p, end) that is `a`, `b` or `c`; end when there is none. Eight bytes at
// a time: a zero byte of (word ^ pattern) marks a match, and the lowest flagged byte is always
// a true one.
const char* find_any(const char* p, const char* end, char a, char b, char c) {
  // The bit counting below takes the lowest byte of the word as the first in memory, which holds
  // on little-endian machines.
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t pa = ones * static_cast<unsigned char>(a);
  const std::uint64_t pb = ones * static_cast<unsigned char>(b);
  const std::uint64_t pc = ones * static_cast<unsigned char>(c);
  // A zero byte becomes 0xFF after the subtraction and keeps its top bit through both masks. The
  // borrow can also flag a byte of 0x01 just above it, which is why the lowest flag is the one to
  // use.
  auto zeros = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (end - p >= 8) {
    std::uint64_t w;
    // `memcpy` because `p` need not be aligned for a 64-bit load. The loop condition ensures that
    // eight bytes are left.
    std::memcpy(&w, p, 8);
    const std::uint64_t m = zeros(w ^ pa) | zeros(w ^ pb) | zeros(w ^ pc);
    // A match in byte 2 has bit 23 as its lowest flag, and 23 >> 3 = 2 is its offset. Merging the
    // three masks keeps this true, since the lowest flag of each mask is a real match.
    if (m != 0) return p + (std::countr_zero(m) >> 3);
    p += 8;
  }
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

// Bytes that end a run of plain name characters: white space, "/", ">", NUL, upper case,
// and for attribute names also "=".
struct NameStops {
  std::array<bool, 256> tag{};
  std::array<bool, 256> attribute{};
  std::array<bool, 256> unquoted{};
  constexpr NameStops() {
    for (char c : {'\t', '\n', '\f', ' ', '/', '>', '\0'})
      tag[static_cast<unsigned char>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) tag[c] = true;
    // Copied once `tag` is complete; `=` is then added to the copy alone, as in a tag name it is
    // an ordinary character.
    attribute = tag;
    attribute['='] = true;
    for (char c : {'\t', '\n', '\f', ' ', '&', '>', '\0'})
      unquoted[static_cast<unsigned char>(c)] = true;
  }
};
constexpr NameStops kStops;

const char* scan_until(const char* p, const char* end, const std::array<bool, 256>& stops) {
  while (p < end && !stops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Windows-1252 meanings of the numeric references 0x80 to 0x9F (0 where none).
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

// Finds the longest name in the table that `text` begins with. With rows `not`, `not;` and
// `notin;`, the text `notit;` records length 3 at `not`, goes on to the `notin;` row at `i`, and
// runs out of rows at the second `t`, so 3 is returned. A length of 0 means no match to the
// caller.
NamedReference match_named_reference(std::string_view text) {
  // The rows sharing the prefix read so far form one range of the sorted table; a row whose
  // name is exactly that prefix sorts first in it.
  std::size_t lo = 0;
  std::size_t hi = std::size(kNamedReferences);
  NamedReference best;
  for (std::size_t i = 0; i < text.size() && lo < hi; ++i) {
    const char c = text[i];
    if (!is_alnum(c) && c != ';') break;
    // A row that ends before position `i` gets -1, below any byte value, which agrees with its
    // place at the front of the range and keeps the range partitioned for the searches.
    auto key_at = [i](const NamedRow& row) {
      return row.name.size() > i ? static_cast<int>(static_cast<unsigned char>(row.name[i])) : -1;
    };
    const int key = static_cast<unsigned char>(c);
    const NamedRow* first = kNamedReferences + lo;
    const NamedRow* last = kNamedReferences + hi;
    // The first search skips rows with a smaller byte at `i`; the second, starting from there,
    // ends the rows with an equal one. If there are none, `lo` equals `hi` and the loop stops with
    // the best match so far.
    first = std::partition_point(first, last, [&](const NamedRow& r) { return key_at(r) < key; });
    last = std::partition_point(first, last, [&](const NamedRow& r) { return key_at(r) == key; });
    lo = static_cast<std::size_t>(first - kNamedReferences);
    hi = static_cast<std::size_t>(last - kNamedReferences);
    // Recorded but not returned at once, as a longer name may still follow; a later hit overwrites
    // it.
    if (lo < hi && kNamedReferences[lo].name.size() == i + 1) {
      best.length = i + 1;
      best.value = kNamedReferences[lo].value;
    }
    if (c == ';') break;
  }
  return best;
}

// The states of the machine in `run`. `switch_to` can select the first five from outside; the
// others are reached from within. The reference states at the end are a detour: they are entered
// with `return_state_` set and lead back to it.
enum class Tokenizer::State : std::uint8_t {
  data,
  rcdata,
  rawtext,
  script_data,
  plaintext,
  tag_open,
  end_tag_open,
  tag_name,
  rcdata_less_than,
  rawtext_less_than,
  script_data_less_than,
  script_data_escape_start,
  script_data_escape_start_dash,
  script_data_escaped,
  script_data_escaped_dash,
  script_data_escaped_dash_dash,
  script_data_escaped_less_than,
  script_data_double_escape_start,
  script_data_double_escaped,
  script_data_double_escaped_dash,
  script_data_double_escaped_dash_dash,
  script_data_double_escaped_less_than,
  script_data_double_escape_end,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  attribute_value_double,
  attribute_value_single,
  attribute_value_unquoted,
  after_attribute_value,
  self_closing_start_tag,
  bogus_comment,
  markup_declaration_open,
  comment_start,
  comment_start_dash,
  comment,
  comment_less_than,
  comment_less_than_bang,
  comment_less_than_bang_dash,
  comment_less_than_bang_dash_dash,
  comment_end_dash,
  comment_end,
  comment_end_bang,
  doctype,
  before_doctype_name,
  doctype_name,
  after_doctype_name,
  after_doctype_public_keyword,
  before_doctype_public_id,
  doctype_public_id_double,
  doctype_public_id_single,
  after_doctype_public_id,
  between_doctype_ids,
  after_doctype_system_keyword,
  before_doctype_system_id,
  doctype_system_id_double,
  doctype_system_id_single,
  after_doctype_system_id,
  bogus_doctype,
  cdata_section,
  cdata_section_bracket,
  cdata_section_end,
  character_reference,
  named_character_reference,
  ambiguous_ampersand,
  numeric_character_reference,
  hexadecimal_reference_start,
  decimal_reference_start,
  hexadecimal_reference,
  decimal_reference,
  numeric_reference_end,
};

// Keeps pointers into `input` and reads through them later, so the text must stay in place for as
// long as tokens are pulled.
Tokenizer::Tokenizer(std::string_view input)
    : begin_(input.data()),
      p_(input.data()),
      end_(input.data() + input.size()),
      state_(State::data),
      return_state_(State::data) {}

// Sets the state in which the next `run` starts, so it has to be called after the start tag was
// received and before the next pull. `end_tag_name` must be in lower-case letters, because
// `text_end_tag` compares it with lowered input.
void Tokenizer::switch_to(TextState state, std::string_view end_tag_name) {
  end_tag_name_ = end_tag_name;
  switch (state) {
    case TextState::data:
      state_ = State::data;
      break;
    case TextState::rcdata:
      state_ = State::rcdata;
      break;
    case TextState::rawtext:
      state_ = State::rawtext;
      break;
    case TextState::script_data:
      state_ = State::script_data;
      break;
    case TextState::plaintext:
      state_ = State::plaintext;
      break;
  }
}

// Returns a reference to the one reused `token_`. Its views are good until the next call, and
// fields that belong to other kinds keep their old values, so look at `kind` first.
const Token& Tokenizer::next() {
  // The text of the last call is cleared now and not when it was returned, since the caller was
  // still reading it. The buffer for the waiting token is left alone.
  if (text_handed_out_) {
    text_handed_out_ = false;
    text_.clear();
    text_buffer_.clear();
  }
  if (!ready_) {
    // Once the input has ended, further calls keep giving `end_of_file`.
    if (ended_) {
      ready_ = true;
      ready_kind_ = TokenKind::end_of_file;
    } else {
      run();
    }
  }
  // For `ab<p>`, `run` stops with `ab` in `text_` and the tag ready. This call returns the text
  // and leaves `ready_` set; the next one clears the text, skips `run` and returns the tag.
  if (!text_.empty()) {
    // The run goes first; the token behind it waits for the next call.
    token_.kind = TokenKind::characters;
    token_.data = text_.view();
    text_handed_out_ = true;
    return token_;
  }
  ready_ = false;
  token_.kind = ready_kind_;
  switch (ready_kind_) {
    case TokenKind::start_tag:
    case TokenKind::end_tag:
      fill_tag();
      break;
    case TokenKind::comment:
      token_.data = comment_.view();
      break;
    case TokenKind::doctype:
      token_.name = doctype_name_.view();
      token_.has_name = has_doctype_name_;
      token_.public_id = public_id_.view();
      token_.system_id = system_id_.view();
      token_.has_public_id = has_public_id_;
      token_.has_system_id = has_system_id_;
      token_.force_quirks = force_quirks_;
      break;
    // Text was returned above, so nothing is left to fill in.
    case TokenKind::characters:
    case TokenKind::end_of_file:
      break;
  }
  return token_;
}

// Turns the finished tag fields into the views of `token_`. Attributes marked as dropped stay in
// `attributes_` but are left out of the list.
void Tokenizer::fill_tag() {
  // An end tag keeps no attributes and no self-closing flag.
  token_.name = tag_name_.view();
  token_.tag = tag_of(token_.name);
  token_.self_closing = tag_kind_ == TokenKind::start_tag && self_closing_;
  token_attributes_.clear();
  if (tag_kind_ == TokenKind::start_tag) {
    for (std::size_t i = 0; i < attribute_count_; ++i) {
      if (attributes_[i].dropped) continue;
      token_attributes_.push_back({attributes_[i].name.view(), attributes_[i].value.view()});
    }
  }
  token_.attributes = token_attributes_;
}

// Called once the closing `>` has been read. Duplicates among up to eight attributes are already
// marked by then; with more, the names from the ninth on have not been compared yet.
void Tokenizer::emit_tag() {
  if (tag_kind_ == TokenKind::start_tag && attribute_count_ > 8) drop_duplicate_attributes();
  ready_ = true;
  ready_kind_ = tag_kind_;
}

void Tokenizer::emit_comment() {
  ready_ = true;
  ready_kind_ = TokenKind::comment;
}

void Tokenizer::emit_doctype() {
  ready_ = true;
  ready_kind_ = TokenKind::doctype;
}

// Leaves `text_` as it is, so text read just before the end is still handed out first. A tag that
// was under construction is lost, as its kind is not the one announced.
void Tokenizer::emit_eof() {
  ended_ = true;
  ready_ = true;
  ready_kind_ = TokenKind::end_of_file;
}

// Begins a new start or end tag. The buffer is shared with comments and doctypes, so the previous
// token must have been handed out by now. Setting the count to zero leaves the entries of
// `attributes_` in place for reuse.
void Tokenizer::start_tag(TokenKind kind) {
  token_buffer_.clear();
  tag_kind_ = kind;
  tag_name_.clear();
  self_closing_ = false;
  attribute_count_ = 0;
}

void Tokenizer::start_comment() {
  token_buffer_.clear();
  comment_.clear();
}

void Tokenizer::start_attribute() {
  // Entries up to `attribute_count_` belong to the current tag, those beyond it are left from
  // earlier tags. The vector grows when no old entry is free, and a reused one has to be reset
  // below, its `dropped` mark included.
  if (attribute_count_ == attributes_.size()) attributes_.emplace_back(&token_buffer_);
  AttributeFields& a = attributes_[attribute_count_++];
  a.name.clear();
  a.value.clear();
  a.dropped = false;
}

void Tokenizer::finish_attribute_name() {
  // The first of two attributes with one name wins; the later one is dropped (its value is
  // still read). The first eight are compared as they come; a tag with more is sorted out
  // once it is complete (`drop_duplicate_attributes`), so that very many attributes cost
  // n log n in cache-friendly passes instead of a comparison per pair.
  constexpr std::size_t kLinear = 8;
  // There must be a current attribute, since with a count of zero this would wrap around.
  const std::size_t last = attribute_count_ - 1;
  if (attribute_count_ > kLinear) return;
  AttributeFields& a = attributes_[last];
  const std::string_view name = a.name.view();
  for (std::size_t i = 0; i < last; ++i)
    if (!attributes_[i].dropped && attributes_[i].name.view() == name) {
      a.dropped = true;
      return;
    }
}

// Sorts pairs of name hash and index, which puts equal names next to each other at the cost of one
// sort.
void Tokenizer::drop_duplicate_attributes() {
  name_keys_.clear();
  for (std::size_t i = 0; i < attribute_count_; ++i)
    if (!attributes_[i].dropped)
      name_keys_.push_back({std::hash<std::string_view>{}(attributes_[i].name.view()),
                            static_cast<std::uint32_t>(i)});
  // Pairs with equal hashes are ordered by index, hence by position in the tag; this is what lets
  // the first of two equal names win.
  std::sort(name_keys_.begin(), name_keys_.end());
  // Within a run of equal hashes (in document order), keep the first of each name. Distinct
  // names share a hash only by accident, so `kept` rarely holds more than one name.
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < name_keys_.size();) {
    std::size_t j = i + 1;
    if (j == name_keys_.size() || name_keys_[j].first != name_keys_[i].first) {
      i = j;  // a hash of its own: nothing to compare (nor to fetch from memory)
      continue;
    }
    j = i;
    kept.clear();
    // For `a`, `b`, `a` at indexes 0, 8 and 9, the two `a` share a hash and form a run: 0 goes
    // into `kept`, 9 is marked as dropped. The names are compared as well, because equal hashes do
    // not prove equal names.
    for (; j < name_keys_.size() && name_keys_[j].first == name_keys_[i].first; ++j) {
      const std::uint32_t index = name_keys_[j].second;
      const std::string_view name = attributes_[index].name.view();
      bool seen = false;
      for (std::uint32_t k : kept)
        if (attributes_[k].name.view() == name) seen = true;
      if (seen)
        attributes_[index].dropped = true;
      else
        kept.push_back(index);
    }
    i = j;
  }
}

// The state to return to tells where the reference stood, and with it where its characters go and
// whether the special rule for attributes applies.
bool Tokenizer::reference_in_attribute() const {
  return return_state_ == State::attribute_value_double ||
         return_state_ == State::attribute_value_single ||
         return_state_ == State::attribute_value_unquoted;
}

// Puts the source bytes [from, to) back as written, for references that turn out not to be one.
void Tokenizer::flush_reference(const char* from, const char* to) {
  if (reference_in_attribute())
    attribute_value().append_input(from, static_cast<std::size_t>(to - from));
  else
    text_.append_input(from, static_cast<std::size_t>(to - from));
}

void Tokenizer::flush_reference_text(std::string_view text) {
  if (reference_in_attribute())
    attribute_value().append(text);
  else
    text_.append(text);
}

// `&#128;` gives 0x80, whose table entry is 0x20AC, the euro sign. `&#x81;` has a zero entry and
// stays U+0081. Zero, surrogates and values past U+10FFFF become U+FFFD, so what is encoded below
// is a valid code point.
void Tokenizer::finish_numeric_reference() {
  char32_t code = reference_code_;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    code = 0xFFFD;
  } else if (code >= 0x80 && code <= 0x9F && kC1Replacements[code - 0x80] != 0) {
    code = kC1Replacements[code - 0x80];
  }
  std::string utf8;
  unicode::append_utf8(utf8, code);
  flush_reference_text(utf8);
  state_ = return_state_;
}

// Absent and empty are kept apart: the `has_` flags start as false and are set when a name or an
// opening quote is seen, even if nothing follows inside the quotes.
void Tokenizer::new_doctype() {
  token_buffer_.clear();
  doctype_name_.clear();
  public_id_.clear();
  system_id_.clear();
  has_doctype_name_ = false;
  has_public_id_ = false;
  has_system_id_ = false;
  force_quirks_ = false;
}

// Expects `p_` just past `</`, so that `name_start - 2` is the `<`. `text_state` is where reading
// goes on if this is no end tag.
void Tokenizer::text_end_tag(State text_state) {
  // After "</" in RCDATA, RAWTEXT or script data: the letters that follow are an end tag
  // only when they name the element the text belongs to and white space, "/" or ">" comes
  // next. Otherwise "</" and the letters are text, and reading goes on in the text state.
  const char* name_start = p_;
  const char* q = p_;
  while (q < end_ && is_alpha(*q)) ++q;
  const std::size_t n = static_cast<std::size_t>(q - name_start);
  // The byte after the letters must exist: at the end of the input `</title` remains text. It also
  // rules out names that merely start alike, as in `</titles>`.
  bool appropriate =
      n > 0 && n == end_tag_name_.size() && q < end_ && (is_space(*q) || *q == '/' || *q == '>');
  for (std::size_t i = 0; appropriate && i < n; ++i)
    if (lower(name_start[i]) != end_tag_name_[i]) appropriate = false;
  if (!appropriate) {
    // In a `title`, `</b>` puts back `</b`, three bytes for n = 1, and leaves the `>` to the text
    // state.
    text_.append_input(name_start - 2, n + 2);
    p_ = q;
    state_ = text_state;
    return;
  }
  start_tag(TokenKind::end_tag);
  tag_name_.append(end_tag_name_);
  // Skips the delimiter as well; the state chosen below stands for having read it.
  p_ = q + 1;
  if (*q == '>') {
    state_ = State::data;
    emit_tag();
  } else if (*q == '/') {
    state_ = State::self_closing_start_tag;
  } else {
    state_ = State::before_attribute_name;
  }
}

// Runs until one of the emit methods sets `ready_`. A state either consumes input or moves to
// another state; one that changes state without moving `p_` hands the same byte to the next state.
// The state set beside an emit is where the next call resumes, so the rest of that case still
// matters after the token is ready.
void Tokenizer::run() {
  using enum State;
  while (!ready_) {
    switch (state_) {
      case data: {
        // `find_any` stops at `&` and `<`, the two bytes that mean something here, and text up to
        // them is appended in one piece.
        const char* q = find_any(p_, end_, '<', '&', '\0');
        // A NUL stays in the run: the tree builder decides.
        while (q < end_ && *q == '\0') q = find_any(q + 1, end_, '<', '&', '\0');
        text_.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_eof();
        } else if (*p_ == '&') {
          // `reference_start_` stays on the `&`, so that the source can be put back if no
          // reference follows.
          reference_start_ = p_++;
          return_state_ = data;
          state_ = character_reference;
        } else {
          ++p_;
          state_ = tag_open;
        }
        break;
      }
      case rcdata:
      case rawtext:
      case script_data:
      case plaintext: {
        // States without references or tags search for NUL in place of `&` or `<`, as repeating a
        // pattern does no harm. In `plaintext` the search therefore stops at NUL alone, and the
        // state is not left before the end of the input.
        const char amp = state_ == rcdata ? '&' : '\0';
        const char lt = state_ == plaintext ? '\0' : '<';
        const char* q = find_any(p_, end_, lt, amp, '\0');
        text_.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_eof();
        } else if (*p_ == '\0') {
          text_.append(kReplacement);
          ++p_;
        } else if (*p_ == '&') {
          reference_start_ = p_++;
          return_state_ = rcdata;
          state_ = character_reference;
        } else {
          ++p_;
          state_ = state_ == rcdata    ? rcdata_less_than
                   : state_ == rawtext ? rawtext_less_than
                                       : script_data_less_than;
        }
        break;
      }
      case tag_open: {
        if (p_ == end_) {
          // The `<` has been consumed but not written; now that no tag can follow, it becomes
          // text. In the last branch the byte after it is read again as data, so `a < b` comes
          // through unchanged.
          text_.append_input(p_ - 1, 1);
          emit_eof();
          break;
        }
        const char c = *p_;
        if (c == '!') {
          ++p_;
          state_ = markup_declaration_open;
        } else if (c == '/') {
          ++p_;
          state_ = end_tag_open;
        } else if (is_alpha(c)) {
          // The letter is not consumed, so `tag_name` reads the whole name from its first byte.
          start_tag(TokenKind::start_tag);
          state_ = tag_name;
        } else if (c == '?') {
          // The `?` is not consumed and becomes part of the comment: `<?xml?>` gives a comment
          // with the text `?xml?`.
          start_comment();
          state_ = bogus_comment;
        } else {
          text_.append_input(p_ - 1, 1);
          state_ = data;
        }
        break;
      }
      case end_tag_open: {
        if (p_ == end_) {
          text_.append_input(p_ - 2, 2);
          emit_eof();
          break;
        }
        const char c = *p_;
        if (is_alpha(c)) {
          start_tag(TokenKind::end_tag);
          // `</>` below yields no token at all, while `</` followed by another character, as in
          // `</3>`, gives a comment with the text `3`.
          state_ = tag_name;
        } else if (c == '>') {
          ++p_;
          state_ = data;
        } else {
          start_comment();
          state_ = bogus_comment;
        }
        break;
      }
      case tag_name: {
        const char* q = scan_until(p_, end_, kStops.tag);
        tag_name_.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          // Input that ends inside a tag gives no tag token; what was read of it is discarded. The
          // attribute states do the same.
          emit_eof();
          break;
        }
        const char c = *p_++;
        if (is_space(c))
          state_ = before_attribute_name;
        else if (c == '/')
          state_ = self_closing_start_tag;
        else if (c == '>') {
          state_ = data;
          emit_tag();
        } else if (c == '\0')
          tag_name_.append(kReplacement);
        else
          tag_name_.push_back(lower(c));
        break;
      }
      case rcdata_less_than:
      case rawtext_less_than: {
        const State text_state = state_ == rcdata_less_than ? rcdata : rawtext;
        if (p_ < end_ && *p_ == '/') {
          ++p_;
          text_end_tag(text_state);
        } else {
          text_.append_input(p_ - 1, 1);
          state_ = text_state;
        }
        break;
      }
      // Script text has nested modes. After `<!--` it is escaped, where `</script>` still ends the
      // element; a `<script` inside that makes it double escaped, where `</script>` merely leads
      // back to escaped. So in `<!--<script></script>-->` the inner end tag is text and the
      // element stays open.
      case script_data_less_than: {
        if (p_ < end_ && *p_ == '/') {
          ++p_;
          text_end_tag(script_data);
        } else if (p_ < end_ && *p_ == '!') {
          text_.append_input(p_ - 1, 2);
          ++p_;
          state_ = script_data_escape_start;
        } else {
          text_.append_input(p_ - 1, 1);
          state_ = script_data;
        }
        break;
      }
      case script_data_escape_start:
      case script_data_escape_start_dash: {
        if (p_ < end_ && *p_ == '-') {
          text_.append_input(p_, 1);
          ++p_;
          // The second dash completes `<!--` and goes straight to the state after two dashes, so
          // `<!-->` leaves the escaped mode at once.
          state_ = state_ == script_data_escape_start ? script_data_escape_start_dash
                                                      : script_data_escaped_dash_dash;
        } else {
          state_ = script_data;
        }
        break;
      }
      case script_data_escaped:
      case script_data_escaped_dash:
      case script_data_escaped_dash_dash: {
        // The two dash states look at a single byte, since what follows a dash decides at once; a
        // bulk scan is for the plain state.
        if (state_ == script_data_escaped) {
          const char* q = find_any(p_, end_, '-', '<', '\0');
          text_.append_input(p_, static_cast<std::size_t>(q - p_));
          p_ = q;
        }
        if (p_ == end_) {
          emit_eof();
          break;
        }
        const char c = *p_++;
        if (c == '-') {
          text_.append_input(p_ - 1, 1);
          if (state_ == script_data_escaped)
            state_ = script_data_escaped_dash;
          else
            state_ = script_data_escaped_dash_dash;
        } else if (c == '<') {
          // The `<` is not written yet, because it may begin the end tag that closes the script;
          // the next state writes it if not.
          state_ = script_data_escaped_less_than;
        } else if (c == '>' && state_ == script_data_escaped_dash_dash) {
          text_.append_input(p_ - 1, 1);
          state_ = script_data;
        } else if (c == '\0') {
          text_.append(kReplacement);
          state_ = script_data_escaped;
        } else {
          text_.append_input(p_ - 1, 1);
          state_ = script_data_escaped;
        }
        break;
      }
      case script_data_escaped_less_than: {
        if (p_ < end_ && *p_ == '/') {
          ++p_;
          text_end_tag(script_data_escaped);
        } else if (p_ < end_ && is_alpha(*p_)) {
          // The buffer collects the name after `<` to see whether it is `script`. The letter
          // itself is not consumed and is read again by the next state.
          temporary_.clear();
          text_.append_input(p_ - 1, 1);
          state_ = script_data_double_escape_start;
        } else {
          text_.append_input(p_ - 1, 1);
          state_ = script_data_escaped;
        }
        break;
      }
      case script_data_double_escape_start:
      case script_data_double_escape_end: {
        // The two states differ in where they lead: after `<script` into the double escaped mode,
        // after `</script` out of it. `inside` is taken when the name is exactly `script`,
        // `outside` otherwise.
        const bool starting = state_ == script_data_double_escape_start;
        const State inside = starting ? script_data_double_escaped : script_data_escaped;
        const State outside = starting ? script_data_escaped : script_data_double_escaped;
        if (p_ == end_) {
          state_ = outside;
          break;
        }
        const char c = *p_;
        if (is_space(c) || c == '/' || c == '>') {
          // The characters are written as text in either case; the name merely steers the state.
          text_.append_input(p_, 1);
          ++p_;
          state_ = temporary_ == "script" ? inside : outside;
        } else if (is_alpha(c)) {
          // Only "script" matters; a longer name cannot match, so stop growing the buffer.
          if (temporary_.size() <= 6) temporary_.push_back(lower(c));
          text_.append_input(p_, 1);
          ++p_;
        } else {
          // The byte is left for `outside` to read, since it may be a dash, `<` or NUL that has a
          // meaning there.
          state_ = outside;
        }
        break;
      }
      case script_data_double_escaped:
      case script_data_double_escaped_dash:
      case script_data_double_escaped_dash_dash: {
        if (state_ == script_data_double_escaped) {
          const char* q = find_any(p_, end_, '-', '<', '\0');
          text_.append_input(p_, static_cast<std::size_t>(q - p_));
          p_ = q;
        }
        if (p_ == end_) {
          emit_eof();
          break;
        }
        const char c = *p_++;
        if (c == '-') {
          text_.append_input(p_ - 1, 1);
          if (state_ == script_data_double_escaped)
            state_ = script_data_double_escaped_dash;
          else
            state_ = script_data_double_escaped_dash_dash;
        } else if (c == '<') {
          // Written at once, unlike in the escaped states: in this mode no `<` can start a tag.
          text_.append_input(p_ - 1, 1);
          state_ = script_data_double_escaped_less_than;
        } else if (c == '>' && state_ == script_data_double_escaped_dash_dash) {
          text_.append_input(p_ - 1, 1);
          state_ = script_data;
        } else if (c == '\0') {
          text_.append(kReplacement);
          state_ = script_data_double_escaped;
        } else {
          text_.append_input(p_ - 1, 1);
          state_ = script_data_double_escaped;
        }
        break;
      }
      case script_data_double_escaped_less_than: {
        if (p_ < end_ && *p_ == '/') {
          text_.append_input(p_, 1);
          ++p_;
          temporary_.clear();
          state_ = script_data_double_escape_end;
        } else {
          state_ = script_data_double_escaped;
        }
        break;
      }
      // End of input, `/` and `>` are passed on unread to `after_attribute_name`, which handles
      // them the same way whether or not an attribute came before.
      case before_attribute_name: {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_ || *p_ == '/' || *p_ == '>') {
          state_ = after_attribute_name;
        } else if (*p_ == '=') {
          // An `=` in first place belongs to the name: `<a =b>` has one attribute named `=b`
          // without a value. Left to `attribute_name`, it would end an empty name.
          start_attribute();
          attributes_[attribute_count_ - 1].name.append_input(p_, 1);
          ++p_;
          state_ = attribute_name;
        } else {
          start_attribute();
          state_ = attribute_name;
        }
        break;
      }
      case attribute_name: {
        Field& name = attributes_[attribute_count_ - 1].name;
        const char* q = scan_until(p_, end_, kStops.attribute);
        name.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          // The name has to be finished on each way out of this state, as that is where it is
          // compared with earlier names.
          finish_attribute_name();
          state_ = after_attribute_name;
          break;
        }
        const char c = *p_;
        if (is_space(c) || c == '/' || c == '>') {
          finish_attribute_name();
          state_ = after_attribute_name;
        } else if (c == '=') {
          ++p_;
          finish_attribute_name();
          state_ = before_attribute_value;
        } else if (c == '\0') {
          ++p_;
          name.append(kReplacement);
        } else {
          ++p_;
          name.push_back(lower(c));
        }
        break;
      }
      case after_attribute_name: {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_) {
          emit_eof();
          break;
        }
        const char c = *p_;
        if (c == '/') {
          ++p_;
          state_ = self_closing_start_tag;
        } else if (c == '=') {
          ++p_;
          state_ = before_attribute_value;
        } else if (c == '>') {
          ++p_;
          state_ = data;
          emit_tag();
        } else {
          // Something other than `=` after the name means that the last attribute has no value and
          // a new one starts, as in `<input checked disabled>`.
          start_attribute();
          state_ = attribute_name;
        }
        break;
      }
      case before_attribute_value: {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ < end_ && *p_ == '"') {
          ++p_;
          state_ = attribute_value_double;
        } else if (p_ < end_ && *p_ == '\'') {
          ++p_;
          state_ = attribute_value_single;
        } else if (p_ < end_ && *p_ == '>') {
          // `<a href=>` ends the tag here and leaves the value empty.
          ++p_;
          state_ = data;
          emit_tag();
        } else {
          // The byte is not consumed; at the end of the input the unquoted state finds nothing
          // left and ends the file.
          state_ = attribute_value_unquoted;
        }
        break;
      }
      case attribute_value_double:
      case attribute_value_single: {
        // A quote of the other kind is not searched for and so is part of the value, as are `<`
        // and `>`.
        const char quote = state_ == attribute_value_double ? '"' : '\'';
        Field& value = attribute_value();
        const char* q = find_any(p_, end_, quote, '&', '\0');
        value.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_eof();
          break;
        }
        const char c = *p_;
        if (c == quote) {
          ++p_;
          state_ = after_attribute_value;
        } else if (c == '&') {
          reference_start_ = p_++;
          // Remembers which quote is open, so that the value goes on under the same rule after the
          // reference.
          return_state_ = state_;
          state_ = character_reference;
        } else {
          ++p_;
          value.append(kReplacement);
        }
        break;
      }
      case attribute_value_unquoted: {
        Field& value = attribute_value();
        // `/` does not stop the scan: `<a href=x/>` has the value `x/` and is not self-closing.
        const char* q = scan_until(p_, end_, kStops.unquoted);
        value.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_eof();
          break;
        }
        const char c = *p_++;
        if (is_space(c)) {
          state_ = before_attribute_name;
        } else if (c == '&') {
          // `p_` has already moved past the `&`, hence the step back.
          reference_start_ = p_ - 1;
          return_state_ = attribute_value_unquoted;
          state_ = character_reference;
        } else if (c == '>') {
          state_ = data;
          emit_tag();
        } else {
          value.append(kReplacement);
        }
        break;
      }
      case after_attribute_value: {
        if (p_ == end_) {
          emit_eof();
          break;
        }
        const char c = *p_;
        if (is_space(c)) {
          ++p_;
          state_ = before_attribute_name;
        } else if (c == '/') {
          ++p_;
          state_ = self_closing_start_tag;
        } else if (c == '>') {
          ++p_;
          state_ = data;
          emit_tag();
        } else {
          // No space between attributes is needed: in `a="1"b="2"` the `b` is read again as the
          // start of a name.
          state_ = before_attribute_name;
        }
        break;
      }
      case self_closing_start_tag: {
        if (p_ == end_) {
          emit_eof();
        } else if (*p_ == '>') {
          ++p_;
          self_closing_ = true;
          state_ = data;
          emit_tag();
        } else {
          // A slash not directly followed by `>` has no effect, and the tag goes on as if it were
          // white space.
          state_ = before_attribute_name;
        }
        break;
      }
      case bogus_comment: {
        const char* q = find_any(p_, end_, '>', '\0', '\0');
        comment_.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_comment();
          state_ = data;  // the end of file follows on the next call
        } else if (*p_ == '>') {
          ++p_;
          state_ = data;
          emit_comment();
        } else {
          ++p_;
          comment_.append(kReplacement);
        }
        break;
      }
      case markup_declaration_open: {
        // `left` guards the look-ahead below. `starts_ci` lowers the input but not `word`, which
        // therefore has to be in lower case.
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        auto starts_ci = [&](std::string_view word) {
          if (left < word.size()) return false;
          for (std::size_t i = 0; i < word.size(); ++i)
            if (lower(p_[i]) != word[i]) return false;
          return true;
        };
        if (left >= 2 && p_[0] == '-' && p_[1] == '-') {
          p_ += 2;
          start_comment();
          state_ = comment_start;
        } else if (starts_ci("doctype")) {
          p_ += 7;
          state_ = doctype;
        } else if (left >= 7 && std::string_view(p_, 7) == "[CDATA[") {
          if (cdata_allowed_) {
            p_ += 7;
            state_ = cdata_section;
          } else {
            start_comment();
            comment_.append_input(p_, 7);
            p_ += 7;
            state_ = bogus_comment;
          }
        } else {
          start_comment();
          state_ = bogus_comment;
        }
        break;
      }
      // This state and the next exist for `<!-->` and `<!--->`, which both end at once as empty
      // comments. In other comments they pass the byte on.
      case comment_start: {
        if (p_ < end_ && *p_ == '-') {
          ++p_;
          state_ = comment_start_dash;
        } else if (p_ < end_ && *p_ == '>') {
          ++p_;
          state_ = data;
          emit_comment();
        } else {
          state_ = comment;
        }
        break;
      }
      case comment_start_dash: {
        if (p_ == end_) {
          emit_comment();
          state_ = data;
        } else if (*p_ == '-') {
          ++p_;
          state_ = comment_end;
        } else if (*p_ == '>') {
          ++p_;
          state_ = data;
          emit_comment();
        } else {
          comment_.append_input(p_ - 1, 1);
          state_ = comment;
        }
        break;
      }
      case comment: {
        const char* q = find_any(p_, end_, '<', '-', '\0');
        comment_.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_comment();
          state_ = data;
          break;
        }
        const char c = *p_++;
        if (c == '<') {
          // The `<` is part of the comment in any case; the states after it merely watch for a
          // nested `<!--`.
          comment_.append_input(p_ - 1, 1);
          state_ = comment_less_than;
        } else if (c == '-') {
          state_ = comment_end_dash;
        } else {
          comment_.append(kReplacement);
        }
        break;
      }
      case comment_less_than: {
        if (p_ < end_ && *p_ == '!') {
          comment_.append_input(p_, 1);
          ++p_;
          state_ = comment_less_than_bang;
        } else if (p_ < end_ && *p_ == '<') {
          // Stays in this state, since the new `<` may itself begin `<!--`.
          comment_.append_input(p_, 1);
          ++p_;
        } else {
          state_ = comment;
        }
        break;
      }
      case comment_less_than_bang: {
        if (p_ < end_ && *p_ == '-') {
          // This dash is not written: it may belong to the end of the comment, and
          // `comment_end_dash` or `comment_end` restores it from the input if not.
          ++p_;
          state_ = comment_less_than_bang_dash;
        } else {
          state_ = comment;
        }
        break;
      }
      case comment_less_than_bang_dash: {
        if (p_ < end_ && *p_ == '-') {
          ++p_;
          state_ = comment_less_than_bang_dash_dash;
        } else {
          state_ = comment_end_dash;
        }
        break;
      }
      case comment_less_than_bang_dash_dash:
        // A nested "<!--" is only an error; the comment goes on to its end.
        state_ = comment_end;
        break;
      case comment_end_dash: {
        // The dash that led here is just before the current character.
        if (p_ == end_) {
          // At the end of the input, dashes not yet written are dropped: `<!--a-` gives the text
          // `a`.
          emit_comment();
          state_ = data;
        } else if (*p_ == '-') {
          ++p_;
          state_ = comment_end;
        } else {
          comment_.append_input(p_ - 1, 1);
          state_ = comment;
        }
        break;
      }
      case comment_end: {
        // The two dashes that led here are just before the current character.
        if (p_ == end_) {
          emit_comment();
          state_ = data;
        } else if (*p_ == '>') {
          ++p_;
          state_ = data;
          emit_comment();
        } else if (*p_ == '!') {
          ++p_;
          state_ = comment_end_bang;
        } else if (*p_ == '-') {
          // Of three dashes the first is text and the last two may still end the comment:
          // `<!--a--->` gives `a-`.
          comment_.append_input(p_ - 2, 1);
          ++p_;
        } else {
          comment_.append_input(p_ - 2, 2);
          state_ = comment;
        }
        break;
      }
      case comment_end_bang: {
        // "--!" is just before the current character.
        if (p_ == end_) {
          emit_comment();
          state_ = data;
        } else if (*p_ == '-') {
          // `--!` turned out to be text, but the dash after it may begin a new end, so it is held
          // back.
          comment_.append_input(p_ - 3, 3);
          ++p_;
          state_ = comment_end_dash;
        } else if (*p_ == '>') {
          ++p_;
          state_ = data;
          emit_comment();
        } else {
          comment_.append_input(p_ - 3, 3);
          state_ = comment;
        }
        break;
      }
      case doctype: {
        // Done before the check for the end of the input, because a doctype is emitted there too
        // and must not show fields of an earlier one.
        new_doctype();
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
        } else {
          // The space is optional: `<!DOCTYPEhtml>` reads its name as well.
          if (is_space(*p_)) ++p_;
          state_ = before_doctype_name;
        }
        break;
      }
      case before_doctype_name: {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
          break;
        }
        const char c = *p_++;
        has_doctype_name_ = true;
        if (c == '>') {
          // The flag was set just above for the usual case; `<!DOCTYPE>` has no name, so it is
          // taken back.
          has_doctype_name_ = false;
          force_quirks_ = true;
          state_ = data;
          emit_doctype();
        } else {
          if (c == '\0')
            doctype_name_.append(kReplacement);
          else if (is_upper(c))
            doctype_name_.push_back(lower(c));
          else
            doctype_name_.append_input(p_ - 1, 1);
          state_ = doctype_name;
        }
        break;
      }
      case doctype_name: {
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
          break;
        }
        const char c = *p_++;
        // Reads one byte per pass through the loop.
        if (is_space(c))
          state_ = after_doctype_name;
        else if (c == '>') {
          state_ = data;
          emit_doctype();
        } else if (c == '\0')
          doctype_name_.append(kReplacement);
        else if (is_upper(c))
          doctype_name_.push_back(lower(c));
        else
          doctype_name_.append_input(p_ - 1, 1);
        break;
      }
      case after_doctype_name: {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
          break;
        }
        if (*p_ == '>') {
          ++p_;
          state_ = data;
          emit_doctype();
          break;
        }
        auto keyword = [&](std::string_view word) {
          if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
          for (std::size_t i = 0; i < word.size(); ++i)
            if (lower(p_[i]) != word[i]) return false;
          return true;
        };
        // Six is the length of both keywords. They match without regard to case and need no space
        // after them; the next state copes with a quote that follows directly.
        if (keyword("public")) {
          p_ += 6;
          state_ = after_doctype_public_keyword;
        } else if (keyword("system")) {
          p_ += 6;
          state_ = after_doctype_system_keyword;
        } else {
          force_quirks_ = true;
          state_ = bogus_doctype;
        }
        break;
      }
      case after_doctype_public_keyword:
      case after_doctype_system_keyword:
      case before_doctype_public_id:
      case before_doctype_system_id: {
        // Four states share this code. Those after a keyword take one space and move on to the
        // matching `before` state, which skips the rest; a quote right after the keyword, as in
        // `PUBLIC"x"`, is accepted from either.
        const bool is_public =
            state_ == after_doctype_public_keyword || state_ == before_doctype_public_id;
        const bool after_keyword =
            state_ == after_doctype_public_keyword || state_ == after_doctype_system_keyword;
        if (after_keyword && p_ < end_ && is_space(*p_)) {
          ++p_;
          state_ = is_public ? before_doctype_public_id : before_doctype_system_id;
          break;
        }
        while (!after_keyword && p_ < end_ && is_space(*p_)) ++p_;
        // A doctype cut off before its `>` is still emitted, unlike a tag, but with quirks forced.
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
          break;
        }
        const char c = *p_;
        if (c == '"' || c == '\'') {
          ++p_;
          if (is_public) {
            has_public_id_ = true;
            public_id_.clear();
            state_ = c == '"' ? doctype_public_id_double : doctype_public_id_single;
          } else {
            has_system_id_ = true;
            system_id_.clear();
            state_ = c == '"' ? doctype_system_id_double : doctype_system_id_single;
          }
        } else if (c == '>') {
          ++p_;
          force_quirks_ = true;
          state_ = data;
          emit_doctype();
        } else {
          force_quirks_ = true;
          state_ = bogus_doctype;
        }
        break;
      }
      case doctype_public_id_double:
      case doctype_public_id_single:
      case doctype_system_id_double:
      case doctype_system_id_single: {
        const bool is_public =
            state_ == doctype_public_id_double || state_ == doctype_public_id_single;
        const char quote =
            state_ == doctype_public_id_double || state_ == doctype_system_id_double ? '"' : '\'';
        Field& id = is_public ? public_id_ : system_id_;
        const char* q = find_any(p_, end_, quote, '>', '\0');
        id.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
          break;
        }
        const char c = *p_++;
        if (c == quote) {
          state_ = is_public ? after_doctype_public_id : after_doctype_system_id;
        } else if (c == '>') {
          force_quirks_ = true;
          state_ = data;
          emit_doctype();
        } else {
          id.append(kReplacement);
        }
        break;
      }
      case after_doctype_public_id:
      case between_doctype_ids: {
        // One space leads to `between_doctype_ids`, which skips further ones. A doctype that ends
        // after the public identifier is complete, so `>` does not force quirks.
        if (state_ == after_doctype_public_id && p_ < end_ && is_space(*p_)) {
          ++p_;
          state_ = between_doctype_ids;
          break;
        }
        while (state_ == between_doctype_ids && p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
          break;
        }
        const char c = *p_;
        if (c == '>') {
          ++p_;
          state_ = data;
          emit_doctype();
        } else if (c == '"' || c == '\'') {
          ++p_;
          has_system_id_ = true;
          system_id_.clear();
          state_ = c == '"' ? doctype_system_id_double : doctype_system_id_single;
        } else {
          force_quirks_ = true;
          state_ = bogus_doctype;
        }
        break;
      }
      case after_doctype_system_id: {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_) {
          force_quirks_ = true;
          emit_doctype();
          state_ = data;
        } else if (*p_ == '>') {
          ++p_;
          state_ = data;
          emit_doctype();
        } else {
          // Not a quirks trigger: only an error.
          state_ = bogus_doctype;
        }
        break;
      }
      case bogus_doctype: {
        // Skips the rest unread up to `>`. `force_quirks_` keeps the value set on the way here,
        // and neither the end of the input nor `>` changes it.
        const char* q = find_any(p_, end_, '>', '>', '>');
        p_ = q;
        if (p_ == end_) {
          emit_doctype();
          state_ = data;
        } else {
          ++p_;
          state_ = data;
          emit_doctype();
        }
        break;
      }
      case cdata_section: {
        // With the one pattern given three times this is a plain search for `]`. NUL bytes stay in
        // the text, as in the data state.
        const char* q = find_any(p_, end_, ']', ']', ']');
        text_.append_input(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (p_ == end_) {
          emit_eof();
        } else {
          ++p_;
          state_ = cdata_section_bracket;
        }
        break;
      }
      case cdata_section_bracket: {
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          state_ = cdata_section_end;
        } else {
          // A single bracket is text after all. The byte after it is not consumed and is read
          // again as content of the section.
          text_.append_input(p_ - 1, 1);
          state_ = cdata_section;
        }
        break;
      }
      case cdata_section_end: {
        if (p_ < end_ && *p_ == ']') {
          // Of "]]]" the first bracket is text; the last two may still end the section.
          text_.append_input(p_ - 2, 1);
          ++p_;
        } else if (p_ < end_ && *p_ == '>') {
          ++p_;
          state_ = data;
        } else {
          text_.append_input(p_ - 2, 2);
          state_ = cdata_section;
        }
        break;
      }
      case character_reference: {
        if (p_ < end_ && is_alnum(*p_)) {
          state_ = named_character_reference;
        } else if (p_ < end_ && *p_ == '#') {
          ++p_;
          state_ = numeric_character_reference;
        } else {
          // Writes the `&` alone; the byte after it is left to the state that found the reference.
          flush_reference(reference_start_, p_);
          state_ = return_state_;
        }
        break;
      }
      case named_character_reference: {
        const NamedReference found =
            match_named_reference(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (found.length == 0) {
          // Writes the `&`; `p_` is still on the first character of the name, which the next state
          // writes.
          flush_reference(reference_start_, p_);
          state_ = ambiguous_ampersand;
          break;
        }
        const char* after = p_ + found.length;
        const bool semicolon = after[-1] == ';';
        // In text `&notit;` gives the sign for `not` followed by `it;`. In an attribute value the
        // `i` after the match keeps `&not` as written, so that the parameters of a URL such as
        // `?a=1&not=2` survive.
        if (!semicolon && reference_in_attribute() && after < end_ &&
            (*after == '=' || is_alnum(*after))) {
          // Historical: in an attribute value "&amp=" and "&ampx" stay as written.
          flush_reference(reference_start_, after);
        } else {
          flush_reference_text(found.value);
        }
        p_ = after;
        state_ = return_state_;
        break;
      }
      case ambiguous_ampersand: {
        // The run is written in one piece and not looked up again. A semicolon after it is left to
        // the return state as an ordinary character.
        const char* q = p_;
        while (q < end_ && is_alnum(*q)) ++q;
        flush_reference(p_, q);
        p_ = q;
        state_ = return_state_;
        break;
      }
      case numeric_character_reference: {
        // Reset here because the value is built up digit by digit and would otherwise continue
        // from the previous reference.
        reference_code_ = 0;
        if (p_ < end_ && (*p_ == 'x' || *p_ == 'X')) {
          ++p_;
          state_ = hexadecimal_reference_start;
        } else {
          state_ = decimal_reference_start;
        }
        break;
      }
      case hexadecimal_reference_start:
      case decimal_reference_start: {
        const bool hex = state_ == hexadecimal_reference_start;
        // The digit is checked but not consumed, so the loop in the next state has at least one to
        // read.
        if (p_ < end_ && (hex ? is_hex(*p_) : is_digit(*p_))) {
          state_ = hex ? hexadecimal_reference : decimal_reference;
        } else {
          // "&#" or "&#x" without digits stays as written.
          flush_reference(reference_start_, p_);
          state_ = return_state_;
        }
        break;
      }
      case hexadecimal_reference:
      case decimal_reference: {
        const bool hex = state_ == hexadecimal_reference;
        while (p_ < end_ && (hex ? is_hex(*p_) : is_digit(*p_))) {
          // Past U+10FFFF the value only has to stay too large.
          if (reference_code_ <= 0x10FFFF)
            reference_code_ =
                reference_code_ * (hex ? 16 : 10) + static_cast<std::uint32_t>(hex_value(*p_));
          ++p_;
        }
        // The semicolon is optional; without it the next byte is read by the return state.
        if (p_ < end_ && *p_ == ';') ++p_;
        state_ = numeric_reference_end;
        break;
      }
      case numeric_reference_end:
        finish_numeric_reference();
        break;
    }
  }
}

}  // namespace tovel::html5
