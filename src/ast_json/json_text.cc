/*
 * Holds a JSON value tree, parses text into it and writes it back in compact form. The parser
 * reads one value at a time and keeps unfinished containers on its own stack; a finished value
 * goes to the container on top, and a container that closes becomes a finished value in turn.
 * Teardown and writing use explicit stacks as well, so deep nesting takes heap memory rather than
 * call stack. When an object closes, its members are sorted by key and duplicates dropped, and
 * lookup by binary search relies on that. The first fault ends the parse with a message, line and
 * column.
 */
#include "ast_json/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "ast_json/values.h"
#include "base/unicode.h"

namespace tovel::ast_json {

// The value is a tagged union in which `kind` tells which member is alive. Strings and vectors
// must be constructed in place before they can be assigned to.
JsonValue::JsonValue(Kind k) noexcept : kind(k) {
  switch (k) {
    case Kind::String:
      new (&text) std::string();
      break;
    case Kind::Array:
      new (&items) std::vector<JsonValue>();
      break;
    case Kind::Object:
      new (&members) std::vector<JsonMember>();
      break;
    case Kind::Bool:
      boolean = false;
      break;
    default:
      unsigned_value = 0;
      break;
  }
}

// Moves the live member and leaves the kind of `other` unchanged. Its string or vector is still
// alive there, so `other` must still be destroyed; a moved-from vector is empty, which lets
// `reset` drop such values without descending.
JsonValue::JsonValue(JsonValue&& other) noexcept : kind(other.kind) {
  switch (kind) {
    case Kind::String:
      new (&text) std::string(std::move(other.text));
      break;
    case Kind::Array:
      new (&items) std::vector<JsonValue>(std::move(other.items));
      break;
    case Kind::Object:
      new (&members) std::vector<JsonMember>(std::move(other.members));
      break;
    default:
      unsigned_value = other.unsigned_value;  // the widest scalar carries every scalar kind
      break;
  }
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value: take it out before this value is taken apart.
    JsonValue taken(std::move(other));
    // This ends the live member and sets the kind to Null, so constructing a new value in the same
    // storage leaks nothing.
    reset();
    new (this) JsonValue(std::move(taken));
  }
  return *this;
}

JsonValue::~JsonValue() { reset(); }

// Ends the live member and leaves a Null, so a destructor running afterwards has nothing more to
// release. For `[[[1]]]`, the middle array goes to `pending`, is popped and gives up `[1]`, which
// is popped in turn and merely clears its number.
void JsonValue::reset() noexcept {
  switch (kind) {
    case Kind::String:
      text.~basic_string();
      break;
    case Kind::Array:
    case Kind::Object: {
      // Children are taken apart on a local stack so that a deep value never recurses here:
      // every value popped from it has had its own children moved out before it is destroyed.
      std::vector<JsonValue> pending;
      auto take_children = [&pending](JsonValue& value) {
        if (value.kind == Kind::Array) {
          for (JsonValue& item : value.items)
            if (item.kind == Kind::Array || item.kind == Kind::Object)
              pending.push_back(std::move(item));
          // What is destroyed here are scalars, strings and moved-from containers, none of which
          // nest any further.
          value.items.clear();
        } else if (value.kind == Kind::Object) {
          for (JsonMember& member : value.members)
            if (member.second.kind == Kind::Array || member.second.kind == Kind::Object)
              pending.push_back(std::move(member.second));
          value.members.clear();
        }
      };
      take_children(*this);
      while (!pending.empty()) {
        JsonValue value = std::move(pending.back());
        pending.pop_back();
        take_children(value);
      }
      if (kind == Kind::Array)
        items.~vector();
      else
        members.~vector();
      break;
    }
    default:
      break;
  }
  kind = Kind::Null;
  unsigned_value = 0;
}

// Expects members sorted by key without duplicates, as `sort_members` leaves them; on unsorted
// members the search could miss a key. The result points into this value and holds only while its
// members are unchanged. A missing key and a value that is no object both give null.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  if (kind != Kind::Object) return nullptr;
  const auto found = std::lower_bound(
      members.begin(), members.end(), key,
      [](const JsonMember& member, std::string_view k) { return member.first < k; });
  if (found == members.end() || found->first != key) return nullptr;
  return &found->second;
}

