// Carrier tokens: placeholders the Markdown writer puts in place of characters whose escaping
// depends on text written later.
//
// Whether "_" can open emphasis, whether "#" starts a heading or "<" opens HTML depends on the
// finished line, so the writers write those characters as tokens and the last stages (line
// protection and the normalising post-pass) resolve each token into the bare or the escaped
// character. Token 9 brackets verbatim regions (fenced code content) and resolves to nothing.
//
// Invariants:
// - Tokens are private-use characters (U+E004..U+E00D by default). A document whose own text
//   holds a token character would have it read as a placeholder; the writer detects that by
//   counting (every emitted token adds to INSERTED, every resolved one to SEEN) and renders
//   again with other tokens.
// - CARRIERS changes only through `CarrierGuard`, which puts the previous tokens back, so it
//   holds the defaults outside a Markdown rendering.
// - All slots are per thread; tokens are shared strings whose identity tells the defaults
//   from replacements.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sentinel_run.h"

namespace tovel::render_markdown {

inline constexpr std::size_t kTokenCount = 10;
// Index of the token that delimits a verbatim region.
inline constexpr std::size_t kVerbatimToken = 9;
// Index of the token that stands for "#", also the positional sentinel.
inline constexpr std::size_t kHashToken = 2;

using Token = std::shared_ptr<const std::string>;
using TokenSet = std::array<Token, kTokenCount>;
using TokenCounts = std::array<std::uint64_t, kTokenCount>;

// The character each token stands for: "_", "[", "#", "<", "&", "!", ":", ".", "@", and "#"
// for the verbatim delimiter (which resolves to nothing).
char32_t token_character(std::size_t index) noexcept;

// A new shared one-character token.
Token char_token(char32_t c);

// The thread's default tokens, U+E004..U+E00D, built once per thread.
const TokenSet& default_carrier_tokens();

// The tokens in force.
const TokenSet& carriers();

// Whether the tokens in force are the very default tokens (identity, not equal text).
bool carriers_are_defaults();

// Installs tokens for the guard's life; the previous ones come back when it ends.
class [[nodiscard]] CarrierGuard {
 public:
  explicit CarrierGuard(TokenSet tokens);
  ~CarrierGuard();
  CarrierGuard(const CarrierGuard&) = delete;
  CarrierGuard& operator=(const CarrierGuard&) = delete;

 private:
  TokenSet saved_;
};

// Per-pass counters and sets; every pass counts into its own, installed by a
// `TokenCountsScope`.
extern thread_local TokenCounts INSERTED;
extern thread_local TokenCounts SEEN;
extern thread_local OccupiedSet OCCUPIED;
extern thread_local NonceSet OCCUPIED_TOKEN_NONCES;

// Zero counts and empty sets for the scope's life; the previous ones come back when it ends,
// exceptions included, so a rendering nested in another leaves the outer one's counts as they
// were.
class [[nodiscard]] TokenCountsScope {
 public:
  TokenCountsScope();
  ~TokenCountsScope();
  TokenCountsScope(const TokenCountsScope&) = delete;
  TokenCountsScope& operator=(const TokenCountsScope&) = delete;

 private:
  TokenCounts inserted_;
  TokenCounts seen_;
  OccupiedSet occupied_;
  NonceSet nonces_;
};

// One step of `CarrierTokens`.
struct CarrierStep {
  enum class Kind : std::uint8_t { Token, Plain, End };
  Kind kind = Kind::End;
  std::size_t index = 0;   // token index, for a token
  char32_t character = 0;  // what the step reads as
  std::size_t start = 0;
  std::size_t end = 0;
};

// Walks a text that holds tokens: each step is a token, a plain character or the end. ASCII
// characters are never tokens. Every token must be non-empty.
class CarrierTokens {
 public:
  CarrierTokens(std::string_view text, const TokenSet& tokens);
  CarrierStep next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  const TokenSet& tokens_;
  std::array<char32_t, kTokenCount> first_{};
  bool single_ = true;
};

// The byte length of the text once its tokens are resolved (tokens 0..8 count one byte,
// token 9 none).
std::size_t resolved_len(std::string_view text);

// The counting side of the protocol: records the private-use characters and the tokens a
// resolving stage saw in `text`.
void note_assembled(std::string_view text);

// Whether so many private-use characters are occupied (639 or more) that the run the retry
// would pick collides.
bool marker_pool_needs_tokens(const OccupiedSet& occupied);

// Token 2, counted as inserted.
Token positional_sentinel();

// Adds `count` to INSERTED at `index`.
inline void count_inserted(std::size_t index, std::uint64_t count = 1) { INSERTED[index] += count; }

}  // namespace tovel::render_markdown
