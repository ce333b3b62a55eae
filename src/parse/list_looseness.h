// Looseness of lists and the positions of list items.
#pragma once

#include "ast.h"

namespace tovel::parse {

// Stretches an item's end (line, column, offset) to the greatest end among its positioned
// children; with equal ends the earlier child wins. The end can move backwards: it becomes the
// children's greatest end even when the item's own end was later.
void widen_item_over_children(ast::ListItem& item);

}  // namespace tovel::parse
