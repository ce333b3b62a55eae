#include "model/source_positions.h"

namespace tovel::ast {

SourceFile::SourceFile(std::string_view name) : name_(std::make_shared<const std::string>(name)) {}

CodepointLineStarts CodepointLineStarts::original(std::string_view text) {
  CodepointLineStarts table;
  size_t i = 0;
  uint64_t cp = 0;
  // U+FEFF is EF BB BF in UTF-8: counted as one code point, but line 1 starts after it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    i = 3;
    cp = 1;
  }
  table.starts.push_back(cp);
  const size_t n = text.size();
  while (i < n) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++i;
      ++cp;
      table.starts.push_back(cp);
    } else if (byte == '\r') {
      ++i;
      ++cp;
      if (i < n && text[i] == '\n') {
        ++i;
        ++cp;
      }
      table.starts.push_back(cp);
    } else {
      ++i;
      // Continuation bytes (10xxxxxx) belong to the code point already counted.
      if ((byte & 0xC0) != 0x80) ++cp;
    }
  }
  return table;
}

}  // namespace tovel::ast
