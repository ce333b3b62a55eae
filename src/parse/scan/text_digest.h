// Digests of texts, for memos of trial answers that must not keep a copy of every text they
// were asked about.
//
// Invariants:
// - However a text is split into feeds, its digests equal those of the whole.
// - Feeding costs a few operations per eight bytes; nothing is allocated.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovel::parse {

// Two independent 64-bit digests of a byte sequence, fed in pieces. The bytes are gathered into
// little-endian words of eight and each full word is mixed into both digests, so that however
// the text is split into feeds the digests equal those of the whole: a description collects its
// body line by line and keeps its digest up to date, and a body nested j levels deep is fed at
// each of the j levels above it, so a byte must cost far less than a multiply.
struct TextDigest {
  std::uint64_t first = 0xcbf29ce484222325ULL;
  std::uint64_t second = 0;
  std::uint64_t pending = 0;  // the bytes of the word not yet full, the first in the low byte
  std::size_t size = 0;

  void feed(std::string_view bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && (size & 7) != 0) {
      take_byte(static_cast<unsigned char>(*at++));
      --left;
    }
    if (left >= 8) {
      // The states in locals, so that the loop keeps them in registers.
      std::uint64_t a = first;
      std::uint64_t b = second;
      const std::size_t words = left / 8;
      for (std::size_t k = 0; k < words; ++k) {
        std::uint64_t word;
        std::memcpy(&word, at + 8 * k, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        a = mixed_first(a, word);
        b = mixed_second(b, word);
      }
      first = a;
      second = b;
      size += 8 * words;
      at += 8 * words;
      left -= 8 * words;
    }
    while (left > 0) {
      take_byte(static_cast<unsigned char>(*at++));
      --left;
    }
  }
  void feed(char c) { take_byte(static_cast<unsigned char>(c)); }

  // The digests of everything fed so far, the bytes of a word not yet full included.
  std::uint64_t digest_a() const {
    return (size & 7) == 0 ? first : mixed_first(first, pending ^ (size << 56));
  }
  std::uint64_t digest_b() const {
    return (size & 7) == 0 ? second : mixed_second(second, pending ^ (size << 56));
  }

  static TextDigest of(std::string_view bytes) {
    TextDigest digest;
    digest.feed(bytes);
    return digest;
  }

 private:
  static std::uint64_t mixed_first(std::uint64_t state, std::uint64_t word) {
    return (std::rotl(state, 23) ^ word) * 0x100000001b3ULL;
  }
  static std::uint64_t mixed_second(std::uint64_t state, std::uint64_t word) {
    return state * 0x9e3779b97f4a7c15ULL + (word ^ 0x5851f42d4c957f2dULL);
  }
  void mix(std::uint64_t word) {
    first = mixed_first(first, word);
    second = mixed_second(second, word);
  }
  void take_byte(unsigned char byte) {
    pending |= static_cast<std::uint64_t>(byte) << (8 * (size & 7));
    ++size;
    if ((size & 7) == 0) {
      mix(pending);
      pending = 0;
    }
  }
};

}  // namespace tovel::parse
