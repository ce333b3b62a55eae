/*
 * Keeps the per-thread carrier tokens, counts their use and walks texts that contain them. The
 * walker splits a text into tokens and plain characters by the token set it is given; the length
 * and counting functions run it over the set in force. Writers add to INSERTED, while
 * note_assembled adds to SEEN and the occupied sets, so the two sides can be compared after a
 * pass. The guard and scope objects swap this shared state and put it back, so nested ones must
 * end in reverse order.
 */
#include "render/markdown/tokens.h"

#include <utility>

#include "base/panic.h"
#include "base/unicode.h"

namespace tovel::render_markdown {

namespace {

// The order is shared with every TokenSet: line protection, for example, relies on index 0 being
// "_" and index 7 being ".".
constexpr char32_t kTokenCharacters[kTokenCount] = {'_', '[', '#', '<', '&',
                                                    '!', ':', '.', '@', '#'};
constexpr char32_t kDefaultFirstToken = 0xE004;
constexpr std::size_t kMarkerPoolThreshold = 639;

thread_local std::optional<TokenSet> CARRIERS;

TokenSet build_defaults() {
  TokenSet tokens;
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    tokens[i] = char_token(kDefaultFirstToken + static_cast<char32_t>(i));
  }
  return tokens;
}

TokenSet& carriers_slot() {
  // Copies the shared pointers, not the strings, so an untouched slot still passes the identity
  // test in carriers_are_defaults.
  if (!CARRIERS) CARRIERS = default_carrier_tokens();
  return *CARRIERS;
}

}  // namespace

thread_local TokenCounts INSERTED{};
thread_local TokenCounts SEEN{};
thread_local OccupiedSet OCCUPIED;
thread_local NonceSet OCCUPIED_TOKEN_NONCES;

char32_t token_character(std::size_t index) noexcept { return kTokenCharacters[index]; }

Token char_token(char32_t c) {
  std::string text;
  unicode::append_utf8(text, c);
  return std::make_shared<const std::string>(std::move(text));
}

const TokenSet& default_carrier_tokens() {
  thread_local const TokenSet defaults = build_defaults();
  return defaults;
}

const TokenSet& carriers() { return carriers_slot(); }

bool carriers_are_defaults() {
  const TokenSet& current = carriers_slot();
  const TokenSet& defaults = default_carrier_tokens();
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    if (current[i].get() != defaults[i].get()) return false;
  }
  return true;
}

CarrierGuard::CarrierGuard(TokenSet tokens) : saved_(carriers_slot()) {
  carriers_slot() = std::move(tokens);
}

CarrierGuard::~CarrierGuard() { carriers_slot() = std::move(saved_); }

TokenCountsScope::TokenCountsScope()
    : inserted_(std::exchange(INSERTED, TokenCounts{})),
      seen_(std::exchange(SEEN, TokenCounts{})),
      occupied_(std::exchange(OCCUPIED, OccupiedSet{})),
      nonces_(std::exchange(OCCUPIED_TOKEN_NONCES, NonceSet{})) {}

TokenCountsScope::~TokenCountsScope() {
  INSERTED = inserted_;
  SEEN = seen_;
  OCCUPIED = std::move(occupied_);
  OCCUPIED_TOKEN_NONCES = std::move(nonces_);
}

// Keeps a view of the text and a reference to the token set, so both must outlive the walk and the
// set must not be replaced during it.
CarrierTokens::CarrierTokens(std::string_view text, const TokenSet& tokens)
    : text_(text), tokens_(tokens) {
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    const std::string& token = *tokens[i];
    // An empty token would match at any non-ASCII position with zero width, and next() would stop
    // advancing.
    if (token.empty()) panic("carrier tokens are never empty");
    const unicode::Decoded first = unicode::decode_utf8(token, 0);
    first_[i] = first.code_point;
    // One token longer than a single character switches the whole walk from comparing code points
    // to comparing prefixes.
    if (first.length != token.size()) single_ = false;
  }
}

CarrierStep CarrierTokens::next() {
  CarrierStep step;
  if (pos_ >= text_.size()) return step;
  step.start = pos_;
  const auto byte = static_cast<unsigned char>(text_[pos_]);
  if (byte < 0x80) {
    step.kind = CarrierStep::Kind::Plain;
    step.character = byte;
    step.end = ++pos_;
    return step;
  }
  const unicode::Decoded decoded = unicode::decode_utf8(text_, pos_);
  step.kind = CarrierStep::Kind::Plain;
  step.character = decoded.code_point;
  step.end = pos_ + decoded.length;
  // The lowest matching index wins, so if one token were a prefix of another, their order would
  // decide. With the defaults, U+E004 at offset 0 gives index 0, character "_" and end 3.
  for (std::size_t i = 0; i < kTokenCount; ++i) {
    if (single_) {
      if (first_[i] != decoded.code_point) continue;
    } else if (text_.substr(pos_).starts_with(*tokens_[i]) == false) {
      continue;
    }
    step.kind = CarrierStep::Kind::Token;
    step.index = i;
    step.character = kTokenCharacters[i];
    step.end = pos_ + (single_ ? decoded.length : tokens_[i]->size());
    break;
  }
  pos_ = step.end;
  return step;
}

std::size_t resolved_len(std::string_view text) {
  CarrierTokens walk(text, carriers());
  std::size_t length = 0;
  for (CarrierStep step = walk.next(); step.kind != CarrierStep::Kind::End; step = walk.next()) {
    if (step.kind == CarrierStep::Kind::Token) {
      // Token 0, "ab" and token 9 take 8 bytes with the defaults but count 1 + 2 + 0 = 3.
      length += step.index == kVerbatimToken ? 0 : 1;
    } else {
      length += step.end - step.start;
    }
  }
  return length;
}

bool marker_pool_needs_tokens(const OccupiedSet& occupied) {
  if (occupied.size() < kMarkerPoolThreshold) return false;
  const SentinelRun<10> run = pick_sentinel_run<10>(occupied, kDefaultFirstToken);
  for (char32_t c : run.chars) {
    if (occupied.contains(c)) return true;
  }
  return false;
}

// Counts accumulate, so passing the same text twice counts its tokens twice.
void note_assembled(std::string_view text) {
  if (unicode::is_ascii(text)) return;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded decoded = unicode::decode_utf8(text, i);
    if (decoded.code_point >= kPrivateUseFirst && decoded.code_point <= kPrivateUseLast) {
      OCCUPIED.insert(decoded.code_point);
    }
    i += decoded.length;
  }
  // Runs after the loop above so that the threshold test includes this text's own characters.
  if (marker_pool_needs_tokens(OCCUPIED)) collect_marker_nonce_cores(text, OCCUPIED_TOKEN_NONCES);
  CarrierTokens walk(text, carriers());
  for (CarrierStep step = walk.next(); step.kind != CarrierStep::Kind::End; step = walk.next()) {
    if (step.kind == CarrierStep::Kind::Token) ++SEEN[step.index];
  }
}

// Counts at the moment of handing out, so the caller must write the token exactly once to keep
// INSERTED in step with the text.
Token positional_sentinel() {
  count_inserted(kHashToken);
  return carriers()[kHashToken];
}

}  // namespace tovel::render_markdown
