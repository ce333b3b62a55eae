/*
 * Builds configured extension objects from Python options dicts, driven by tables. Each row of
 * kConfigurableExtensions joins an extension key to its accepted option names, the typed specs for
 * reading them and a build function. A caller finds the row with configurable_extension, runs
 * check_option_keys to refuse unknown names, then calls read_configured_extension, which converts
 * the values through ValueReader into a ReadValues and hands that to the builder. Builders start
 * from the extension's defaults and replace what was given; conversion failures are reported
 * before them, as a false or null return with a Python exception set.
 */
#include "extension_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "args.h"
#include "base/quoted.h"
#include "extension/autolink.h"
#include "extension/code_group.h"
#include "extension/external_links.h"
#include "extension/fenced_render.h"
#include "extension/heading_level_shift.h"
#include "extension/heading_numbers.h"
#include "extension/heading_permalinks.h"
#include "extension/heading_reference.h"
#include "extension/img_fence.h"
#include "extension/math_block.h"
#include "extension/registry.h"
#include "extension/table_of_contents.h"
#include "extension/tabs.h"
#include "extension/wikilinks.h"
#include "py_ref.h"

namespace tovel::py {

// What a value must be.
enum class ValueKind : std::uint8_t {
  Str,       // a str
  Bool,      // True or False
  Byte,      // an int from 0 to 255
  StrList,   // a sequence (not a str) of str
  ByteList,  // a sequence (not a str) of int from 0 to 255
  Word,      // a str equal to one of the option's words
};

// Which error a value of the wrong type raises.
enum class WrongType : std::uint8_t { Mapped, Host };

// One option as ValueReader sees it: the kind selects the check and the type stored in
// OptionValue, and words matters for ValueKind::Word alone. The views point at constants, so a
// spec owns nothing.
struct OptionSpec {
  std::string_view key;
  ValueKind kind;
  // Mapped gives a text naming the option and the extension; Host gives the plain conversion text
  // naming the value's Python type.
  WrongType wrong = WrongType::Mapped;
  std::span<const std::string_view> words = {};
};

using OptionValue = std::variant<std::string, bool, std::uint8_t, std::vector<std::string>,
                                 std::vector<std::uint8_t>, std::size_t>;

// The values found, by option key; a key left out of the dict has none.
class ReadValues {
 public:
  // Appends without looking for an earlier entry, and get would return the first of two. Each spec
  // is read once, so a key occurs once as long as no read table repeats it. The key's characters
  // must outlive this object.
  void set(std::string_view key, OptionValue value) { values_.emplace_back(key, std::move(value)); }
  // Null means either that the key has no value or that the value is held as another type, so T
  // has to match the option's kind: std::uint8_t for Byte, std::size_t for Word. The pointer is
  // valid until the next set.
  template <class T>
  const T* get(std::string_view key) const {
    for (const auto& [name, value] : values_) {
      if (name == key) return std::get_if<T>(&value);
    }
    return nullptr;
  }
  // Replaces `field` with the str read under `key`, when there is one.
  void take_str(std::string_view key, std::string& field) const {
    if (const auto* text = get<std::string>(key)) field = *text;
  }

