#include "parse/driver.h"

namespace tovel::parse {

thread_local std::optional<std::uint64_t> UNTERMINATED_SOURCE_LINE;
thread_local std::optional<std::vector<ast::Pos>> UNATTACHED_BLOCK_ATTRS;
thread_local std::array<char32_t, 2> PLACEHOLDERS = {U'\uE005', U'\uE006'};

void note_unattached_block_attrs(const ast::Pos& pos) {
  if (UNATTACHED_BLOCK_ATTRS) UNATTACHED_BLOCK_ATTRS->push_back(pos);
}

}  // namespace tovel::parse
