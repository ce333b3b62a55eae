/*
 * Splits up to three attribute values at their commas and joins the pieces by position into
 * columns. The pieces are views into the strings held by the attributes, so they serve only within
 * the call, and the columns keep decoded values. An unknown word becomes an empty optional, where
 * the JSON reader would refuse it. The table writer uses the result when a table has no columns of
 * its own.
 */
#include "ast_json/table_columns.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "model/table_width.h"

namespace tovel::ast_json {
namespace {

// The pieces of a comma-separated value; no pieces when the key is absent.
std::vector<std::string_view> pieces(const ast::Attrs& attrs, const std::string& key) {
  std::vector<std::string_view> out;
  const auto found = attrs.key_values.find(key);
  if (found == attrs.key_values.end()) return out;
  std::string_view rest = found->second;
  while (true) {
    const size_t comma = rest.find(',');
    // Without a comma the length is npos, which takes the whole rest, so the last piece is stored
    // before the loop ends.
    out.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<ast::TableAlign> align_of(std::string_view word) {
  if (word == "left") return ast::TableAlign::Left;
  if (word == "right") return ast::TableAlign::Right;
  if (word == "center") return ast::TableAlign::Center;
  return std::nullopt;
}

std::optional<ast::TableVerticalAlign> valign_of(std::string_view word) {
  if (word == "top") return ast::TableVerticalAlign::Top;
  if (word == "middle") return ast::TableVerticalAlign::Middle;
  if (word == "bottom") return ast::TableVerticalAlign::Bottom;
  return std::nullopt;
}

}  // namespace

std::vector<ast::TableColumn> columns_from_table_attrs(const ast::OptAttrs& attrs) {
  std::vector<ast::TableColumn> columns;
  if (!attrs) return columns;
  const std::vector<std::string_view> aligns = pieces(*attrs, "aligns");
  const std::vector<std::string_view> valigns = pieces(*attrs, "valigns");
  const std::vector<std::string_view> widths = pieces(*attrs, "widths");
  // The longest list sets the count: two aligns and one width give two columns, the second without
  // a width.
  columns.resize(std::max({aligns.size(), valigns.size(), widths.size()}));
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i < aligns.size()) columns[i].align = align_of(aligns[i]);
    if (i < valigns.size()) columns[i].valign = valign_of(valigns[i]);
    if (i < widths.size()) columns[i].width = table_width::fraction(widths[i]);
  }
  return columns;
}

}  // namespace tovel::ast_json