// Integers beyond 2^53 in size may be rounded. Kinds that are not numbers give 0, which only
// `kind` tells apart from a real zero.
double JsonValue::as_double() const noexcept {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(unsigned_value);
    case Kind::Negative:
      return static_cast<double>(negative_value);
    case Kind::Float:
      return float_value;
    default:
      return 0;
  }
}

// Sorts by key, then compacts in place. For b=1, a=2, b=3 the sort gives a=2, b=1, b=3; a stays at
// index 0, b=1 is skipped because its successor has the same key, b=3 moves to index 1 and the
// size becomes 2. The sort must be stable, or the last of a run might not be the one given last.
void sort_members(std::vector<JsonMember>& members) {
  if (members.size() < 2) return;
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.first < b.first; });
  // Of a run of equal keys only the last (the one given last) stays.
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    // The test avoids moving a member onto itself, which could empty its key. `kept` never passes
    // `i`, so no unread member is overwritten.
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

// Narrower than the C library's `isspace`, which also accepts vertical tab and form feed.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at `p`, or 0 when the bytes there are not one.
size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  // `p` must lie before `end`. Leads C0 and C1 could only start overlong forms and leads from F5
  // up exceed U+10FFFF, so the ranges below leave them out.
  const unsigned char lead = *p;
  size_t length;
  char32_t minimum;
  char32_t c;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Catches what the lead byte alone does not show: E0 80 80 decodes to 0, below the minimum of
  // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<JsonValue, JsonParseError> run();

 private:
  // A container being filled, with the key of the member whose value is being read.
  struct Frame {
    JsonValue value;
    // Moved into the object when its value is complete, then set again from the next key; it stays
    // empty for arrays.
    std::string key;
  };

  std::unexpected<JsonParseError> fail(const char* description, size_t offset) const {
    JsonParseError error;
    error.description = description;
    const std::string_view before = text_.substr(0, offset);
    error.line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t line_start = before.rfind('\n');
    error.column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return std::unexpected(std::move(error));
  }

  bool at_end() const noexcept { return pos_ >= text_.size(); }
  // There is no bounds check here, so `at_end` must be known to be false.
  char peek() const noexcept { return text_[pos_]; }
  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }

  // Reads a string whose opening quote is at `pos_`.
  std::expected<std::string, JsonParseError> read_string();
  std::expected<JsonValue, JsonParseError> read_number();
  std::expected<JsonValue, JsonParseError> read_ident();
  // After a key: white space and ":".
  std::expected<void, JsonParseError> read_colon();

  // A view, not a copy: the text must outlive the parser.
  std::string_view text_;
  size_t pos_ = 0;
};

// Leaves `pos_` just after the closing quote. Each turn of the loop copies one plain run and then
// handles what stopped it: the end of the text, the closing quote, a raw control character or an
// escape.
std::expected<std::string, JsonParseError> Parser::read_string() {
  ++pos_;  // the opening quote
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = bytes + text_.size();
  while (true) {
    // Copy the run up to the next quote, backslash or control byte in one piece.
    size_t run = pos_;
    while (run < text_.size()) {
      const unsigned char c = bytes[run];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++run;
        continue;
      }
      const size_t length = utf8_sequence_length(bytes + run, end);
      // Reported at the first byte of the bad sequence; `pos_` still marks the start of the run.
      if (length == 0) return fail("invalid unicode code point", run);
      run += length;
    }
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (at_end()) return fail(kEofString, pos_);
    const unsigned char c = bytes[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20)
      return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    // A backslash escape.
    ++pos_;
    if (at_end()) return fail(kEofString, pos_);
    const char e = peek();
    ++pos_;
    switch (e) {
      case '"':
        out.push_back('"');
        continue;
      case '\\':
        out.push_back('\\');
        continue;
      case '/':
        out.push_back('/');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'u':
        break;
      default:
        return fail("invalid escape", pos_ - 1);
    }
    // Four hex digits, then for a leading surrogate a second escape with the trailing one.
    auto read_hex = [&]() -> std::expected<char32_t, JsonParseError> {
      char32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail(kEofString, pos_);
        const int digit = hex_value(peek());
        if (digit < 0) return fail("invalid escape", pos_);
        value = (value << 4) | static_cast<char32_t>(digit);
        ++pos_;
      }
      return value;
    };
    auto first = read_hex();
    if (!first) return std::unexpected(std::move(first.error()));
    char32_t code = *first;
    // A trailing surrogate means nothing without a leading one before it. `pos_` is past the
    // fourth digit, so the error lands on that digit.
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("invalid unicode code point", pos_ - 1);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at_end()) return fail(kEofString, pos_);
      if (peek() != '\\') return fail("lone leading surrogate in hex escape", pos_);
      ++pos_;
      if (at_end()) return fail(kEofString, pos_);
      if (peek() != 'u') return fail("unexpected end of hex escape", pos_);
      ++pos_;
      auto second = read_hex();
      if (!second) return std::unexpected(std::move(second.error()));
      if (*second < 0xDC00 || *second > 0xDFFF)
        return fail("lone leading surrogate in hex escape", pos_ - 1);
      // Each half carries ten bits: for D83D and DE00, 0x3D shifted by ten is 0xF400, plus 0x200
      // and 0x10000 gives U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    unicode::append_utf8(out, code);
  }
}

