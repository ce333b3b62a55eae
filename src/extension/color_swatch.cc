/*
 * Writes inline extensions named "color" as HTML swatches: the colour value with a chip, or a
 * label on a background of that colour. `render_inline_extension` takes the text of the node,
 * tests it with `is_colour_value` and goes one of three ways: text that is no colour is declined
 * or written in the generic form, a "contrast" key asks for the label, and the rest becomes a chip
 * swatch. The label needs the channels from `colour_channels`; where there are none, it falls back
 * to the chip. `open_attrs` merges computed attributes with the author's for both shapes.
 */
#include "extension/color_swatch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "base/chars.h"
#include "extension/term_text.h"
#include "common/escape.h"
#include "render/html/extension_services.h"

namespace tovel::extension {
namespace {

// The CSS Color Module Level 4 names, in lower case and byte order.
constexpr std::string_view kColourNames[] = {
    "aliceblue",
    "antiquewhite",
    "aqua",
    "aquamarine",
    "azure",
    "beige",
    "bisque",
    "black",
    "blanchedalmond",
    "blue",
    "blueviolet",
    "brown",
    "burlywood",
    "cadetblue",
    "chartreuse",
    "chocolate",
    "coral",
    "cornflowerblue",
    "cornsilk",
    "crimson",
    "cyan",
    "darkblue",
    "darkcyan",
    "darkgoldenrod",
    "darkgray",
    "darkgreen",
    "darkgrey",
    "darkkhaki",
    "darkmagenta",
    "darkolivegreen",
    "darkorange",
    "darkorchid",
    "darkred",
    "darksalmon",
    "darkseagreen",
    "darkslateblue",
    "darkslategray",
    "darkslategrey",
    "darkturquoise",
    "darkviolet",
    "deeppink",
    "deepskyblue",
    "dimgray",
    "dimgrey",
    "dodgerblue",
    "firebrick",
    "floralwhite",
    "forestgreen",
    "fuchsia",
    "gainsboro",
    "ghostwhite",
    "gold",
    "goldenrod",
    "gray",
    "green",
    "greenyellow",
    "grey",
    "honeydew",
    "hotpink",
    "indianred",
    "indigo",
    "ivory",
    "khaki",
    "lavender",
    "lavenderblush",
    "lawngreen",
    "lemonchiffon",
    "lightblue",
    "lightcoral",
    "lightcyan",
    "lightgoldenrodyellow",
    "lightgray",
    "lightgreen",
    "lightgrey",
    "lightpink",
    "lightsalmon",
    "lightseagreen",
    "lightskyblue",
    "lightslategray",
    "lightslategrey",
    "lightsteelblue",
    "lightyellow",
    "lime",
    "limegreen",
    "linen",
    "magenta",
    "maroon",
    "mediumaquamarine",
    "mediumblue",
    "mediumorchid",
    "mediumpurple",
    "mediumseagreen",
    "mediumslateblue",
    "mediumspringgreen",
    "mediumturquoise",
    "mediumvioletred",
    "midnightblue",
    "mintcream",
    "mistyrose",
    "moccasin",
    "navajowhite",
    "navy",
    "oldlace",
    "olive",
    "olivedrab",
    "orange",
    "orangered",
    "orchid",
    "palegoldenrod",
    "palegreen",
    "paleturquoise",
    "palevioletred",
    "papayawhip",
    "peachpuff",
    "peru",
    "pink",
    "plum",
    "powderblue",
    "purple",
    "rebeccapurple",
    "red",
    "rosybrown",
    "royalblue",
    "saddlebrown",
    "salmon",
    "sandybrown",
    "seagreen",
    "seashell",
    "sienna",
    "silver",
    "skyblue",
    "slateblue",
    "slategray",
    "slategrey",
    "snow",
    "springgreen",
    "steelblue",
    "tan",
    "teal",
    "thistle",
    "tomato",
    "turquoise",
    "violet",
    "wheat",
    "white",
    "whitesmoke",
    "yellow",
    "yellowgreen",
};
// Checks the count only. `is_colour_name` searches the table by halving, so a name added out of
// byte order would pass here and might not be found.
static_assert(std::size(kColourNames) == 148);

bool is_colour_hex_digit(char c) {
  return parse::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int colour_hex_value(char c) {
  if (parse::is_ascii_digit(c)) return c - '0';
  return parse::ascii_lowered(c) - 'a' + 10;
}

bool is_hex_colour(std::string_view value) {
  if (value.empty() || value.front() != '#') return false;
  const std::size_t length = value.size();
  // The lengths include the "#", leaving 3, 4, 6 or 8 digits; the forms with 4 and 8 end in the
  // alpha part.
  if (length != 4 && length != 5 && length != 7 && length != 9) return false;
  return std::all_of(value.begin() + 1, value.end(), is_colour_hex_digit);
}

// Letters and signs are absent, so `hsl(120deg, 50%, 50%)` and `rgb(-1, 0, 0)` are refused. The
// value ends up inside style text, and this narrow set keeps quotes, semicolons and further
// brackets out of it.
bool is_function_argument_byte(char c) {
  return parse::is_ascii_digit(c) || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' ||
         c == '.' || c == '/' || c == '%';
}

// The function name and its argument text, when the value is one of the four functions.
struct ColourFunction {
  std::string_view name;
  std::string_view arguments;
};
std::optional<ColourFunction> colour_function(std::string_view value) {
  const std::size_t open = value.find('(');
  if (open == std::string_view::npos || value.empty() || value.back() != ')') return std::nullopt;
  const std::string_view name = value.substr(0, open);
  // The name is compared as written, so `RGB(1,2,3)` is refused, unlike colour names, whose case
  // is ignored.
  if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return std::nullopt;
  if (open + 1 > value.size() - 1) return std::nullopt;
  const std::string_view arguments = value.substr(open + 1, value.size() - 1 - (open + 1));
  if (arguments.empty()) return std::nullopt;
  if (!std::all_of(arguments.begin(), arguments.end(), is_function_argument_byte)) {
    return std::nullopt;
  }
  // Separators alone, as in `rgb( , )`, pass the byte test, so at least one digit is asked for.
  // The number of arguments is not checked.
  if (std::none_of(arguments.begin(), arguments.end(), parse::is_ascii_digit)) return std::nullopt;
  return ColourFunction{name, arguments};
}

bool is_colour_name(std::string_view value) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), parse::is_ascii_letter)) {
    return false;
  }
  std::string lower(value);
  for (char& c : lower) c = parse::ascii_lowered(c);
  // These two are keywords outside the table, so they are tested on their own.
  if (lower == "transparent" || lower == "currentcolor") return true;
  return std::binary_search(std::begin(kColourNames), std::end(kColourNames),
                            std::string_view(lower));
}