 private:
  std::vector<std::pair<std::string_view, OptionValue>> values_;
};

using Builder = std::unique_ptr<extension::TovelExtension> (*)(const ReadValues& values);

// listed and read must name the same options: one found in listed alone would be accepted and then
// ignored, and one found in read alone would be refused as unknown before it is read.
struct ConfigurableExtension {
  std::string_view key;
  // The accepted option keys, in the order the error text lists them.
  std::span<const std::string_view> listed;
  // The options in the order their values are checked.
  std::span<const OptionSpec> read;
  Builder build;
};

namespace {

// The words of each enumeration, in the order of its values.
constexpr std::string_view kTabsModeWords[] = {"css", "aria"};
// The index of a word is cast straight to extension::CrossrefStyle, so reordering these changes
// the meaning of existing options.
constexpr std::string_view kCrossrefWords[] = {"number", "number-title", "title"};
constexpr std::string_view kListTypeWords[] = {"ul", "ol"};
constexpr std::string_view kPositionWords[] = {"top", "bottom"};
// build_fenced_render compares the index with 1, which is "json" here.
constexpr std::string_view kContentModeWords[] = {"text", "json"};

std::unique_ptr<extension::TovelExtension> build_tabs(const ReadValues& values) {
  extension::TabsOptions options;
  values.take_str("wrapper_class", options.wrapper_class);
  values.take_str("tab_class", options.tab_class);
  values.take_str("label_class", options.label_class);
  values.take_str("radio_class", options.radio_class);
  values.take_str("id_prefix", options.id_prefix);
  // Index 1 is "aria" in kTabsModeWords; index 0, "css", takes the other branch. When mode is left
  // out, the default of TabsOptions stands.
  if (const auto* mode = values.get<std::size_t>("mode")) {
    options.mode = *mode == 1 ? extension::TabsMode::Aria : extension::TabsMode::Css;
  }
  return std::make_unique<extension::Tabs>(std::move(options));
}

// Same pattern as build_tabs, but without a mode. A str given as empty still replaces the default,
// because take_str tests for presence rather than content.
std::unique_ptr<extension::TovelExtension> build_code_group(const ReadValues& values) {
  extension::CodeGroupOptions options;
  values.take_str("wrapper_class", options.wrapper_class);
  values.take_str("panel_class", options.panel_class);
  values.take_str("label_class", options.label_class);
  values.take_str("radio_class", options.radio_class);
  values.take_str("id_prefix", options.id_prefix);
  return std::make_unique<extension::CodeGroup>(std::move(options));
}

// The renderer's record from the given languages (the single language "mermaid" when none
// were given), class, tag and content mode; the figure options then replace what the record
// chose.
std::unique_ptr<extension::TovelExtension> build_fenced_render(const ReadValues& values) {
  const auto* languages = values.get<std::vector<std::string>>("languages");
  const auto* css_class = values.get<std::string>("css_class");
  const auto* tag = values.get<std::string>("tag");
  const auto* mode = values.get<std::size_t>("content_mode");
  // nullopt and an empty string remain distinct here, so make can tell an option left out from one
  // given as empty. An empty languages sequence is likewise passed as an empty list and does not
  // bring back "mermaid".
  extension::FencedRenderOptions options = extension::FencedRenderOptions::make(
      languages != nullptr ? *languages : std::vector<std::string>{"mermaid"},
      css_class != nullptr ? std::optional<std::string>(*css_class) : std::nullopt,
      tag != nullptr ? std::optional<std::string>(*tag) : std::nullopt,
      mode != nullptr && *mode == 1 ? extension::ContentMode::Json : extension::ContentMode::Text);
  if (const auto* wrap = values.get<bool>("wrap_in_figure")) options.wrap_in_figure = *wrap;
  values.take_str("figure_class", options.figure_class);
  return std::make_unique<extension::FencedRender>(std::move(options));
}

std::unique_ptr<extension::TovelExtension> build_math_block(const ReadValues& values) {
  extension::MathBlockOptions options;
  values.take_str("language", options.language);
  return std::make_unique<extension::MathBlock>(std::move(options));
}

// The permissions start from the defaults; inline SVG is never turned on from Python.
std::unique_ptr<extension::TovelExtension> build_img_fence(const ReadValues& values) {
  extension::SvgPermissions permissions;
  // Tests the pointer, not the bool it points to, so an explicit False overrides a default of
  // true.
  if (const auto* on = values.get<bool>("allow_style")) permissions.allow_style = *on;
  if (const auto* on = values.get<bool>("allow_links")) permissions.allow_links = *on;
  if (const auto* on = values.get<bool>("allow_animation")) permissions.allow_animation = *on;
  if (const auto* on = values.get<bool>("allow_external_images")) {
    permissions.allow_external_images = *on;
  }
  return std::make_unique<extension::ImgFence>(permissions);
}

std::unique_ptr<extension::TovelExtension> build_external_links(const ReadValues& values) {
  extension::ExternalLinksOptions options;
  values.take_str("target", options.target);
  values.take_str("rel", options.rel);
  if (const auto* nofollow = values.get<bool>("nofollow")) options.nofollow = *nofollow;
  return std::make_unique<extension::ExternalLinks>(
      extension::ExternalLinks::with_options(options));
}

std::unique_ptr<extension::TovelExtension> build_heading_numbers(const ReadValues& values) {
  extension::HeadingNumbersOptions options;
  if (const auto* level = values.get<std::uint8_t>("min_level")) options.min_level = *level;
  values.take_str("label", options.label);
  if (const auto* style = values.get<std::size_t>("crossref")) {
    // The index is 0, 1 or 2, being an offset into kCrossrefWords: "title" arrives as 2.
    options.crossref = static_cast<extension::CrossrefStyle>(*style);
  }
  return std::make_unique<extension::HeadingNumbers>(std::move(options));
}

// The title and the collapsible form keep their defaults: Python offers no option for them.
std::unique_ptr<extension::TovelExtension> build_table_of_contents(const ReadValues& values) {
  extension::TableOfContentsOptions options;
  if (const auto* level = values.get<std::uint8_t>("min_level")) options.min_level = *level;
  if (const auto* level = values.get<std::uint8_t>("max_level")) options.max_level = *level;
  values.take_str("css_class", options.css_class);
  if (const auto* lower = values.get<bool>("lowercase_ids")) options.lowercase_ids = *lower;
  if (const auto* type = values.get<std::size_t>("list_type")) {
    // "ul" arrives as 0 and "ol" as 1, cast without a further range check because read_word
    // refuses anything else.
    options.list_type = static_cast<extension::TocListType>(*type);
  }
  if (const auto* position = values.get<std::size_t>("position")) {
    options.position = static_cast<extension::TocPosition>(*position);
  }
  return std::make_unique<extension::TableOfContents>(std::move(options));
}

std::unique_ptr<extension::TovelExtension> build_heading_level_shift(const ReadValues& values) {
  const auto* shift = values.get<std::uint8_t>("shift");
  // 1 applies when shift is left out; an explicit 0 is kept, since the test is on the pointer.
  return std::make_unique<extension::HeadingLevelShift>(
      extension::HeadingLevelShift::with_options(shift != nullptr ? *shift : 1));
}

std::unique_ptr<extension::TovelExtension> build_heading_reference(const ReadValues& values) {
  const auto* css_class = values.get<std::string>("css_class");
  return std::make_unique<extension::HeadingReference>(css_class != nullptr ? *css_class
                                                                            : "heading-ref");
}

std::unique_ptr<extension::TovelExtension> build_heading_permalinks(const ReadValues& values) {
  extension::HeadingPermalinksOptions options;
  values.take_str("symbol", options.symbol);
  values.take_str("css_class", options.css_class);
  values.take_str("aria_label", options.aria_label);
  // Replaces the default levels as a whole rather than adding to them: [2, 3] leaves exactly those
  // two, and an empty sequence leaves none.
  if (const auto* levels = values.get<std::vector<std::uint8_t>>("levels"))
    options.levels = *levels;
  if (const auto* on = values.get<bool>("prepend")) options.prepend = *on;
  if (const auto* on = values.get<bool>("show_on_hover")) options.show_on_hover = *on;
  if (const auto* on = values.get<bool>("copy_to_clipboard")) options.copy_to_clipboard = *on;
  if (const auto* on = values.get<bool>("lowercase_ids")) options.lowercase_ids = *on;
  return std::make_unique<extension::HeadingPermalinks>(std::move(options));
}

std::unique_ptr<extension::TovelExtension> build_autolink(const ReadValues& values) {
  extension::AutolinkOptions options;
  if (const auto* schemes = values.get<std::vector<std::string>>("allowed_schemes")) {
    options.allowed_schemes = *schemes;
  }
  return std::make_unique<extension::Autolink>(
      extension::Autolink::with_options(std::move(options)));
}

std::unique_ptr<extension::TovelExtension> build_wikilinks(const ReadValues& values) {
  extension::WikilinksOptions options;
  values.take_str("css_class", options.css_class);
  if (const auto* on = values.get<bool>("new_window")) options.new_window = *on;
  return std::make_unique<extension::Wikilinks>(
      extension::Wikilinks::with_options(std::move(options)));
}

// Keys are written with dashes because configurable_extension compares exactly, and
// extension_list.cc turns "_" into "-" before it asks.
constexpr std::string_view kImgFence = "img-fence";
constexpr std::string_view kExternalLinks = "external-links";
constexpr std::string_view kAutolink = "autolink";
constexpr std::string_view kHeadingNumbers = "heading-numbers";
constexpr std::string_view kTableOfContents = "table-of-contents";
constexpr std::string_view kMathBlock = "math-block";
constexpr std::string_view kHeadingLevelShift = "heading-level-shift";
constexpr std::string_view kWikilinks = "wikilinks";
constexpr std::string_view kHeadingReference = "heading-reference";
constexpr std::string_view kHeadingPermalinks = "heading-permalinks";

// mode comes first in the accepted list of the error text but last in kTabsRead, so with both a
// bad tab_class and a bad mode, the tab_class error is the one raised.
constexpr std::string_view kTabsListed[] = {"mode",        "wrapper_class", "tab_class",
                                            "label_class", "radio_class",   "id_prefix"};
constexpr OptionSpec kTabsRead[] = {
    {"wrapper_class", ValueKind::Str}, {"tab_class", ValueKind::Str},
    {"label_class", ValueKind::Str},   {"radio_class", ValueKind::Str},
    {"id_prefix", ValueKind::Str},     {"mode", ValueKind::Word, WrongType::Mapped, kTabsModeWords},
};

constexpr std::string_view kImgFenceListed[] = {"allow_style", "allow_links", "allow_animation",
                                                "allow_external_images"};
// Host on all four: {"allow_style": 1} raises "'int' object cannot be converted to 'bool'",
// without the option's name.
constexpr OptionSpec kImgFenceRead[] = {
    {"allow_style", ValueKind::Bool, WrongType::Host},
    {"allow_links", ValueKind::Bool, WrongType::Host},
    {"allow_animation", ValueKind::Bool, WrongType::Host},
    {"allow_external_images", ValueKind::Bool, WrongType::Host},
};

constexpr std::string_view kExternalLinksListed[] = {"target", "rel", "nofollow"};
constexpr OptionSpec kExternalLinksRead[] = {
    {"target", ValueKind::Str}, {"rel", ValueKind::Str}, {"nofollow", ValueKind::Bool}};

constexpr std::string_view kAutolinkListed[] = {"allowed_schemes"};
constexpr OptionSpec kAutolinkRead[] = {{"allowed_schemes", ValueKind::StrList}};

constexpr std::string_view kHeadingNumbersListed[] = {"min_level", "label", "crossref"};
// A Word row has to pass its word list: with the default empty span, every str would be refused as
// unknown.
constexpr OptionSpec kHeadingNumbersRead[] = {
    {"min_level", ValueKind::Byte},
    {"label", ValueKind::Str},
    {"crossref", ValueKind::Word, WrongType::Mapped, kCrossrefWords},
};

constexpr std::string_view kTableOfContentsListed[] = {"min_level", "max_level", "list_type",
                                                       "css_class", "position",  "lowercase_ids"};
constexpr OptionSpec kTableOfContentsRead[] = {
    {"min_level", ValueKind::Byte},
    {"max_level", ValueKind::Byte},
    {"css_class", ValueKind::Str},
    {"lowercase_ids", ValueKind::Bool},
    {"list_type", ValueKind::Word, WrongType::Mapped, kListTypeWords},
    {"position", ValueKind::Word, WrongType::Mapped, kPositionWords},
};

constexpr std::string_view kMathBlockListed[] = {"language"};
constexpr OptionSpec kMathBlockRead[] = {{"language", ValueKind::Str}};

constexpr std::string_view kFencedRenderListed[] = {
    "languages", "css_class", "tag", "content_mode", "wrap_in_figure", "figure_class"};
// content_mode is read first, so an unknown mode is raised even when languages is also wrong.
// languages, css_class and tag raise Host texts, the other three Mapped ones.
constexpr OptionSpec kFencedRenderRead[] = {
    {"content_mode", ValueKind::Word, WrongType::Mapped, kContentModeWords},
    {"languages", ValueKind::StrList, WrongType::Host},
    {"css_class", ValueKind::Str, WrongType::Host},
    {"tag", ValueKind::Str, WrongType::Host},
    {"wrap_in_figure", ValueKind::Bool},
    {"figure_class", ValueKind::Str},
};

constexpr std::string_view kHeadingLevelShiftListed[] = {"shift"};
// Byte leaves no room for a negative shift: -1 fails as a wrong type.
constexpr OptionSpec kHeadingLevelShiftRead[] = {{"shift", ValueKind::Byte}};

constexpr std::string_view kWikilinksListed[] = {"css_class", "new_window"};
constexpr OptionSpec kWikilinksRead[] = {{"css_class", ValueKind::Str},
                                         {"new_window", ValueKind::Bool}};

constexpr std::string_view kHeadingReferenceListed[] = {"css_class"};
constexpr OptionSpec kHeadingReferenceRead[] = {{"css_class", ValueKind::Str}};

constexpr std::string_view kCodeGroupListed[] = {"wrapper_class", "panel_class", "label_class",
                                                 "radio_class", "id_prefix"};
constexpr OptionSpec kCodeGroupRead[] = {
    {"wrapper_class", ValueKind::Str}, {"panel_class", ValueKind::Str},
    {"label_class", ValueKind::Str},   {"radio_class", ValueKind::Str},
    {"id_prefix", ValueKind::Str},
};

constexpr std::string_view kHeadingPermalinksListed[] = {
    "symbol",  "css_class",     "aria_label",        "levels",
    "prepend", "show_on_hover", "copy_to_clipboard", "lowercase_ids"};
// levels is the one ByteList in these tables; an item outside 0 to 255 fails the whole option.
constexpr OptionSpec kHeadingPermalinksRead[] = {
    {"symbol", ValueKind::Str},
    {"css_class", ValueKind::Str},
    {"aria_label", ValueKind::Str},
    {"levels", ValueKind::ByteList},
    {"prepend", ValueKind::Bool},
    {"show_on_hover", ValueKind::Bool},
    {"copy_to_clipboard", ValueKind::Bool},
    {"lowercase_ids", ValueKind::Bool},
};

// The count is written out, so a new row needs it raised as well. Row order has no effect on
// lookups while the keys are distinct.
const std::array<ConfigurableExtension, 13> kConfigurableExtensions = {{
    {"tabs", kTabsListed, kTabsRead, build_tabs},
    {kImgFence, kImgFenceListed, kImgFenceRead, build_img_fence},
    {kExternalLinks, kExternalLinksListed, kExternalLinksRead, build_external_links},
    {kAutolink, kAutolinkListed, kAutolinkRead, build_autolink},
    {kHeadingNumbers, kHeadingNumbersListed, kHeadingNumbersRead, build_heading_numbers},
    {kTableOfContents, kTableOfContentsListed, kTableOfContentsRead, build_table_of_contents},
    {kMathBlock, kMathBlockListed, kMathBlockRead, build_math_block},
    {"fenced-render", kFencedRenderListed, kFencedRenderRead, build_fenced_render},
    {kHeadingLevelShift, kHeadingLevelShiftListed, kHeadingLevelShiftRead,
     build_heading_level_shift},
    {kWikilinks, kWikilinksListed, kWikilinksRead, build_wikilinks},
    {kHeadingReference, kHeadingReferenceListed, kHeadingReferenceRead, build_heading_reference},
    {"code-group", kCodeGroupListed, kCodeGroupRead, build_code_group},
    {kHeadingPermalinks, kHeadingPermalinksListed, kHeadingPermalinksRead,
     build_heading_permalinks},
}};

bool raise_option_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

std::string joined_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// The text of a str, or nothing with the exception set (a str that is not valid UTF-8).
std::optional<std::string_view> str_text(PyObject* text) {
  // The view points into the UTF-8 buffer that the str object keeps, so it is valid while that
  // object lives. Callers test PyUnicode_Check first.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

// The byte an int from 0 to 255 holds; nothing for anything else (no exception set).
std::optional<std::uint8_t> small_int(PyObject* value) {
  // bool is a subclass of int in Python, so True passes and reads as 1; a float such as 2.0 does
  // not.
  if (!PyLong_Check(value)) return std::nullopt;
  int overflow = 0;
  // An int too large for long sets overflow and raises nothing, which leaves the choice of error
  // to the caller. 255 passes, while 256, -1 and 2**80 all give nothing.
  const long number = PyLong_AsLongAndOverflow(value, &overflow);
  if (overflow != 0 || number < 0 || number > 255) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

// Reads one value; false with the exception set. `shown_key` is the extension key for the
// error texts.
class ValueReader {
 public:
  // Keeps a reference to spec, so the reader must not outlive it; read_configured_extension uses
  // the reader within one expression.
  ValueReader(const OptionSpec& spec, std::string_view extension_key)
      : spec_(spec), extension_key_(extension_key) {}

  bool read(PyObject* value, OptionValue& out) const {
    // Each case stores the OptionValue alternative that the builders ask for through get, so a new
    // kind needs both sides changed. None is refused by all of them, because absence is expressed
    // by leaving the key out.
    switch (spec_.kind) {
      case ValueKind::Str: {
        if (!PyUnicode_Check(value)) return wrong(value, "str");
        const auto text = str_text(value);
        if (!text) return false;
        out = std::string(*text);
        return true;
      }
      case ValueKind::Bool:
        if (!PyBool_Check(value)) return wrong(value, "bool");
        out = value == Py_True;
        return true;
      case ValueKind::Byte: {
        const auto number = small_int(value);
        // An int out of range is reported as a wrong type, a TypeError, so 300 and "3" for
        // min_level end in the same text.
        if (!number) return wrong(value, "u8");
        out = *number;
        return true;
      }
      case ValueKind::StrList:
        return read_list<std::string>(value, out);
      case ValueKind::ByteList:
        return read_list<std::uint8_t>(value, out);
      case ValueKind::Word:
        return read_word(value, out);
    }
    return false;
  }

 private:
  // The wrong-type error of this option.
  bool wrong(PyObject* value, const char* kind) const {
    // The value may be the option's own or one item of a sequence, and the Host text names the
    // type of whichever it is: ["mermaid", 5] for languages gives "'int' object cannot be
    // converted to 'str'".
    if (spec_.wrong == WrongType::Host) return raise_wrong_type(value, kind);
    const std::string text = fmt::format("option {} for extension {} has the wrong type",
                                         quoted_form(spec_.key), quoted_form(extension_key_));
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }

  // Converts the items one by one into a local vector and assigns out at the end, so a failing
  // item leaves out untouched.
  template <class Item>
  bool read_list(PyObject* value, OptionValue& out) const {
    constexpr bool kTexts = std::is_same_v<Item, std::string>;
    // A str is a sequence of one-character strs, never a list of them.
    if (PyUnicode_Check(value)) {
      if (spec_.wrong == WrongType::Host) {
        PyErr_SetString(PyExc_TypeError, "a 'str' is not accepted as a sequence of 'str'");
        return false;
      }
      return wrong(value, "Sequence");
    }
    // Lists and tuples pass; sets and dicts do not count as sequences here.
    if (!PySequence_Check(value)) return wrong(value, "Sequence");
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return false;
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      // PySequence_GetItem returns a new reference, hence steal. If the sequence shrinks during
      // the loop, a null with its exception ends the read; items added after the size was taken
      // are not seen.
      const Ref item = Ref::steal(PySequence_GetItem(value, i));
      if (!item) return false;
      if constexpr (kTexts) {
        if (!PyUnicode_Check(item.get())) return wrong(item.get(), "str");
        const auto text = str_text(item.get());
        if (!text) return false;
        items.emplace_back(*text);
      } else {
        const auto number = small_int(item.get());
        if (!number) return wrong(item.get(), "u8");
        items.push_back(*number);
      }
    }
    out = std::move(items);
    return true;
  }

  // A value that is not a str gives a TypeError, a str outside the list a ValueError. The match is
  // exact, so "ARIA" is refused for mode.
  bool read_word(PyObject* value, OptionValue& out) const {
    if (!PyUnicode_Check(value)) return wrong(value, "str");
    const auto text = str_text(value);
    if (!text) return false;
    const auto found = std::find(spec_.words.begin(), spec_.words.end(), *text);
    if (found == spec_.words.end()) {
      return raise_option_value_error(fmt::format(
          "unknown value {} for option {} of extension {} (accepted: {})", quoted_form(*text),
          quoted_form(spec_.key), quoted_form(extension_key_), joined_words(spec_.words)));
    }
    // Stores the position, not the text: "bottom" in kPositionWords becomes 1.
    out = static_cast<std::size_t>(found - spec_.words.begin());
    return true;
  }

  const OptionSpec& spec_;
  std::string_view extension_key_;
};

}  // namespace

// Null tells the caller that the extension takes no options. Otherwise the pointer refers to the
// static table, so the caller does not own it.
const ConfigurableExtension* configurable_extension(std::string_view key) {
  for (const ConfigurableExtension& row : kConfigurableExtensions) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// Runs over the whole dict before any value is converted, so a misspelt option is reported ahead
// of a bad value. With several unknown names, the first in dict order is raised.
bool check_option_keys(PyObject* options, const ConfigurableExtension& row) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(options, &position, &key, &value)) {
    if (!PyUnicode_Check(key)) return raise_wrong_type(key, "str");
    const auto option = str_text(key);
    if (!option) return false;
    if (std::find(row.listed.begin(), row.listed.end(), *option) != row.listed.end()) continue;
    return raise_option_value_error(fmt::format("unknown option {} for extension {} (accepted: {})",
                                                quoted_form(*option), quoted_form(row.key),
                                                joined_words(row.listed)));
  }
  return true;
}

// Walks the spec table rather than the dict, which fixes the order of the checks whatever order
// the caller wrote. An unknown key would go unnoticed here, so check_option_keys has to run first.
std::unique_ptr<extension::TovelExtension> read_configured_extension(
    PyObject* options, const ConfigurableExtension& row) {
  ReadValues values;
  for (const OptionSpec& spec : row.read) {
    const Ref key = Ref::steal(
        PyUnicode_FromStringAndSize(spec.key.data(), static_cast<Py_ssize_t>(spec.key.size())));
    if (!key) return nullptr;
    // Unlike PyDict_GetItem, this call keeps an exception raised during the lookup, and null alone
    // does not tell a missing key from a failure.
    PyObject* found = PyDict_GetItemWithError(options, key.get());
    if (found == nullptr) {
      if (PyErr_Occurred() != nullptr) return nullptr;
      continue;
    }
    // Held while it is read: reading a sequence may run code that changes the dict.
    const Ref value = Ref::borrow(found);
    OptionValue read;
    if (!ValueReader(spec, row.key).read(value.get(), read)) return nullptr;
    values.set(spec.key, std::move(read));
  }
  // Reached once every given value has been converted, so a bad option leaves no partly configured
  // object.
  return row.build(values);
}

}  // namespace tovel::py