// Checks the JSON grammar by hand before converting, because `from_chars` alone would take forms
// that JSON forbids, such as `01`. `pos_` must be at a minus or a digit. Integers that fit keep an
// exact 64-bit kind; a fraction, an exponent or a larger integer gives a Float.
std::expected<JsonValue, JsonParseError> Parser::read_number() {
  const size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) {
    ++pos_;
    if (at_end()) return fail(kEofValue, pos_);
    if (!is_digit(peek())) return fail("invalid number", pos_);
  }
  // Integer part: "0" alone or digits without a leading zero.
  const size_t int_start = pos_;
  if (peek() == '0') {
    ++pos_;
    if (!at_end() && is_digit(peek())) return fail("invalid number", pos_);
  } else {
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  const size_t int_end = pos_;
  bool integral = true;
  size_t fraction_start = pos_;
  size_t fraction_end = pos_;
  int64_t exponent = 0;
  if (!at_end() && peek() == '.') {
    integral = false;
    ++pos_;
    if (at_end()) return fail(kEofValue, pos_);
    if (!is_digit(peek())) return fail("invalid number", pos_);
    fraction_start = pos_;
    while (!at_end() && is_digit(peek())) ++pos_;
    fraction_end = pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    ++pos_;
    bool exponent_negative = false;
    if (!at_end() && (peek() == '+' || peek() == '-')) {
      exponent_negative = peek() == '-';
      ++pos_;
    }
    if (at_end()) return fail(kEofValue, pos_);
    if (!is_digit(peek())) return fail("invalid number", pos_);
    while (!at_end() && is_digit(peek())) {
      // Saturate: any exponent this large already decides overflow or underflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
      ++pos_;
    }
    if (exponent_negative) exponent = -exponent;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // An integer that does not fit falls through to the double conversion: 18446744073709551616, one
  // above the largest unsigned value, becomes a Float.
  if (integral) {
    if (!negative) {
      uint64_t value = 0;
      const auto result = std::from_chars(first, last, value);
      if (result.ec == std::errc() && result.ptr == last) {
        JsonValue out(JsonValue::Kind::Unsigned);
        out.unsigned_value = value;
        return out;
      }
    } else {
      int64_t value = 0;
      const auto result = std::from_chars(first, last, value);
      if (result.ec == std::errc() && result.ptr == last) {
        JsonValue out(JsonValue::Kind::Negative);
        out.negative_value = value;
        return out;
      }
    }
  }
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: find the decimal magnitude of the number to tell
    // which. Leading zeros of the integer part cannot occur (only "0" itself).
    int64_t magnitude;
    // The sign of the magnitude tells overflow from underflow: 1e400 gives 1 + 400 = 401 and
    // fails, 1e-400 gives 1 - 400 = -399 and becomes zero, and 0.001e-400 gives -400 - 2 = -402.
    const size_t int_digits = int_end - int_start;
    if (!(int_digits == 1 && text_[int_start] == '0')) {
      magnitude = static_cast<int64_t>(int_digits) + exponent;
    } else {
      size_t zeros = 0;
      while (fraction_start + zeros < fraction_end && text_[fraction_start + zeros] == '0') ++zeros;
      magnitude = exponent - static_cast<int64_t>(zeros);
    }
    if (magnitude > 0) return fail("number out of range", pos_ - 1);
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != last) {
    return fail("invalid number", start);
  }
  if (!std::isfinite(value)) return fail("number out of range", pos_ - 1);
  JsonValue out(JsonValue::Kind::Float);
  out.float_value = value;
  return out;
}

