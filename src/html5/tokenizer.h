// The HTML tokenizer: the standard's state machine over a prepared input, one token a call.
//
// The input has already been through `prepare_input` (parser.h): no byte-order mark, line
// breaks normalised to line feeds, valid UTF-8. Every syntax character is ASCII, so the
// machine reads bytes; other bytes pass through into texts and names unchanged.
//
// Tokens borrow their texts: from the input when the text stands there as it is (most texts,
// names and values), else from the tokenizer's own buffers, which the next call to `next`
// overwrites. `in_input` tells the two apart, so the tree builder copies only what it must.
//
// Character tokens come as runs: every character between two other tokens arrives as one
// run, character references already decoded. In the data state a U+0000 stays in the run (the
// tree builder decides what it means there); everywhere else the tokenizer replaces it with
// U+FFFD as the standard says.
//
// The tree builder steers the machine: it switches to the text states after the start tags
// that need them, and it says whether a CDATA section may open (only in foreign content). The
// tokenizer stops after every tag, so a switch always applies to the input right after it.
//
// Work is linear in the input: each byte is looked at a bounded number of times, named
// references are found by a bounded search of the sorted table, and a tag's duplicate
// attributes are found by sorting their name hashes once the tag has more than a few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html5/names.h"

namespace tovel::html5 {

enum class TokenKind : std::uint8_t {
  characters,
  start_tag,
  end_tag,
  comment,
  doctype,
  end_of_file
};

struct TokenAttribute {
  std::string_view name;  // lower case
  std::string_view value;
};

struct Token {
  TokenKind kind = TokenKind::end_of_file;
  std::string_view data;  // characters, comment
  std::string_view name;  // tag name (lower case), doctype name (lower case)
  Tag tag = Tag::other;
  bool self_closing = false;
  std::span<const TokenAttribute> attributes;  // start tags; duplicates already dropped
  // Doctypes.
  bool has_name = false;
  bool has_public_id = false;
  bool has_system_id = false;
  bool force_quirks = false;
  std::string_view public_id;
  std::string_view system_id;
};

// The states the tree builder may switch the tokenizer to.
enum class TextState : std::uint8_t { data, rcdata, rawtext, script_data, plaintext };

// A named character reference found at the start of a text.
struct NamedReference {
  std::size_t length = 0;  // bytes of the name matched, ";" included when it ends the name
  std::string_view value;  // UTF-8; empty when nothing matched
};

// The longest name of the table that starts `text` (which follows an "&").
NamedReference match_named_reference(std::string_view text);

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input);

  // The next token; after the end-of-file token, end-of-file again.
  const Token& next();

  // Switches to a text state for the element named `end_tag_name` (its end tag is the only
  // one that ends the state; ignored for the data state and PLAINTEXT).
  void switch_to(TextState state, std::string_view end_tag_name);
  // Whether "<![CDATA[" opens a section (the adjusted current node is not an HTML element).
  void set_cdata_allowed(bool allowed) { cdata_allowed_ = allowed; }
  // Whether a token's text lies in the input (and so lives as long as the input).
  bool in_input(std::string_view text) const {
    return text.data() >= begin_ && text.data() + text.size() <= end_;
  }

 private:
  // A token field being built: a view of the input while its pieces follow one another
  // there, else a copy at the end of a buffer it shares with the other fields of its token
  // (they are built one after the other, so the one being built is always last there).
  class Field {
   public:
    explicit Field(std::string* buffer) : buffer_(buffer) {}
    void clear() {
      start_ = nullptr;
      size_ = 0;
      copied_ = false;
    }
    bool empty() const { return size_ == 0; }
    void append_input(const char* p, std::size_t n) {
      if (n == 0) return;
      if (!copied_) {
        if (size_ == 0) {
          start_ = p;
          size_ = n;
          return;
        }
        if (start_ + size_ == p) {
          size_ += n;
          return;
        }
      }
      append(std::string_view(p, n));
    }
    void append(std::string_view text) {
      to_copy();
      buffer_->append(text);
      size_ += text.size();
    }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    std::string_view view() const {
      return copied_ ? std::string_view(*buffer_).substr(offset_, size_)
                     : std::string_view(start_, size_);
    }

   private:
    void to_copy() {
      if (copied_ && offset_ + size_ == buffer_->size()) return;
      // Copy what there is to the end of the buffer (from the input, or from an earlier place
      // in the buffer should another field have been appended since).
      const std::string piece(view());
      copied_ = true;
      offset_ = buffer_->size();
      buffer_->append(piece);
    }
    std::string* buffer_;
    const char* start_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    bool copied_ = false;
  };

  struct AttributeFields {
    explicit AttributeFields(std::string* buffer) : name(buffer), value(buffer) {}
    Field name;
    Field value;
    bool dropped = false;
  };

  enum class State : std::uint8_t;

  void run();
  // Emitting.
  void emit_tag();
  void fill_tag();
  void emit_comment();
  void emit_doctype();
  void emit_eof();
  // Tags and attributes.
  void start_tag(TokenKind kind);
  void start_attribute();
  void finish_attribute_name();
  void start_comment();
  void drop_duplicate_attributes();
  Field& attribute_value() { return attributes_[attribute_count_ - 1].value; }
  // Character references: the text goes to the current attribute value or to the text run.
  void flush_reference(const char* from, const char* to);
  void flush_reference_text(std::string_view text);
  bool reference_in_attribute() const;
  void finish_numeric_reference();
  // In a text state after "</": reads the end tag name and decides whether it ends the text.
  void text_end_tag(State text_state);
  void new_doctype();

  const char* begin_;
  const char* p_;
  const char* end_;
  State state_;
  State return_state_;
  bool cdata_allowed_ = false;
  std::string_view end_tag_name_;  // the end tag that closes the current text state

  // The token handed out, and what waits behind a run of characters.
  Token token_;
  bool ready_ = false;  // a tag, comment, doctype or end of file waits
  TokenKind ready_kind_ = TokenKind::end_of_file;
  bool text_handed_out_ = false;  // the last token was the run: clear it on the next call
  bool ended_ = false;

  std::string text_buffer_;
  Field text_{&text_buffer_};  // the run of characters
  // The copies of the tag, comment or doctype being built.
  std::string token_buffer_;
  // Tags.
  TokenKind tag_kind_ = TokenKind::start_tag;
  Field tag_name_{&token_buffer_};
  bool self_closing_ = false;
  std::vector<AttributeFields> attributes_;  // reused; the first `attribute_count_` are live
  std::size_t attribute_count_ = 0;
  // Name hashes and indices of a tag with many attributes, sorted to find duplicates.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> name_keys_;
  std::vector<TokenAttribute> token_attributes_;
  // Comments and doctypes.
  Field comment_{&token_buffer_};
  Field doctype_name_{&token_buffer_};
  Field public_id_{&token_buffer_};
  Field system_id_{&token_buffer_};
  bool has_doctype_name_ = false;
  bool has_public_id_ = false;
  bool has_system_id_ = false;
  bool force_quirks_ = false;
  // Character references and script double escapes.
  const char* reference_start_ = nullptr;  // the "&"
  std::uint32_t reference_code_ = 0;
  std::string temporary_;  // lower-cased letters after "<" or "</" in escaped script data
};

}  // namespace tovel::html5
