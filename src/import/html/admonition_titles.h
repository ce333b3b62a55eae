// The index of admonition title paragraphs that the engine's HTML writer gives generated ids,
// built on first use by the attribute mapping. It recognises nothing yet: no title counts.
#pragma once

namespace tovel::html_import {

struct AdmonitionTitleIndex {};

}  // namespace tovel::html_import