bool is_rgb_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',' || c == '/';
}

std::optional<std::array<std::uint8_t, 3>> parse_rgb_function(std::string_view arguments) {
  std::array<std::uint8_t, 3> channels{};
  std::size_t found = 0;
  std::size_t i = 0;
  // Reads at most three numbers, so an alpha part is not looked at: `rgba(10, 20, 30, 0.5)` gives
  // 10, 20, 30. Runs of separators count as one. A channel that is no whole number, such as `50%`,
  // ends the reading with nothing.
  while (i < arguments.size() && found < 3) {
    while (i < arguments.size() && is_rgb_separator(arguments[i])) ++i;
    std::size_t end = i;
    while (end < arguments.size() && !is_rgb_separator(arguments[end])) ++end;
    if (end == i) break;
    const std::optional<std::uint8_t> channel = parse_integer_byte(arguments.substr(i, end - i));
    if (!channel) return std::nullopt;
    channels[found++] = *channel;
    i = end;
  }
  if (found < 3) return std::nullopt;
  return channels;
}

// Without the key "contrast": in the map and in every key slot of the order.
ast::Attrs without_contrast(const ast::Attrs& attrs) {
  ast::Attrs copy = attrs;
  copy.key_values.erase("contrast");
  std::erase_if(copy.order, [](const ast::AttrSlot& slot) {
    const std::string* name = slot.key_name();
    return name != nullptr && *name == "contrast";
  });
  return copy;
}

struct SwatchExtraAttr {
  std::string_view name;
  std::string value;
};

bool swatch_holds_key(const ast::OptAttrs& attrs, std::string_view key) {
  return attrs && attrs->key_values.contains(std::string(key));
}

