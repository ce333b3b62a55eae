#include "engine/lint_entry.h"

#include <string>

#include "base/panic.h"
#include "engine/engine.h"
#include "lint/driver.h"
#include "render/html/pass.h"

namespace tovel::engine {

namespace {

// The HTML of the page the document becomes; empty when preparing it is refused (only a
// profile could refuse, and the linter's record has none).
std::string page_html(std::string_view source, const Options& options) {
  auto prepared = prepare_doc(source, options, PrepareTarget{.static_mode = false, .html = true});
  if (!prepared) return {};
  auto html = render::html::render_html_owned_with_options(std::move(*prepared), options);
  if (!html) {
    panic("the parse cap sits below the render ceiling, so a parsed tree never reaches it");
  }
  return std::move(*html);
}

}  // namespace

lint::Warnings lint_tovel_with_options(std::string_view source, const Options& options) {
  return lint::lint_with_recovery(source, options, page_html);
}

}  // namespace tovel::engine
