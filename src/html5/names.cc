/*
 * Turns element and attribute names into the forms the HTML parser works with, using tables fixed
 * at compile time. Element names go through a hash table that yields a tag number, and the number
 * indexes a name array for the way back; both come from the one macro list in the header, so they
 * cannot drift apart. SVG spellings are found by binary search in two sorted pair tables that
 * share one search helper, while namespaced attributes are matched by direct comparison. Nothing
 * here changes at run time or allocates, so calls need no order. Matching is byte for byte, so
 * names must arrive in lower case.
 */
#include "html5/names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tovel::html5 {
namespace {

// Indexed by tag number: the first entry stands for `Tag::other`, which moves the list's names to
// 1 and up, in step with the enum. `kTagNames[1]` is "a", the name of `Tag::a`. Some names in the
// list are written as several adjacent literals, which the language joins, so "t" "r" is one
// entry, "tr".
constexpr std::array<std::string_view, kTagCount> kTagNames = {
    "",
#define TOVEL_HTML5_TAG_NAME(id, name) name,
    TOVEL_HTML5_TAGS(TOVEL_HTML5_TAG_NAME)
#undef TOVEL_HTML5_TAG_NAME
};

// Open addressing over a power-of-two table, a few times larger than the name list, so a
// lookup is one hash and one or two comparisons.
constexpr std::size_t kSlots = 512;
// With 122 names plus `Tag::other` the test reads 512 >= 492, and it holds up to a `kTagCount` of
// 128, so five more names fit. Past that `kSlots` has to double, not just grow, because the
// probing code masks with `kSlots - 1`. The bound also leaves at least three quarters of the slots
// empty, which is what ends a search for an unknown name.
static_assert(kSlots >= 4 * kTagCount);

// Both the table's constructor and `tag_of` call this, so a change to it moves stored and
// looked-up names together. It is constexpr because the table is filled during compilation.
constexpr std::uint32_t name_hash(std::string_view name) {
  // Unsigned 32-bit arithmetic wraps by definition, so the multiplication below may overflow
  // freely, even in a constant expression, where signed overflow would be an error.
  std::uint32_t h = 2166136261u;
  // The cast keeps each byte in 0 to 255 whether plain `char` is signed or not; a negative value
  // would otherwise spread its sign bit over the upper bits of `h`.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Places each tag number at the slot its name hashes to, or at the next free one after it,
// wrapping at the end. `tag_of` walks the same path, so the starting slot and the step must stay
// the same in both. Entries are never removed, which is why an empty slot proves that a name is
// absent.
struct TagTable {
  // The braces zero the array before the constructor's body runs; the probing loop reads slots
  // before it has written them.
  std::array<std::uint8_t, kSlots> slots{};  // 0: empty, else the tag's number
  constexpr TagTable() {
    // Starts at 1 because 0 marks an empty slot. `Tag::other` is therefore never stored and is
    // only the answer to a failed search.
    for (std::size_t t = 1; t < kTagCount; ++t) {
      // The mask equals a remainder by 512 because `kSlots` is a power of two. For "a" the hash is
      // 0xE40C292C, whose low nine bits are 300; as the first name placed it finds that slot free,
      // so slot 300 holds 1.
      std::size_t i = name_hash(kTagNames[t]) & (kSlots - 1);
      while (slots[i] != 0) i = (i + 1) & (kSlots - 1);
      // The narrowing loses nothing: the assertion on `kSlots` keeps `kTagCount` at 128 or less,
      // so the highest number is 127.
      slots[i] = static_cast<std::uint8_t>(t);
    }
  }
};

// A constexpr object is built by the compiler, so lookups are valid even from the initializers of
// other static objects and need no locking between threads.
constexpr TagTable kTagTable;

// Sorted by the lower-case name, for binary search.
using NamePair = std::pair<std::string_view, std::string_view>;

// The first half of a pair is the search key and must be lower case; the second half is handed out
// as it stands. Order is by bytes with a prefix before the longer name, so "altglyph" precedes
// "altglyphdef". Only names whose spelling changes need a row, since the search returns any other
// name unchanged.
constexpr NamePair kSvgElements[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

// Kept apart from the element table because the two kinds of name are adjusted independently:
// "textpath" changes as an element but not as an attribute. "glyphref" changes as both and so has
// a row in each table.
constexpr NamePair kSvgAttributes[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// The array is taken by reference so that its length `N` is deduced and a new row is covered
// without any further edit.
template <std::size_t N>
constexpr bool sorted(const NamePair (&pairs)[N]) {
  // Begins at 1 to compare each row with the one before it. The comparison is strict, so a
  // repeated key fails just as a misplaced one does.
  for (std::size_t i = 1; i < N; ++i)
    if (!(pairs[i - 1].first < pairs[i].first)) return false;
  return true;
}
// `std::lower_bound` needs ordered input and would silently miss rows without it; this turns a
// misplaced row into a build error.
static_assert(sorted(kSvgElements) && sorted(kSvgAttributes));

// Shared by the element and attribute lookups. The result has two possible owners: on a match it
// views a string literal that lives as long as the program, otherwise it is the caller's own view,
// valid only as long as the caller's text. Callers that keep the result must allow for the second
// case.
template <std::size_t N>
std::string_view adjusted(const NamePair (&pairs)[N], std::string_view name) {
  // Finds the first row whose key is not less than `name`, which need not be equal to it:
  // "fefuncc" lands on "fefuncg".
  const auto* it =
      std::lower_bound(std::begin(pairs), std::end(pairs), name,
                       [](const NamePair& p, std::string_view n) { return p.first < n; });
  // The end test has to come first, because a name after the last key, such as "tspan" after
  // "textpath", gives an iterator that must not be dereferenced.
  if (it != std::end(pairs) && it->first == name) return it->second;
  return name;
}

}  // namespace

// Compares the exact bytes, so an SVG name must be looked up before its spelling is adjusted:
// "foreignobject" has a tag, while "foreignObject" gives `Tag::other`.
Tag tag_of(std::string_view lower_name) {
  std::size_t i = name_hash(lower_name) & (kSlots - 1);
  // Needs no counter: the table always has empty slots, so the walk meets either the name or one
  // of those.
  for (;;) {
    const std::uint8_t t = kTagTable.slots[i];
    // The constructor would have used this slot for the name rather than pass it by, so the name
    // cannot lie further on.
    if (t == 0) return Tag::other;
    // Different names can share a slot or be pushed along into each other's path, so the number
    // counts only once the full text agrees.
    if (kTagNames[t] == lower_name) return static_cast<Tag>(t);
    // The mask takes slot 511 on to slot 0, as it does when the table is filled.
    i = (i + 1) & (kSlots - 1);
  }
}

// A plain array index without a range check, so the argument must be a real tag; `Tag::count_`
// lies one past the last entry.
std::string_view tag_name(Tag tag) { return kTagNames[static_cast<std::size_t>(tag)]; }

// A name without a row, such as "circle", comes back as the caller's own view, so the result may
// depend on the caller's buffer.
std::string_view svg_element_name(std::string_view lower_name) {
  return adjusted(kSvgElements, lower_name);
}

std::string_view svg_attribute_name(std::string_view lower_name) {
  // MathML's one adjustment is made by the tree builder; this is SVG's table only.
  return adjusted(kSvgAttributes, lower_name);
}

// Sorts a name by prefix and cuts the prefix off. In each successful result `local_name` views the
// caller's text, not a literal here, so that text must outlive the result. The empty result means
// the attribute is an ordinary one and keeps its full name.
ForeignAttribute foreign_attribute(std::string_view lower_name) {
  using enum AttributeNamespace;
  // The shortest name recognised below is "xmlns" with five characters, so short names like "id"
  // or "href" leave after one comparison.
  if (lower_name.size() < 5) return {};
  if (lower_name.starts_with("xlink:")) {
    // Skips the six characters of "xlink:". A bare "xlink:" leaves an empty remainder, which
    // equals none of the known names.
    const std::string_view local = lower_name.substr(6);
    for (std::string_view known : {"actuate", "arcrole", "href", "role", "show", "title", "type"})
      if (local == known) return {xlink, local};
    // An unknown name such as "xlink:foo" is no foreign attribute in spite of its prefix, so the
    // prefix alone must not be taken as proof of the namespace.
    return {};
  }
  // Dropping the four characters of "xml:" leaves "lang" or "space". Only these two full names
  // match; any other "xml:" name falls through to the empty result.
  if (lower_name == "xml:lang" || lower_name == "xml:space") return {xml, lower_name.substr(4)};
  // There is no prefix to cut here, so the whole name serves as the local name.
  if (lower_name == "xmlns") return {xmlns, lower_name};
  // Cuts the six characters of "xmlns:", leaving "xlink". Other declarations, such as "xmlns:foo",
  // are not matched.
  if (lower_name == "xmlns:xlink") return {xmlns, lower_name.substr(6)};
  return {};
}

}  // namespace tovel::html5