// Must be called with `t`, `f` or `n` at `pos_`, so `default` stands for `n`. What follows the
// word is left to the caller: `truex` passes here and fails on the `x` afterwards.
std::expected<JsonValue, JsonParseError> Parser::read_ident() {
  std::string_view word;
  JsonValue out;
  switch (peek()) {
    case 't':
      word = "true";
      out = JsonValue(JsonValue::Kind::Bool);
      out.boolean = true;
      break;
    case 'f':
      word = "false";
      out = JsonValue(JsonValue::Kind::Bool);
      break;
    default:
      word = "null";
      break;
  }
  for (const char expected : word) {
    if (at_end()) return fail(kEofValue, pos_);
    if (peek() != expected) return fail("expected ident", pos_);
    ++pos_;
  }
  return out;
}

std::expected<void, JsonParseError> Parser::read_colon() {
  skip_space();
  if (at_end()) return fail(kEofObject, pos_);
  if (peek() != ':') return fail("expected `:`", pos_);
  ++pos_;
  return {};
}

// For `{"a":[1,2]}`, the brace pushes an object frame holding key `a`, and the bracket pushes an
// array frame. The numbers 1 and 2 are appended to the array; `]` then pops it and makes it the
// finished value, which the object stores under `a`. The closing brace pops the object, and with
// the stack empty it is returned.
std::expected<JsonValue, JsonParseError> Parser::run() {
  std::vector<Frame> stack;
  while (true) {
    // Read one value; containers are opened here and their values read on later turns.
    JsonValue value;
    skip_space();
    if (at_end()) return fail(kEofValue, pos_);
    const char c = peek();
    if (c == '[') {
      ++pos_;
      skip_space();
      if (at_end()) return fail(kEofList, pos_);
      // An empty container is finished at once, so a frame is pushed only when a first element or
      // member must follow.
      if (peek() == ']') {
        ++pos_;
        value = JsonValue(JsonValue::Kind::Array);
      } else {
        stack.push_back({JsonValue(JsonValue::Kind::Array), {}});
        continue;
      }
    } else if (c == '{') {
      ++pos_;
      skip_space();
      if (at_end()) return fail(kEofObject, pos_);
      if (peek() == '}') {
        ++pos_;
        value = JsonValue(JsonValue::Kind::Object);
      } else {
        if (peek() != '"') return fail("key must be a string", pos_);
        auto key = read_string();
        if (!key) return std::unexpected(std::move(key.error()));
        if (auto colon = read_colon(); !colon) return std::unexpected(std::move(colon.error()));
        stack.push_back({JsonValue(JsonValue::Kind::Object), std::move(*key)});
        continue;
      }
    } else if (c == '"') {
      auto text = read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      value = JsonValue(JsonValue::Kind::String);
      value.text = std::move(*text);
    } else if (c == '-' || is_digit(c)) {
      auto number = read_number();
      if (!number) return std::unexpected(std::move(number.error()));
      value = std::move(*number);
    } else if (c == 't' || c == 'f' || c == 'n') {
      auto ident = read_ident();
      if (!ident) return std::unexpected(std::move(ident.error()));
      value = std::move(*ident);
    } else {
      return fail("expected value", pos_);
    }

    // Hand the finished value to its container; a container that closes becomes the next
    // finished value, and so on up the stack.
    while (true) {
      if (stack.empty()) {
        skip_space();
        if (!at_end()) return fail("trailing characters", pos_);
        return value;
      }
      Frame& top = stack.back();
      if (top.value.kind == JsonValue::Kind::Array) {
        top.value.items.push_back(std::move(value));
        skip_space();
        if (at_end()) return fail(kEofList, pos_);
        if (peek() == ',') {
          ++pos_;
          skip_space();
          if (at_end()) return fail(kEofValue, pos_);
          // Caught here for its own message; the next turn would report `expected value` instead.
          if (peek() == ']') return fail("trailing comma", pos_);
          break;  // read the next element
        }
        if (peek() != ']') return fail("expected `,` or `]`", pos_);
        ++pos_;
        top.value.items.shrink_to_fit();
      } else {
        top.value.members.emplace_back(std::move(top.key), std::move(value));
        skip_space();
        if (at_end()) return fail(kEofObject, pos_);
        if (peek() == ',') {
          ++pos_;
          skip_space();
          if (at_end()) return fail(kEofObject, pos_);
          if (peek() == '}') return fail("trailing comma", pos_);
          if (peek() != '"') return fail("key must be a string", pos_);
          auto key = read_string();
          if (!key) return std::unexpected(std::move(key.error()));
          if (auto colon = read_colon(); !colon) return std::unexpected(std::move(colon.error()));
          top.key = std::move(*key);
          break;  // read the member's value
        }
        if (peek() != '}') return fail("expected `,` or `}`", pos_);
        ++pos_;
        sort_members(top.value.members);
        top.value.members.shrink_to_fit();
      }
      // The container must be taken out before `pop_back` destroys its frame. The loop then hands
      // it to its parent.
      value = std::move(top.value);
      stack.pop_back();
    }
  }
}

}  // namespace

