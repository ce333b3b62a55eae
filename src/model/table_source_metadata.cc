#include "model/table_source_metadata.h"

#include "base/unicode.h"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovel::table_source_metadata {
namespace {

// Counts are kept below 2^53 so that they survive a trip through a JSON double.
constexpr uint64_t kCountLimit = uint64_t{1} << 53;


bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// A count: after trimming, one or more ASCII digits with a value below 2^53.
std::optional<uint64_t> read_count(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value >= kCountLimit) return std::nullopt;
  }
  return value;
}

const std::string* find_value(const ast::Attrs& attrs, std::string_view key) {
  const auto found = attrs.key_values.find(std::string(key));
  return found == attrs.key_values.end() ? nullptr : &found->second;
}

// "header-rows" and "footer-rows": absent means 0, a bare key 1. Absent result: malformed.
std::optional<uint64_t> read_edge_rows(const std::string* value) {
  if (!value) return 0;
  if (is_blank(*value)) return 1;
  return read_count(*value);
}

std::vector<std::string_view> split_items(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// The groups without any attribute sets: what `row_groups` can give back.
ast::TableRowGroups without_attrs(const ast::TableRowGroups& groups) {
  ast::TableRowGroups plain;
  plain.head_rows = groups.head_rows;
  plain.foot_rows = groups.foot_rows;
  plain.bodies.reserve(groups.bodies.size());
  for (const ast::TableBodyGroup& body : groups.bodies) {
    plain.bodies.push_back(ast::TableBodyGroup{body.head_rows, body.body_rows,
                                               body.row_head_columns, std::nullopt});
  }
  return plain;
}

std::optional<uint64_t> total_rows(const ast::TableRowGroups& groups) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(groups.head_rows, groups.foot_rows, &sum)) return std::nullopt;
  for (const ast::TableBodyGroup& body : groups.bodies) {
    if (__builtin_add_overflow(sum, body.head_rows, &sum) ||
        __builtin_add_overflow(sum, body.body_rows, &sum)) {
      return std::nullopt;
    }
  }
  return sum;
}

// Adds `key` with `value` unless the key is there already; a new key is also recorded at the
// end of the authored order.
void add_missing_key(ast::Attrs& attrs, std::string_view key, std::string value) {
  const auto [where, inserted] = attrs.key_values.try_emplace(std::string(key), std::move(value));
  if (inserted) attrs.order.push_back(ast::AttrSlot::key(where->first));
}

}  // namespace

std::optional<ast::TableRowGroups> row_groups(const ast::Attrs& attrs, uint64_t row_count) {
  const std::string* header_rows = find_value(attrs, kHeaderRowsKey);
  const std::string* footer_rows = find_value(attrs, kFooterRowsKey);
  const std::string* body_rows = find_value(attrs, kBodyRowsKey);
  const std::string* body_header_rows = find_value(attrs, kBodyHeaderRowsKey);
  const std::string* body_header_cols = find_value(attrs, kBodyHeaderColsKey);
  if (!header_rows && !footer_rows && !body_rows && !body_header_rows && !body_header_cols) {
    return std::nullopt;
  }

  const std::optional<uint64_t> head = read_edge_rows(header_rows);
  const std::optional<uint64_t> foot = read_edge_rows(footer_rows);
  if (!head || !foot) return std::nullopt;
  if (*head > row_count || *foot > row_count - *head) return std::nullopt;
  uint64_t remaining = row_count - *head - *foot;

  ast::TableRowGroups groups;
  groups.head_rows = *head;
  groups.foot_rows = *foot;

  if (!body_rows) {
    // Per-body details without the bodies they belong to describe nothing.
    if (body_header_rows || body_header_cols) return std::nullopt;
    if (remaining > 0) groups.bodies.push_back(ast::TableBodyGroup{0, remaining, {}, {}});
    return groups;
  }

  const std::vector<std::string_view> rows_items =
      is_blank(*body_rows) ? std::vector<std::string_view>() : split_items(*body_rows);
  // A blank value of the per-body keys is still one (empty) item.
  std::vector<std::string_view> header_items;
  std::vector<std::string_view> column_items;
  if (body_header_rows) {
    header_items = split_items(*body_header_rows);
    if (header_items.size() != rows_items.size()) return std::nullopt;
  }
  if (body_header_cols) {
    column_items = split_items(*body_header_cols);
    if (column_items.size() != rows_items.size()) return std::nullopt;
  }

  groups.bodies.reserve(rows_items.size());
  for (std::size_t i = 0; i < rows_items.size(); ++i) {
    const std::optional<uint64_t> rows = read_count(rows_items[i]);
    if (!rows) return std::nullopt;
    std::optional<uint64_t> header = 0;
    if (body_header_rows) header = read_count(header_items[i]);
    if (!header) return std::nullopt;
    std::optional<uint64_t> columns;
    if (body_header_cols && !is_blank(column_items[i])) {
      columns = read_count(column_items[i]);
      if (!columns) return std::nullopt;
    }
    if (*header > remaining) return std::nullopt;
    remaining -= *header;
    if (*rows > remaining) return std::nullopt;
    remaining -= *rows;
    groups.bodies.push_back(ast::TableBodyGroup{*header, *rows, columns, {}});
  }
  // The bodies must account for every row between the head and the foot.
  if (remaining != 0) return std::nullopt;
  return groups;
}

void add_row_groups(ast::Attrs& attrs, const ast::TableRowGroups& groups) {
  if (const std::optional<uint64_t> total = total_rows(groups)) {
    if (row_groups(attrs, *total) == without_attrs(groups)) return;
  }

  if (groups.head_rows != 0) {
    add_missing_key(attrs, kHeaderRowsKey, fmt::to_string(groups.head_rows));
  }
  if (groups.foot_rows != 0) {
    add_missing_key(attrs, kFooterRowsKey, fmt::to_string(groups.foot_rows));
  }

  // One body of plain rows is what the head and foot counts imply on their own.
  const bool single_plain_body = groups.bodies.size() == 1 && groups.bodies[0].head_rows == 0 &&
                                 groups.bodies[0].body_rows > 0 &&
                                 !groups.bodies[0].row_head_columns;
  if (!single_plain_body) {
    std::string rows;
    std::string headers;
    std::string columns;
    bool any_headers = false;
    bool any_columns = false;
    for (std::size_t i = 0; i < groups.bodies.size(); ++i) {
      const ast::TableBodyGroup& body = groups.bodies[i];
      if (i > 0) {
        rows += ',';
        headers += ',';
        columns += ',';
      }
      fmt::format_to(std::back_inserter(rows), "{}", body.body_rows);
      fmt::format_to(std::back_inserter(headers), "{}", body.head_rows);
      any_headers = any_headers || body.head_rows != 0;
      if (body.row_head_columns) {
        fmt::format_to(std::back_inserter(columns), "{}", *body.row_head_columns);
        any_columns = true;
      }
    }
    add_missing_key(attrs, kBodyRowsKey, std::move(rows));
    if (any_headers) add_missing_key(attrs, kBodyHeaderRowsKey, std::move(headers));
    if (any_columns) add_missing_key(attrs, kBodyHeaderColsKey, std::move(columns));
  } else if (groups.head_rows == 0 && groups.foot_rows == 0) {
    // Without any key the table would read as having no row groups at all.
    add_missing_key(attrs, kHeaderRowsKey, "0");
  }
}

}  // namespace tovel::table_source_metadata