// The attribute text of a swatch or label: the class list (base, extras, then the author's),
// the computed style and extra attributes unless the author wrote them, then the author's id
// and keys.
std::string open_attrs(const ast::OptAttrs& attrs, std::string_view base,
                       const std::vector<std::string_view>& extra_classes,
                       const std::optional<std::string>& style,
                       const std::vector<SwatchExtraAttr>& extra_attrs) {
  std::vector<std::string> classes;
  std::size_t i = 0;
  // `end` is held to the size of `base`, so the last word ends the loop: for "swatch" `end` is 6,
  // then `i` is 7. Doubled spaces give no empty class.
  while (i <= base.size()) {
    const std::size_t end = std::min(base.find(' ', i), base.size());
    if (end > i) classes.emplace_back(base.substr(i, end - i));
    i = end + 1;
  }
  const auto listed = [&](std::string_view name) {
    return std::find(classes.begin(), classes.end(), name) != classes.end();
  };
  for (std::string_view extra : extra_classes) {
    if (!listed(extra)) classes.emplace_back(extra);
  }
  // Marks where the computed classes end. An authored class is dropped only when it repeats one of
  // those; the iterators are taken anew in each round because `emplace_back` may move the storage.
  const std::size_t computed = classes.size();
  if (attrs) {
    for (std::string_view authored : render::html::sanitized_classes(attrs->classes)) {
      if (std::find(classes.begin(), classes.begin() + computed, authored) ==
          classes.begin() + computed) {
        classes.emplace_back(authored);
      }
    }
  }
  std::string out = " class=\"";
  for (std::size_t k = 0; k < classes.size(); ++k) {
    if (k != 0) out += ' ';
    common::write_escaped_attr(out, classes[k]);
  }
  out += '"';
  if (style && !swatch_holds_key(attrs, "style")) {
    out += " style=\"";
    common::write_escaped_attr(out, *style);
    out += '"';
  }
  for (const SwatchExtraAttr& extra : extra_attrs) {
    if (swatch_holds_key(attrs, extra.name)) continue;
    out += fmt::format(" {}=\"{}\"", common::escape_attr(extra.name), common::escape_attr(extra.value));
  }
  if (attrs) out += render::html::render_attrs_after_class(*attrs);
  return out;
}

}  // namespace

// "300" is cut to 255, while "70000" gives nothing. Signs, points and percent signs are no digits
// and give nothing as well.
std::optional<std::uint8_t> parse_integer_byte(std::string_view piece) {
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), parse::is_ascii_digit)) {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  for (const char c : piece) {
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, which also keeps long input from overflowing: at most 65535 * 10 +
    // 9 is reached before the return.
    if (number > 65535) return std::nullopt;
  }
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(number, 255));
}

bool is_colour_value(std::string_view value) {
  return is_hex_colour(value) || colour_function(value).has_value() || is_colour_name(value);
}

// Gives the red, green and blue parts, or nothing for values they are not worked out for, among
// them names, `hsl` forms and hex colours whose alpha is 0. `#f80` gives 255, 136 and 0.
std::optional<std::array<std::uint8_t, 3>> colour_channels(std::string_view value) {
  if (is_hex_colour(value)) {
    const std::string_view digits = value.substr(1);
    if (digits.size() == 4 && digits[3] == '0') return std::nullopt;
    if (digits.size() == 8 && digits.substr(6) == "00") return std::nullopt;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t k = 0; k < 3; ++k) {
      if (digits.size() <= 4) {
        // One digit stands for the same digit twice, and d * 16 + d is d * 17: "8" becomes 136,
        // the same as "88".
        channels[k] = static_cast<std::uint8_t>(colour_hex_value(digits[k]) * 17);
      } else {
        channels[k] = static_cast<std::uint8_t>(colour_hex_value(digits[2 * k]) * 16 +
                                                colour_hex_value(digits[2 * k + 1]));
      }
    }
    return channels;
  }
  const std::optional<ColourFunction> function = colour_function(value);
  if (function && (function->name == "rgb" || function->name == "rgba")) {
    return parse_rgb_function(function->arguments);
  }
  return std::nullopt;
}

