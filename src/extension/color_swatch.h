// The colour-swatch extension: a colour value written «:color[#ff8800]» is shown as a small
// chip painted in the colour next to the value, or, when the author adds a "contrast" key,
// as a label painted in the colour with black or white text, whichever reads better.
//
// A value is a colour when it is a hexadecimal colour (#rgb, #rgba, #rrggbb, #rrggbbaa), an
// rgb/rgba/hsl/hsla function of plain numbers, or a CSS colour name ("transparent" and
// "currentcolor" included); other values are declined and written by the HTML writer as any
// inline extension, unless the "contrast" key asks this extension to write them, in which
// case it writes that generic form itself so the key does not reach the output.
//
// Invariants:
// - Every text taken from the value or the attributes is escaped before it reaches the HTML.
// - An authored "style", "title" or "tabindex" replaces the one the extension would write.
// - The extension keeps no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ast.h"
#include "model/extension.h"

namespace tovel::extension {

// The order of chip and value text.
enum class SwatchLayout : std::uint8_t { ChipThenValue = 0, ValueThenChip = 1, ChipOnly = 2 };
// The chip's shape class, and whether the colour paints its background or its border.
enum class ChipShape : std::uint8_t { Plain = 0, Round = 1, Ring = 2 };

struct ColorSwatchOptions {
  // Add the class "swatch-tint" and a tinted background.
  bool tint = false;
  // Make the value text revealable: class "swatch-reveal", tabindex 0, value in its own span.
  bool reveal = false;
  SwatchLayout layout = SwatchLayout::ChipThenValue;
  ChipShape shape = ChipShape::Plain;
};

class ColorSwatch final : public TovelExtension {
 public:
  explicit ColorSwatch(ColorSwatchOptions options = {}) : options_(options) {}

  std::string_view name() const override { return "color"; }
  std::optional<std::string> render_inline_extension(const ast::InlineExtension& node,
                                                     const RenderContext& context) const override;

 private:
  ColorSwatchOptions options_;
};

// True when the trimmed value text is a colour (see above).
bool is_colour_value(std::string_view value);

// Red, green and blue of a colour value for the contrast label; nothing for a fully
// transparent hexadecimal colour, for hsl functions, names, and rgb functions whose first
// three arguments are not plain integers.
std::optional<std::array<std::uint8_t, 3>> colour_channels(std::string_view value);

// A piece of an rgb function: ASCII digits only, read as a number up to 65,535 and capped at
// 255; nothing otherwise.
std::optional<std::uint8_t> parse_integer_byte(std::string_view piece);

}  // namespace tovel::extension