// The returned tree owns its strings and does not refer to `text`. A parser serves one text, since
// its position is never reset.
std::expected<JsonValue, JsonParseError> parse_json_text(std::string_view text) {
  return Parser(text).run();
}

// Without a precision, `to_chars` writes the shortest form that reads back as the same double. The
// longest results, 20 characters for an integer and 24 for a double, fit the buffer. Other kinds
// give an empty string.
std::string number_text(const JsonValue& value) {
  char buffer[64];
  std::to_chars_result result{};
  switch (value.kind) {
    case JsonValue::Kind::Unsigned:
      result = std::to_chars(buffer, buffer + sizeof buffer, value.unsigned_value);
      break;
    case JsonValue::Kind::Negative:
      result = std::to_chars(buffer, buffer + sizeof buffer, value.negative_value);
      break;
    case JsonValue::Kind::Float:
      result = std::to_chars(buffer, buffer + sizeof buffer, value.float_value);
      break;
    default:
      return {};
  }
  return std::string(buffer, result.ptr);
}

// Appends to `out`, and `root` must not change meanwhile because the stack points into it. For
// `[1,2]`, the opening bracket is written and `]`, 2 with a comma and 1 without are pushed in that
// order, so they pop as `1`, `,2` and `]`.
void write_compact_json(std::string& out, const JsonValue& root) {
  // An explicit stack of pending pieces: a value to write, or a literal closing bracket.
  struct Piece {
    const JsonValue* value;
    char literal;
    const std::string* key;  // written (with ":") before the value
    bool comma;              // a "," before everything else
  };
  std::vector<Piece> stack;
  stack.push_back({&root, 0, nullptr, false});
  while (!stack.empty()) {
    // A copy, because pushing children below may move the stack's storage.
    const Piece piece = stack.back();
    stack.pop_back();
    if (piece.comma) out.push_back(',');
    if (!piece.value) {
      out.push_back(piece.literal);
      continue;
    }
    if (piece.key) {
      write_string(out, *piece.key);
      out.push_back(':');
    }
    const JsonValue& value = *piece.value;
    switch (value.kind) {
      case JsonValue::Kind::Null:
        out += "null";
        break;
      case JsonValue::Kind::Bool:
        out += value.boolean ? "true" : "false";
        break;
      case JsonValue::Kind::Unsigned:
      case JsonValue::Kind::Negative:
      case JsonValue::Kind::Float:
        out += number_text(value);
        break;
      case JsonValue::Kind::String:
        write_string(out, value.text);
        break;
      case JsonValue::Kind::Array:
        out.push_back('[');
        stack.push_back({nullptr, ']', nullptr, false});
        // Counts down so that the first item ends on top; for an empty array the condition fails
        // at once and only the bracket remains.
        for (size_t i = value.items.size(); i-- > 0;)
          stack.push_back({&value.items[i], 0, nullptr, i != 0});
        break;
      case JsonValue::Kind::Object:
        out.push_back('{');
        stack.push_back({nullptr, '}', nullptr, false});
        // Members come out in stored order, which for parsed objects is sorted by key.
        for (size_t i = value.members.size(); i-- > 0;)
          stack.push_back({&value.members[i].second, 0, &value.members[i].first, i != 0});
        break;
    }
  }
}

}  // namespace tovel::ast_json