std::optional<std::string> ColorSwatch::render_inline_extension(
    const ast::InlineExtension& node, const RenderContext& context) const {
  if (node.name != "color") return std::nullopt;
  const std::string text = term_text(node.content, TermTextKind::ColourValue);
  const std::string value(parse::trim_unicode_white_space(text));
  const bool contrast = swatch_holds_key(node.attrs, "contrast");
  // From here on `attrs` lacks "contrast", so the key that steers the output does not reach the
  // HTML. `node.attrs` can be read where `contrast` is true, as the key was found in it.
  const ast::OptAttrs attrs = contrast ? ast::OptAttrs(without_contrast(*node.attrs)) : node.attrs;

  if (!is_colour_value(value)) {
    // Without the key, declining leaves the node to the caller. With it, attributes are present,
    // so `attrs->classes` below has something to point at.
    if (!contrast) return std::nullopt;
    // The generic form of an inline extension, written here so that "contrast" stays out.
    const std::string generic = fmt::format("ext-{}", name());
    std::vector<std::string_view> listed{generic};
    for (std::string_view authored : render::html::sanitized_classes(attrs->classes)) {
      if (std::find(listed.begin(), listed.end(), authored) == listed.end()) {
        listed.push_back(authored);
      }
    }
    const std::string classes = fmt::format("{}", fmt::join(listed, " "));
    return fmt::format(
        "<span class=\"{}\"{}>{}</span>", common::escape_attr(classes),
        render::html::render_attrs_after_class(*attrs),
        render::html::render_inlines_at_link_depth(node.content, context.options, 0));
  }

  if (contrast) {
    if (const auto channels = colour_channels(value)) {
      // The weights add up to 1000, so the limit of 128000 is a weighted mean of 128. `#f00`
      // reaches 299 * 255 = 76245 and gets white text, `#0f0` reaches 587 * 255 = 149685 and gets
      // black; `#808080` lands on the limit and gets black.
      const std::uint32_t brightness =
          299u * (*channels)[0] + 587u * (*channels)[1] + 114u * (*channels)[2];
      const std::string_view ink = brightness >= 128000 ? "#000" : "#fff";
      std::string out = "<span";
      out += open_attrs(attrs, "swatch-label", {}, std::nullopt, {});
      // `open_attrs` gets no computed style here, so this one is added after the author's
      // attributes, and left out when they hold a "style" already.
      if (!swatch_holds_key(attrs, "style")) {
        out += " style=\"";
        common::write_escaped_attr(out, fmt::format("background:{};color:{}", value, ink));
        out += '"';
      }
      out += '>';
      common::write_escaped_text(out, value);
      out += "</span>";
      return out;
    }
  }

  // Reached without "contrast", and also with it when the colour has no channels, as for `red` or
  // an `hsl` value.
  std::string value_html = common::escape_text(value);
  const std::string_view chip_classes = options_.shape == ChipShape::Plain ? "swatch-chip"
                                        : options_.shape == ChipShape::Round
                                            ? "swatch-chip swatch-chip-round"
                                            : "swatch-chip swatch-chip-ring";
  const std::string_view chip_property =
      options_.shape == ChipShape::Ring ? "border-color" : "background-color";
  const std::string chip = fmt::format("<span class=\"{}\" style=\"{}:{}\"></span>", chip_classes,
                                       chip_property, common::escape_attr(value));
  std::vector<std::string_view> extra_classes;
  std::optional<std::string> style;
  std::vector<SwatchExtraAttr> extra_attrs;
  if (options_.tint) {
    extra_classes.push_back("swatch-tint");
    // Goes through `open_attrs`, so an authored "style" replaces the tint but not the class; the
    // chip keeps its own style either way.
    style = fmt::format("background-color:color-mix(in srgb, {} 12%, transparent)", value);
  }
  std::string inner;
  // Here the value shows only as the title, and `reveal` has no effect, since only the other
  // layouts read it. An authored "title" takes the place of the value.
  if (options_.layout == SwatchLayout::ChipOnly) {
    extra_classes.push_back("swatch-chip-only");
    extra_attrs.push_back({"title", value});
    inner = chip;
  } else {
    if (options_.reveal) {
      extra_classes.push_back("swatch-reveal");
      extra_attrs.push_back({"tabindex", "0"});
      value_html = fmt::format("<span class=\"swatch-val\">{}</span>", value_html);
    }
    inner = options_.layout == SwatchLayout::ValueThenChip ? value_html + " " + chip
                                                           : chip + " " + value_html;
  }
  return fmt::format("<span{}>{}</span>",
                     open_attrs(attrs, "swatch", extra_classes, style, extra_attrs), inner);
}

}  // namespace tovel::extension
