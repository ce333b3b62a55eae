// The engine's entry points: source text in, a target's text out.
//
// Three kinds of entry exist for each output. A plain entry (`to_html`) takes only the source
// and works with the default options; an option entry (`try_to_html_with_options`) takes a
// caller-built `Options` and reports profile refusals as errors; the preparation step
// `prepare_doc` produces the document an option entry then writes: the length gate, the parse,
// each extension's `before_render` and the profile filter, in that order.
//
// Invariants:
// - The parser never fails and its nesting cap (200) sits below every writer's depth ceiling
//   (432), so a writer's refusal of a tree parsed in the same call is a defect: the entry
//   stops the engine with a panic after putting the REACHED slot back.
// - Profile refusals (the length gate's violation, or the filter's error) are the only errors
//   returned; the violations the filter records and lets pass are dropped.
// - The document moves from the parse through the extensions and the filter to the writer;
//   it is never copied. Nothing is kept between calls.
// - The road to HTML is chosen here and nowhere else: the plain `to_html` (and its safe
//   variant) offers the source to the direct-to-HTML fast path first; whatever the fast path
//   accepts, it writes exactly as `to_html_by_parse` does.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/ast.h"
#include "model/options.h"
#include "profile/profile.h"

namespace tovel::engine {

// What the extensions' `before_render` is told about the output a document is prepared for.
struct PrepareTarget {
  // The render runs in static mode (only ever true for HTML).
  bool static_mode = false;
  // The output is HTML (also for the linter and the Markdown assessment, which prepare as
  // HTML does).
  bool html = false;
};

// With a profile whose maximum length is not 0, a source longer than it in bytes is refused
// with the single "max_length_exceeded" violation of node type "document"; nothing else is
// looked at. A source exactly as long as the maximum passes.
std::expected<void, profile::ProfileViolationError> check_max_length(std::string_view source,
                                                                     const Options& options);

// The length gate, a parse of the whole order with the caller's options, each extension's
// `before_render` in list order (each sees the document the previous one returned), then the
// profile filter when the options carry a profile.
std::expected<ast::Document, profile::ProfileViolationError> prepare_doc(std::string_view source,
                                                                         const Options& options,
                                                                         PrepareTarget target);

// What follows the parse in `prepare_doc`: each extension's `before_render` in list order,
// then the profile filter when the options carry a profile.
std::expected<ast::Document, profile::ProfileViolationError> finish_prepare(ast::Document document,
                                                                            const Options& options,
                                                                            PrepareTarget target);

// How a call with otherwise default options writes the source's raw HTML.
enum class RawHtml : std::uint8_t {
  kPass,    // passed through, as the default options do
  kEscape,  // written as escaped text (the safe mode)
};

// The HTML of `source` with the default options: the fast path, else `to_html_by_parse`.
std::string to_html(std::string_view source);

// The HTML of `source` with the default options but for the raw HTML choice. The fast path is
// offered the source first either way: a document it takes holds no raw HTML, so it writes the
// same HTML in both cases. A declined source with raw HTML passed goes to `to_html_by_parse`,
// one with raw HTML escaped to `try_to_html_with_options`.
std::string to_html(std::string_view source, RawHtml raw_html);

// The fast path's HTML of `source` with the default options, or nothing when it declines. For
// the tests and benchmarks that compare the two roads.
std::optional<std::string> try_direct_html(std::string_view source);

// The plain entry's road when the fast path declines: a parse with the HTML writer's own steps
// and a render with the default options, the id registry, footnote numbering and image
// promotion switched on only when the parse saw the markup that needs them. No depth
// measurement runs first; a ceiling met mid-render is a defect.
std::string to_html_by_parse(std::string_view source);

// `prepare_doc`'s steps for HTML (static mode as the options say), the parse leaving the closing
// index and note numbers to the render; then the option render, which measures the tree first.
std::expected<std::string, profile::ProfileViolationError> try_to_html_with_options(
    std::string_view source, const Options& options);

// The plain text of `source`: a parse with the default options and positions on (the closing
// index and note numbers left out), then the plain-text writer, which measures the tree itself.
std::string to_plain_text(std::string_view source);

// `prepare_doc`'s steps (static mode off, not HTML) after a parse with `to_plain_text`'s steps,
// the depth refusal, then the plain-text writer with the options' typography and heading ids.
std::expected<std::string, profile::ProfileViolationError> try_to_plain_text_with_options(
    std::string_view source, const Options& options);

// The ANSI terminal text of `source`, as `to_plain_text` does for plain text.
std::string to_ansi(std::string_view source);

// The ANSI counterpart of `try_to_plain_text_with_options`.
std::expected<std::string, profile::ProfileViolationError> try_to_ansi_with_options(
    std::string_view source, const Options& options);

// The Markdown of `source` with the default options: the parse of `to_plain_text` and the
// Markdown writer with its default flags.
std::string to_markdown(std::string_view source);

// `prepare_doc`'s steps for a target other than HTML after a parse with `to_plain_text`'s steps,
// then the Markdown writer with the options' typography, heading-id settings and carriers flag.
std::expected<std::string, profile::ProfileViolationError> try_to_markdown_with_options(
    std::string_view source, const Options& options);

}  // namespace tovel::engine
