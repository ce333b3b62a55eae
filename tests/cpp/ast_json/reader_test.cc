/*
 * Follows JSON text on its way to an ast::Document through from_json, and to a bare JsonValue
 * through parse_value. A bracket count comes before parsing, unknown keys are looked for before
 * fixed values and before decoding, and passes over the finished tree then mark image paragraphs
 * and renumber footnotes. Fault tests compare the complete message, so they also fix which of
 * several faults is reported first. The last tests write parsed documents, read them back and
 * compare the text, and read deep trees on a small stack. Small builders such as doc and
 * inline_doc supply the envelope so that a case shows only the part under test.
 */
#include "ast_json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_json/writer.h"
#include "model/options.h"
#include "parse/driver.h"
#include "test_support.h"

namespace tovel::ast_json::reader_tests {
namespace {

// A document whose children are the given JSON objects (comma-separated).
std::string doc(std::string_view children) {
  // The children go in verbatim, so a caller can pass malformed nodes or several nodes with its
  // own commas. The declared source length is 0 whatever the children hold, so no test using this
  // builder may depend on a real length.
  return "{\"type\":\"document\",\"children\":[" + std::string(children) + "],\"srcByteLength\":0}";
}
// A document with one paragraph holding the given inline objects.
std::string inline_doc(std::string_view inlines) {
  // Adds two more bracket levels to the two of the document itself, which matters to the depth
  // test at the end.
  return doc("{\"type\":\"paragraph\",\"children\":[" + std::string(inlines) + "]}");
}

// On failure it records the input with the error message and returns an empty document, so the
// calling test goes on. Callers that index the children then rely on at() to throw instead of
// reading past the end.
ast::Document read_ok(const std::string& json) {
  auto document = from_json(json);
  // The conditional matters: error() may only be asked for when there is no document.
  EXPECT_TRUE(document.has_value()) << json << "\n" << (document ? "" : document.error().message());
  return document ? std::move(*document) : ast::Document();
}

// The counterpart of read_ok. If the text is read after all, the stand-by error has a message no
// case expects, so the caller's comparison fails as well.
AstJsonError read_error(const std::string& json) {
  auto document = from_json(json);
  EXPECT_FALSE(document.has_value()) << json;
  return document ? AstJsonError("unexpectedly read") : document.error();
}

std::string message_of(const std::string& json) { return read_error(json).message(); }

// Returns a reference into the document, so the caller must keep the document in a variable for as
// long as the node is used. Both at() and std::get throw if the first block is missing or is no
// paragraph.
const ast::InlineNode& first_inline(const ast::Document& document) {
  return std::get<ast::Paragraph>(document.children.at(0)).children.at(0);
}

// --- Entry and parse_value ----------------------------------------------------------------------

TEST(AstJsonReader, SmallestDocumentRecordsTheTextLength) {
  const std::string json = doc("");
  const ast::Document document = read_ok(json);
  EXPECT_TRUE(document.children.empty());
  // Two different lengths: this one is what the JSON declares about the source, the next is the
  // size of the JSON text that was read.
  EXPECT_EQ(document.src_byte_length, 0u);
  EXPECT_EQ(document.json_byte_length, json.size());
}

TEST(AstJsonReader, BracketBudgetIsCountedBeforeParsing) {
  // Builds depth opening brackets, an optional middle part and as many closing ones, so
  // nested(1216) has a greatest depth of exactly 1216.
  auto nested = [](size_t depth, std::string_view tail = "") {
    return std::string(depth, '[') + std::string(tail) + std::string(depth, ']');
  };
  // The limit is inclusive: 1216 levels pass and 1217 do not.
  EXPECT_TRUE(parse_value(nested(1216)).has_value());
  // The second text is unclosed and malformed as well. That it still reports the depth limit and
  // not a syntax fault shows that the count runs over the raw text first.
  for (const std::string& text : {nested(1217), std::string(1217, '{') + "garbage"}) {
    auto value = parse_value(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().kind(), AstJsonErrorKind::DepthLimit);
    EXPECT_EQ(value.error().message(), "JSON nests deeper than the reader's depth budget");
  }
  // Brackets inside strings do not count; an escaped quote keeps the string open, a quote
  // after an escaped backslash closes it; leading closers do not lower the depth below 0.
  EXPECT_TRUE(parse_value("[\"" + std::string(5000, '[') + "\"]").has_value());
  // The string starts with an escaped quote. Taken for the closing quote, it would let the 2000
  // braces count as nesting and the text would be refused.
  EXPECT_TRUE(parse_value("[\"\\\"" + std::string(2000, '{') + "\"]").has_value());
  // Here the backslash itself is escaped, so the next quote does end the string and the 1217
  // brackets after it count.
  EXPECT_EQ(parse_value("\"\\\\\"" + std::string(1217, '[')).error().kind(),
            AstJsonErrorKind::DepthLimit);
  // If the three leading closers took the depth to -3, the brackets that follow would reach only
  // 1214 and slip under the limit.
  EXPECT_EQ(parse_value("]]]" + nested(1217)).error().kind(), AstJsonErrorKind::DepthLimit);
}

TEST(AstJsonReader, NulEscapesBecomeReplacementCharacters) {
  auto value = parse_value(R"({"s":"x\u0000y","k\u0000":1,"k\ufffd":2})");
  ASSERT_TRUE(value.has_value());
  // U+0000 is replaced by U+FFFD, whose UTF-8 form is EF BF BD; the characters around it stay.
  EXPECT_EQ(value->find("s")->text, "x\xEF\xBF\xBDy");
  // Three members went in and two remain: "s" and the merged key. Replacing characters in keys can
  // create duplicates, so the member list has to be rebuilt and not just edited in place.
  ASSERT_EQ(value->members.size(), 2u);
  // Both keys became equal; the one that sorted last before the rebuild stays.
  EXPECT_EQ(value->find("k\xEF\xBF\xBD")->unsigned_value, 2u);
}

TEST(AstJsonReader, RootAndEnvelopeFaults) {
  struct Case {
    std::string json;
    const char* message;
  };
  // Several rows hold more than one possible fault and so fix the order of checks. A front matter
  // with an empty format and the number 1 as content complains about content, so an empty format
  // is accepted and a missing one is not. Faults in a footnote's position are reported under
  // "footnote", the owner, not under "pos". A footnote or front matter is taken only as a direct
  // child of the document.
  const Case cases[] = {
      {R"([{"type":"paragraph","children":[]}])", "document root must be an object"},
      {R"({"children":[],"srcByteLength":0})", "document.type is required"},
      {R"({"type":1,"children":[],"srcByteLength":0})", "document.type must be a string"},
      {R"({"type":"heading","children":[],"level":1})",
       "document.type must be \"document\", got \"heading\""},
      {R"({"type":"document","children":[]})", "document.srcByteLength is required"},
      {R"({"type":"document","children":[],"srcByteLength":-1})",
       "document.srcByteLength must be a non-negative integer"},
      {R"({"type":"document","srcByteLength":0})", "document.children is required"},
      {R"({"type":"document","children":{},"srcByteLength":0})",
       "document.children must be an array"},
      {doc("3"), "document.children[] must be an object"},
      {doc("{}"), "block node.type is required"},
      {doc(R"({"type":"frontmatter","format":"yaml","content":""},)"
           R"({"type":"frontmatter","format":"yaml","content":""})"),
       "frontmatter appears more than once"},
      {doc(R"({"type":"frontmatter","content":""})"), "frontmatter.format is required"},
      {doc(R"({"type":"frontmatter","format":"","content":1})"),
       "frontmatter.content must be a string"},
      {doc(R"({"type":"footnote","children":[]})"), "footnote.label is required"},
      {doc(R"({"type":"footnote","label":"a"})"), "footnote.children is required"},
      {doc(R"({"type":"footnote","label":"a","children":[],"pos":{}})"),
       "footnote.startLine is required"},
      {doc(R"({"type":"div","children":[{"type":"footnote","label":"a","children":[]}]})"),
       "footnote is only valid as a document child"},
  };
  // Every message is compared in full. Callers may show these texts, so rewording one in the
  // reader means changing its row here.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.json), c.message) << c.json;
  // A repeated "type" key: the last one counts.
  EXPECT_TRUE(from_json(R"({"type":"x","type":"document","children":[],"srcByteLength":0})"));
}

TEST(AstJsonReader, FrontMatterAndFootnotesAssembleTheDocument) {
  // The front matter stands after a paragraph on purpose: it need not come first. The two
  // footnotes share the label "n"; the first has a position and no body, the second a body and no
  // position.
  const ast::Document document = read_ok(doc(
      R"({"type":"paragraph","children":[]},)"
      R"({"type":"frontmatter","format":"yaml","content":"title: T\n"},)"
      R"({"type":"footnote","label":"n","children":[],"pos":{"startLine":1,"endLine":1,"startColumn":1,"endColumn":2,"startOffset":0,"endOffset":1}},)"
      R"({"type":"footnote","label":"n","children":[{"type":"paragraph","children":[]}]})"));
  ASSERT_TRUE(document.frontmatter);
  // The value comes out of the raw YAML text "title: T\n"; the reader works the values out again,
  // as the JSON carries only the format and the content.
  EXPECT_EQ(document.frontmatter_values.at("title"), "T");
  // The later body wins; the earlier position stays since the later object has none.
  EXPECT_EQ(document.footnotes.at("n").size(), 1u);
  EXPECT_EQ(document.footnote_positions.at("n").end_offset, 1u);
  // Four objects were given as children and one is left: front matter and footnotes move to their
  // own places in the document.
  EXPECT_EQ(document.children.size(), 1u);
}

// --- Schema checks
// ---------------------------------------------------------------------------------

TEST(AstJsonReader, UnknownKeysAreRefusedWithTheirPath) {
  // Message and path are both checked. The message names the object that holds the key and where
  // that object is; the path goes one step further, to the key itself.
  struct Case {
    std::string json;
    std::string message;
    std::string path;
  };
  // Shared ending of the messages below, kept in one place so that the rows show only what
  // differs.
  const std::string tail = ", which the schema does not name (PART 12 §11)";
  // Keys are visited in sorted order, so "alpha" is reported although "zeta" was written first.
  // The root has an empty location, which leaves two spaces after "at" and a path of just "x". An
  // object with a known "type" word is judged wherever it sits, even as keyValues of attributes or
  // under a key of a node whose own type is the number 5. That last row also shows the check
  // running before decoding, which would have refused the type.
  const Case cases[] = {
      {doc(R"({"type":"paragraph","children":[]},{"type":"heading","level":1,"children":[],"foo":1})"),
       "heading at children[1] carries \"foo\"" + tail, "children[1].foo"},
      {doc(R"({"type":"paragraph","children":[],"zeta":1,"alpha":2})"),
       "paragraph at children[0] carries \"alpha\"" + tail, "children[0].alpha"},
      {R"({"type":"document","children":[],"srcByteLength":0,"x":1})",
       "document at  carries \"x\"" + tail, "x"},
      {doc(R"({"type":"paragraph","children":[],"pos":{"lang":1}})"),
       "pos at children[0].pos carries \"lang\"" + tail, "children[0].pos.lang"},
      {doc(R"({"type":"paragraph","children":[{"type":"ruby","pairs":[{"base":[],"annotation":[],"note":1}]}]})"),
       "ruby.pairs at children[0].children[0].pairs[0] carries \"note\"" + tail,
       "children[0].children[0].pairs[0].note"},
      {doc(R"({"type":"table","rows":[],"rowGroups":{"headRows":0,"footRows":0,"bodies":[{},{"x":1}]}})"),
       "table.rowGroups.bodies at children[0].rowGroups.bodies[1] carries \"x\"" + tail,
       "children[0].rowGroups.bodies[1].x"},
      {doc(R"({"type":"paragraph","children":[],"attrs":{"keyValues":{"type":"text","lang":"x"}}})"),
       "text at children[0].attrs.keyValues carries \"lang\"" + tail,
       "children[0].attrs.keyValues.lang"},
      {doc(R"({"type":5,"x":{"type":"span","children":[],"note":1}})"),
       "span at children[0].x carries \"note\"" + tail, "children[0].x.note"},
      {doc(R"({"type":"definition_list","items":[{"terms":[],"note":1}]})"),
       "the legacy definition entry at children[0].items[0] carries \"note\"" + tail,
       "children[0].items[0].note"},
  };
  for (const Case& c : cases) {
    // One read supplies message, kind and path, so all three are known to come from the same
    // error.
    const AstJsonError error = read_error(c.json);
    EXPECT_EQ(error.message(), c.message) << c.json;
    EXPECT_EQ(error.kind(), AstJsonErrorKind::UnknownField);
    EXPECT_EQ(error.path(), c.path);
  }
  // Rules that judge nothing: untyped column objects, "headAttrs", unknown type words, a
  // "terms" that is no array, and whatever a block extension's payload value holds.
  for (
      const std::string& json : {
          // Each of these has a key that looks out of place but sits where no rule applies. The
          // type word "nonsense" names no known node, so there is no list of allowed keys to
          // compare "x" with.
          doc(R"({"type":"table","rows":[],"columns":[{"x":1}],"rowGroups":{"headRows":0,"footRows":0,"bodies":[],"headAttrs":{"y":1}}})"),
          doc(R"({"type":"nonsense","x":1})"),
          doc(R"({"type":"definition_list","items":[{"terms":"a","note":1}]})"),
          doc(R"({"type":"block_extension","name":"n","fallback":{"type":"thematic_break"},"payload":{"format":"f","value":{"type":"text","lang":1}}})"),
      }) {
    // Some of these inputs are still refused later, for example for their unknown node type.
    // Success is therefore not required; only the unknown-key error is ruled out.
    auto result = from_json(json);
    if (!result) {
      EXPECT_NE(result.error().kind(), AstJsonErrorKind::UnknownField) << json;
    }
  }
}

// Some keys may carry one single value. They are either left out or have that value, so false, or
// the right word in the wrong JSON type, is refused.
TEST(AstJsonReader, FixedValuesAreRefusedAfterEveryUnknownKey) {
  const std::string tail = " (PART 12 §12(d))";
  // False is not read as "absent": a paragraph that is no block image has to leave the key out.
  EXPECT_EQ(
      message_of(doc(R"({"type":"paragraph","blockImage":false,"children":[]})")),
      "paragraph at children[0] gives \"blockImage\" false, where the schema requires true" + tail);
  // The value is the string "true" and not the boolean. The message quotes the value as JSON, so
  // the reader of the error can see the difference.
  EXPECT_EQ(message_of(doc(R"({"type":"block_quote","fenced":"true","children":[]})")),
            "block_quote at children[0] gives \"fenced\" \"true\", where the schema requires "
            "true" +
                tail);
  // Only "integral" may be written as a mode. The ordinary case is shown by leaving the key out,
  // which is also what the writer does.
  EXPECT_EQ(
      message_of(inline_doc(R"({"type":"citation_group","items":[],"raw":"","mode":"normal"})")),
      "citation_group at children[0].children[0] gives \"mode\" \"normal\", where the "
      "schema requires \"integral\"" +
          tail);
  // A fixed-value violation inside a payload value is still found.
  EXPECT_EQ(
      read_error(
          doc(R"({"type":"block_extension","name":"n","fallback":{"type":"thematic_break"},"payload":{"format":"f","value":{"type":"paragraph","blockImage":false}}})"))
          .kind(),
      AstJsonErrorKind::InvalidAst);
  // An unknown key later in the tree wins over an earlier fixed-value violation.
  EXPECT_EQ(
      read_error(
          doc(R"({"type":"paragraph","blockImage":false,"children":[]},{"type":"div","children":[],"x":1})"))
          .kind(),
      AstJsonErrorKind::UnknownField);
}

// --- Field readers and block decoders --------------------------------------------------------

TEST(AstJsonReader, BlockFaultsNameTheOwnerAndKey) {
  // The block field is a single node and not a document; the loop below wraps it with doc.
  struct Case {
    std::string block;
    const char* message;
  };
  // Integers are judged by their written form: 3.0 and 1e2 are refused as levels although both are
  // whole numbers. A missing required key is named with its owner, as in raw_block.format, while a
  // wrong type in an optional one may be named alone, as in lang. An explicit null is not the same
  // as leaving a key out. In a line block, lines needs one entry per stanza; each entry is a list
  // of JSON Pointers that ends with /children/-, which may not occur earlier. "/a~2b" fails
  // because a tilde must be followed by 0 or 1.
  const Case cases[] = {
      {R"({"type":"div","children":[3]})", "block node must be an object"},
      {R"({"type":"list_item","children":[]})", "unknown block node type \"list_item\""},
      {R"({"type":"text","value":""})", "unknown block node type \"text\""},
      {R"({"type":"table_row","cells":[]})", "table_row is only valid inside table.rows"},
      {R"({"type":"table_cell","header":false,"children":[]})",
       "table_cell is only valid inside table_row.cells"},
      {R"({"type":"div","children":[{"type":"frontmatter","format":"","content":""}]})",
       "frontmatter is only valid as a document child"},
      {R"({"type":"heading","level":3.0,"children":[]})",
       "heading.level must be a non-negative integer"},
      {R"({"type":"heading","level":null,"children":[]})",
       "heading.level must be a non-negative integer"},
      {R"({"type":"heading","level":1e2,"children":[]})",
       "heading.level must be a non-negative integer"},
      {R"({"type":"heading","level":256,"children":[]})", "heading.level must be at most 255"},
      {R"({"type":"heading","level":1,"children":[],"pos":{}})", "heading.startLine is required"},
      {R"({"type":"heading","level":1,"children":[],"pos":[]})", "pos must be an object"},
      {R"({"type":"heading","level":1,"children":[],"pos":{"startLine":1,"endLine":1,"startColumn":1,"endColumn":1,"startOffset":0,"endOffset":0,"file":3}})",
       "file must be a string"},
      {R"({"type":"heading","level":1,"children":[],"attrs":[]})", "attrs must be an object"},
      {R"({"type":"heading","level":1,"children":[],"attrs":{"keyValues":1,"classes":1}})",
       "attrs.keyValues must be an object"},
      {R"({"type":"heading","level":1,"children":[],"attrs":{"keyValues":{"a":1}}})",
       "attrs.keyValues value must be a string"},
      {R"({"type":"heading","level":1,"children":[],"attrs":{"classes":[1],"id":1}})",
       "attrs.classes[] must be a string"},
      {R"({"type":"heading","level":1,"children":[],"attrs":{"order":{}}})",
       "attrs.order must be an array"},
      {R"({"type":"heading","level":1,"children":[],"attrs":{"order":[1]}})",
       "attrs.order[] must be a string"},
      {R"({"type":"heading","level":1,"children":[],"attrs":{"id":1}})", "id must be a string"},
      {R"({"type":"code_block","lang":null,"content":""})", "lang must be a string"},
      {R"({"type":"code_block"})", "code_block.content is required"},
      {R"({"type":"raw_block","content":""})", "raw_block.format is required"},
      {R"({"type":"comment","content":""})", "comment.block is required"},
      {R"({"type":"thematic_break","marker":"+"})",
       "thematic_break.marker must be one of `-`, `*`, or `_`, got `+`"},
      {R"({"type":"thematic_break","marker":"--"})", "thematic_break.marker must be one character"},
      {R"({"type":"thematic_break","marker":""})", "thematic_break.marker cannot be empty"},
      {R"({"type":"thematic_break","marker":1})", "marker must be a string"},
      {R"({"type":"link_reference_definition"})", "link_reference_definition.label is required"},
      {R"({"type":"link_reference_definition","label":"","href":"","title":1})",
       "title must be a string"},
      {R"({"type":"citation_definition","key":"k","children":{}})",
       "citation_definition.children must be an array"},
      {R"({"type":"section","level":0,"children":[]})", "section.level must be between 1 and 6"},
      {R"({"type":"section","level":7,"children":[]})", "section.level must be between 1 and 6"},
      {R"({"type":"section","level":3.0,"children":[]})", "level must be a non-negative integer"},
      {R"({"type":"admonition","kind":"note","title":"x","children":[]})",
       "title must be an array"},
      {R"({"type":"directive","children":[]})", "directive.kind is required"},
      {R"({"type":"div","label":1,"children":[]})", "label must be a string"},
      {R"({"type":"list","ordered":true,"tight":true,"items":[],"olType":"ii"})",
       "list.olType has invalid value \"ii\""},
      {R"({"type":"list","ordered":true,"tight":true,"items":[],"delim":""})",
       "list.delim cannot be empty"},
      {R"({"type":"list","ordered":true,"tight":true,"items":[],"bulletChar":"**"})",
       "list.bulletChar must be one character"},
      {R"({"type":"list","ordered":true,"tight":true,"items":[3]})", "list_item must be an object"},
      {R"({"type":"list","ordered":true,"tight":true,"items":[{"type":"paragraph"}]})",
       "list_item.type must be \"list_item\", got \"paragraph\""},
      {R"({"type":"list","ordered":true,"tight":true,"items":[{"type":"list_item","taskState":"x","checked":false,"children":[]}]})",
       "list_item.taskState `x` needs checked true"},
      {R"({"type":"list","ordered":true,"tight":true,"items":[{"type":"list_item","taskState":" ","children":[]}]})",
       "list_item.taskState ` ` needs checked false"},
      {R"({"type":"list","ordered":true,"tight":true,"items":[{"type":"list_item","taskState":"y","children":[]}]})",
       "list_item.taskState must be one of ` `, `x`, `-`, `_`, `>`, or `?`, got `y`"},
      {R"({"type":"definition_list","items":[3]})", "definition_list.items[] must be an object"},
      {R"({"type":"definition_list","items":[{"terms":[]}]})",
       "definition_item.definitions is required"},
      {R"({"type":"definition_list","items":[{"terms":[{}],"definitions":[]}]})",
       "definition_item.terms[] must be an array"},
      {R"({"type":"definition_list","items":[{"type":"paragraph","children":[]}]})",
       "a definition list holds definition_term and definition_description, not paragraph"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[]})",
       "line_block.lines must have one entry per child stanza"},
      {R"({"type":"line_block","children":[],"lines":{}})", "line_block.lines must be an array"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[[]]})",
       "line_block.lines[0] must contain a line end"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[3]})",
       "line_block.lines[0] must be an array"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[[3]]})",
       "line_block.lines pointer must be a string"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[["/a~2b","/children/-"]]})",
       "line_block.lines[0] contains an invalid JSON Pointer"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[["children/-"]]})",
       "line_block.lines[0] contains an invalid JSON Pointer"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[["/children/-","/children/2"]]})",
       "line_block.lines[0] must end once at /children/-"},
      {R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[["/children/-","/children/-"]]})",
       "line_block.lines[0] must end once at /children/-"},
      {R"({"type":"figure","caption":[]})", "figure.target is required"},
      {R"({"type":"figure","target":[],"caption":[]})", "figure.target must be an object"},
      {R"({"type":"figure","target":{"type":"list"},"caption":[]})",
       "unknown figure.target node type \"list\""},
      {R"({"type":"figure","target":{"type":"image","alt":""},"caption":[]})",
       "image.src is required"},
      {R"({"type":"figure","target":{"type":"image","src":"","alt":""}})",
       "figure.caption is required"},
      {R"({"type":"figure_group","children":[],"caption":{}})", "caption must be an array"},
      {R"({"type":"block_extension","name":"n"})", "block_extension.fallback is required"},
      {R"({"type":"block_extension","name":"n","version":1,"fallback":3})",
       "version must be a string"},
      {R"({"type":"block_extension","name":"n","fallback":3})", "block node must be an object"},
      {R"({"type":"block_extension","name":"n","fallback":{"type":"thematic_break"},"payload":[]})",
       "block_extension.payload must be an object"},
      {R"({"type":"block_extension","name":"n","fallback":{"type":"thematic_break"},"payload":{}})",
       "block_extension.payload.format is required"},
      {R"({"type":"image","alt":"","attrs":3})", "attrs must be an object"},
      {R"({"type":"image","src":""})", "image.alt is required"},
      {R"({"type":"image","src":"","alt":"","title":null})", "title must be a string"},
      {R"({"type":"image","src":"","alt":"","ref":5})", "ref must be a string"},
  };
  // The input is streamed into each failure because several rows expect the same message and could
  // not be told apart by it.
  for (const Case& c : cases) EXPECT_EQ(message_of(doc(c.block)), c.message) << c.block;
}

// Reads eleven blocks in one go and then checks each record by its index, so adding a block in the
// middle shifts every index after it.
TEST(AstJsonReader, BlockDecodersFillTheirRecords) {
  const ast::Document document = read_ok(doc(
      R"({"type":"heading","level":9,"children":[]},)"
      R"({"type":"code_block","lang":"","content":"x"},)"
      R"({"type":"comment","block":true,"content":"c","attrs":{"id":"gone"}},)"
      R"({"type":"section","children":[]},)"
      R"({"type":"div","children":[],"attrs":{"keyValues":{"x":"y"}}},)"
      R"({"type":"list","ordered":false,"tight":true,"items":[{"type":"list_item","checked":true,"children":[]}],"start":0,"olType":"I","delim":"\u00e9"},)"
      R"({"type":"definition_list","items":[{"type":"definition_term","children":[]},{"type":"definition_term","children":[]},{"type":"definition_description","children":[]},{"type":"definition_term","children":[]},{"type":"definition_description","children":[]}]},)"
      R"({"type":"definition_list","items":[{"type":"definition_description","children":[]},{"type":"definition_description","children":[]}]},)"
      R"({"type":"block_extension","name":"n","fallback":{"type":"thematic_break"},"payload":{"format":"f","value":{"b":[1,"s"],"a":0.5}}},)"
      R"({"type":"line_block","children":[{"type":"paragraph","children":[]}],"lines":[["/a~0b~1c","/children/-"]]},)"
      R"({"type":"thematic_break","attrs":{"order":["#id",".class","","lang"]}})"));
  // ASSERT stops the test here, because the operator[] calls below would read past the end of a
  // shorter list.
  ASSERT_EQ(document.children.size(), 11u);
  // Level 9 is accepted: a heading is limited only by the byte that stores its level, while a
  // section's level must lie between 1 and 6.
  EXPECT_EQ(std::get<ast::Heading>(document.children[0]).level, 9);
  // An empty "lang" is kept as a present, empty string and is not turned into an unset one.
  EXPECT_EQ(std::get<ast::CodeBlock>(document.children[1]).lang, std::string());
  EXPECT_TRUE(std::get<ast::Comment>(document.children[2]).block);
  // A section without a level is valid and stays without one; no default is filled in.
  EXPECT_FALSE(std::get<ast::Section>(document.children[3]).level.has_value());
  EXPECT_EQ(std::get<ast::Div>(document.children[4]).attrs->key_values.at("x"), "y");
  const auto& list = std::get<ast::List>(document.children[5]);
  // Zero is a real start number, so it must arrive as a set value and not be mistaken for a
  // missing one.
  EXPECT_EQ(list.start, 0u);
  EXPECT_EQ(list.ol_type, ast::OrderedListType::UpperRoman);
  EXPECT_EQ(list.delim, U'\u00e9');
  // The field is optional, so this comparison holds only if it is both present and true.
  EXPECT_EQ(list.items.at(0).checked, true);
  // The flat form lists terms and descriptions side by side, and the reader groups them. A term
  // that follows a description opens a new item: term, term, description, term, description
  // becomes two items, the first with two terms and one description.
  const auto& flat = std::get<ast::DefinitionList>(document.children[6]);
  ASSERT_EQ(flat.items.size(), 2u);
  EXPECT_EQ(flat.items[0].terms.size(), 2u);
  EXPECT_EQ(flat.items[0].definitions.size(), 1u);
  // With no term in front, the first description opens an item without terms and the second joins
  // it, so the result is one item and not two.
  const auto& descriptions = std::get<ast::DefinitionList>(document.children[7]);
  ASSERT_EQ(descriptions.items.size(), 1u);
  EXPECT_EQ(descriptions.items[0].definitions.size(), 2u);
  // The payload is not decoded into nodes but kept as compact JSON text. Its keys are sorted on
  // the way, so "a" now stands before "b".
  const auto& extension = std::get<ast::BlockExtension>(document.children[8]);
  EXPECT_EQ(*extension.payload->value, R"({"a":0.5,"b":[1,"s"]})");
  // The pointer is stored as written: ~0 and ~1 are checked but not turned into ~ and /, which
  // would make the separators ambiguous.
  EXPECT_EQ(std::get<ast::LineBlock>(document.children[9]).lines->at(0).at(0), "/a~0b~1c");
  // The strings "#id" and ".class" stand for the two special slots; the others are plain key
  // names, and even the empty string is kept as one.
  const auto& order = std::get<ast::ThematicBreak>(document.children[10]).attrs->order;
  ASSERT_EQ(order.size(), 4u);
  EXPECT_TRUE(order[0].is_id());
  EXPECT_TRUE(order[1].is_class());
  EXPECT_EQ(*order[2].key_name(), "");
  EXPECT_EQ(*order[3].key_name(), "lang");
}

// --- Inline decoder
// ----------------------------------------------------------------------------------

TEST(AstJsonReader, InlineFaultsNameTheOwnerAndKey) {
  // The node field holds a single inline value; inline_doc puts it into a paragraph in the loop
  // below.
  struct Case {
    std::string node;
    const char* message;
  };
  // The order of checks shows here too. A link with bad attrs and no href reports the attrs, and a
  // citation with a bad prefix and no suppressAuthor reports the prefix. A citation is no inline
  // node of its own and is accepted only inside a group's items. Math numbers have two conditions:
  // a label must be set and the math must be display math, so a labelled inline formula with a
  // number is still refused. Lines, rows and columns of cell wraps count from 1, but an offset of
  // 0 is fine.
  const Case cases[] = {
      {R"("x")", "inline node must be an object"},
      {R"({"value":"x"})", "inline node.type is required"},
      {R"({"type":"paragraph","children":[]})", "unknown inline node type \"paragraph\""},
      {R"({"type":"citation","key":"k"})", "unknown inline node type \"citation\""},
      {R"({"type":"link"})", "link.href is required"},
      {R"({"type":"link","attrs":1})", "attrs must be an object"},
      {R"({"type":"autolink","href":"","text":null})", "text must be a string"},
      {R"({"type":"ruby","pairs":[]})", "ruby.pairs must not be empty"},
      {R"({"type":"ruby","pairs":[3]})", "ruby.pairs[] must be an object"},
      {R"({"type":"ruby","pairs":[{"base":[],"annotation":[]}]})",
       "ruby.pairs[].base must not be empty"},
      {R"({"type":"math","display":true,"content":"","label":" eq"})",
       "math.label is a non-empty string with no leading or trailing whitespace"},
      {R"({"type":"math","display":true,"content":"","label":""})",
       "math.label is a non-empty string with no leading or trailing whitespace"},
      {R"({"type":"math","display":true,"content":"","number":0})",
       "math.number is a positive integer"},
      {R"({"type":"math","display":true,"content":"","number":2})",
       "math.number needs math.label: the label is the counter bucket and the visible prefix"},
      {R"({"type":"math","display":false,"content":"","number":2,"label":"eq"})",
       "math.number is only valid on display math: inline math draws no number"},
      {R"({"type":"cell_wrap","line":0})", "cell_wrap.line must be at least 1"},
      {R"({"type":"cell_wrap","line":1,"row":0})", "cell_wrap.row must be at least 1"},
      {R"({"type":"cell_wrap","line":1,"col":0})", "cell_wrap.col must be at least 1"},
      {R"({"type":"code","value":"","cellWraps":{}})", "code.cellWraps must be an array"},
      {R"({"type":"code","value":"","cellWraps":[3]})", "code.cellWraps must be an object"},
      {R"({"type":"code","value":"","cellWraps":[{"line":1}]})",
       "code.cellWraps.offset is required"},
      {R"({"type":"code","value":"","cellWraps":[{"offset":0,"line":0}]})",
       "code.cellWraps.line must be at least 1"},
      {R"({"type":"raw_inline","format":"f","content":"","cellWraps":[{"offset":0,"line":1,"col":0}]})",
       "raw_inline.cellWraps.col must be at least 1"},
      {R"({"type":"comment","content":""})", "comment.block is required"},
      {R"({"type":"footnote_ref","label":"a","number":-1})",
       "number must be a non-negative integer"},
      {R"({"type":"citation_group","items":[3],"raw":""})", "citation must be an object"},
      {R"({"type":"citation_group","items":[{"type":"citation_group"}],"raw":""})",
       "citation.type must be \"citation\", got \"citation_group\""},
      {R"({"type":"citation_group","items":[{"type":"citation","key":"k"}],"raw":""})",
       "citation.suppressAuthor is required"},
      {R"({"type":"citation_group","items":[{"type":"citation","key":"k","prefix":{}}],"raw":""})",
       "prefix must be an array"},
      {R"({"type":"citation_group","items":[{"type":"citation","key":"k","suppressAuthor":false,"useIndex":1.5}],"raw":""})",
       "useIndex must be a non-negative integer"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(inline_doc(c.node)), c.message) << c.node;
  // A word from the input is quoted with its control characters escaped.
  EXPECT_EQ(message_of(inline_doc(R"({"type":"a\"b\n"})")),
            "unknown inline node type \"a\\\"b\\n\"");
}

TEST(AstJsonReader, BoldItalicWrappingIsUndoneOneLevelDeep) {
  // Returns copies of the kind and the children, because the document they come from is destroyed
  // when the lambda ends.
  auto kind_and_children = [](const std::string& node) {
    const ast::Document document = read_ok(inline_doc(node));
    const auto& emphasis = std::get<ast::Emphasis>(first_inline(document));
    return std::pair{emphasis.kind, emphasis.children};
  };
  // This is the shape the writer gives a bold italic node, with a position on the inner emphasis.
  // That position does not prevent folding; it is dropped along with the inner node.
  auto [kind, children] = kind_and_children(
      R"({"type":"strong","boldItalic":true,"children":[{"type":"emphasis","children":[{"type":"text","value":"x"}],"pos":{"startLine":1,"endLine":1,"startColumn":1,"endColumn":1,"startOffset":0,"endOffset":0}}]})");
  EXPECT_EQ(kind, ast::EmphasisKind::BoldItalic);
  // The one child is now the text, not an emphasis: the inner level is gone and its children have
  // moved up.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(std::get<ast::Text>(children[0]).value, "x");
  // An inner emphasis with attributes, or a plain strong, keeps its children as they are.
  std::tie(kind, children) = kind_and_children(
      R"({"type":"strong","boldItalic":true,"children":[{"type":"emphasis","children":[],"attrs":{}}]})");
  // The flag alone sets the kind, even when the inner emphasis cannot be folded. An empty attrs
  // object is enough to keep that node, since folding it would lose the fact that it was there.
  EXPECT_EQ(kind, ast::EmphasisKind::BoldItalic);
  EXPECT_TRUE(std::holds_alternative<ast::Emphasis>(children.at(0)));
  std::tie(kind, children) =
      kind_and_children(R"({"type":"strong","children":[{"type":"emphasis","children":[]}]})");
  // Without the flag a strong around an emphasis means just that, so nothing is folded although
  // the shape is the same.
  EXPECT_EQ(kind, ast::EmphasisKind::Strong);
  EXPECT_TRUE(std::holds_alternative<ast::Emphasis>(children.at(0)));
}

// Undoes the writer's shorthand in which the group repeats a mode that all its items have. The
// group's mode is passed on to the items only if none of them states one.
TEST(AstJsonReader, CitationGroupModeMarksItemsWithoutOne) {
  // Reduces a group to one flag per item, in item order, so that each case below is a single
  // comparison.
  auto integral_flags = [](const std::string& node) {
    const ast::Document document = read_ok(inline_doc(node));
    std::vector<bool> flags;
    for (const ast::Citation& c : std::get<ast::CitationGroup>(first_inline(document)).items)
      flags.push_back(c.integral);
    return flags;
  };
  const std::string a = R"({"type":"citation","key":"a","suppressAuthor":false})";
  // Differs from a in stating its own mode. The number 0 is accepted here, whereas a math number
  // must be positive.
  const std::string b =
      R"({"type":"citation","key":"b","suppressAuthor":false,"mode":"integral","number":0})";
  // Neither item states a mode, so the group speaks for both.
  EXPECT_EQ(integral_flags(R"({"type":"citation_group","raw":"","mode":"integral","items":[)" + a +
                           "," + a + "]}"),
            (std::vector<bool>{true, true}));
  // The second item states a mode, so the items are taken at their word and the first stays
  // non-integral in spite of the group.
  EXPECT_EQ(integral_flags(R"({"type":"citation_group","raw":"","mode":"integral","items":[)" + a +
                           "," + b + "]}"),
            (std::vector<bool>{false, true}));
  // An item's own mode needs no support from the group.
  EXPECT_EQ(integral_flags(R"({"type":"citation_group","raw":"","items":[)" + b + "]}"),
            (std::vector<bool>{true}));
  // A mode on a group without items has nothing to mark and is not a fault.
  EXPECT_TRUE(
      integral_flags(R"({"type":"citation_group","raw":"","mode":"integral","items":[]})").empty());
}

TEST(AstJsonReader, OptionalListsKeepPresentAndEmptyApart) {
  // Five nodes in one paragraph: the first two differ only in whether "cellWraps" is given, and
  // the last has an empty attrs object, which has to be readable.
  const ast::Document document = read_ok(inline_doc(
      R"({"type":"code","value":"a","cellWraps":[]},{"type":"code","value":"b"},)"
      R"({"type":"autolink","href":"h"},{"type":"caption_number"},{"type":"text","value":"t","attrs":{}})"));
  const auto& paragraph = std::get<ast::Paragraph>(document.children.at(0));
  // An empty array must come back as a set, empty list. If it were read as unset, writing the
  // document again would lose the key.
  EXPECT_TRUE(std::get<ast::Code>(paragraph.children[0]).cell_wraps.has_value());
  EXPECT_FALSE(std::get<ast::Code>(paragraph.children[1]).cell_wraps.has_value());
  // A missing text becomes an empty string; it is not copied from href.
  EXPECT_EQ(std::get<ast::AutoLink>(paragraph.children[2]).text, "");
  EXPECT_FALSE(std::get<ast::CaptionNumber>(paragraph.children[3]).n.has_value());
}

// --- Tables
// ----------------------------------------------------------------------------------------------

std::string table(std::string_view members) {
  // The members go in after the type and a comma, so they must not be empty and must not begin
  // with a comma themselves.
  return doc(R"({"type":"table",)" + std::string(members) + "}");
}
// A plain character pointer, so an expression that joins rows has to start from a std::string;
// adding two pointers would not compile.
constexpr const char* kRow = R"({"type":"table_row","cells":[]})";

TEST(AstJsonReader, TableFaults) {
  // Three rows without cells are enough, as the row group checks only count rows.
  const std::string three_rows = std::string(R"("rows":[)") + kRow + "," + kRow + "," + kRow + "]";
  struct Case {
    std::string json;
    const char* message;
  };
  // Head, bodies and foot must add up to the number of rows. The first group counts 1 + (0+1) + 0
  // = 2 of 3, the second 1 of 3 with "row" in the singular. In the third, 2^64-1 plus 1 would wrap
  // to 0, so overflow is noticed and has its own wording. A width must be above 0 and at most 1,
  // and "50%" gets the same message as a number out of range. A cell needs either children or
  // blocks: neither and both are refused alike, even when the lists are empty.
  const Case cases[] = {
      {table(R"("columns":[])"), "table.rows is required"},
      {table(three_rows +
             R"(,"rowGroups":{"headRows":1,"bodies":[{"headRows":0,"bodyRows":1}],"footRows":0})"),
       "table.rowGroups does not partition the table's rows: the head, bodies and foot account "
       "for 2 rows of 3 (PART 12 §15)"},
      {table(three_rows + R"(,"rowGroups":{"headRows":1,"bodies":[],"footRows":0})"),
       "table.rowGroups does not partition the table's rows: the head, bodies and foot account "
       "for 1 row of 3 (PART 12 §15)"},
      {table(three_rows +
             R"(,"rowGroups":{"headRows":18446744073709551615,"bodies":[],"footRows":1})"),
       "table.rowGroups does not partition the table's rows: its counts do not add up to a "
       "number of rows (PART 12 §15)"},
      {table(R"("rows":[],"rowGroups":null)"), "table.rowGroups must be an object"},
      {table(R"("rows":[],"rowGroups":{"headRows":0,"footRows":0,"bodies":[3]})"),
       "table.rowGroups.bodies[] must be an object"},
      {table(R"("rows":[],"rowGroups":{"headRows":0,"footRows":0,"bodies":[{"headRows":0}]})"),
       "table.rowGroups.bodies[].bodyRows is required"},
      {table(R"("rows":[],"caption":null)"), "caption must be an array"},
      {table(R"("rows":[],"shortCaption":1)"), "shortCaption must be an array"},
      {table(R"("rows":[],"columns":{})"), "table.columns must be an array"},
      {table(R"("rows":[],"columns":[3])"), "table.columns[] must be an object"},
      {table(R"("rows":[],"columns":[{"width":0}])"), "table.columns[].width must be in (0, 1]"},
      {table(R"("rows":[],"columns":[{"width":1.5}])"), "table.columns[].width must be in (0, 1]"},
      {table(R"("rows":[],"columns":[{"width":"50%"}])"),
       "table.columns[].width must be in (0, 1]"},
      {table(R"("rows":[],"columns":[{"align":"justify"}])"),
       "table_cell.align has invalid value \"justify\""},
      {table(R"("rows":[],"columns":[{"valign":1}])"), "valign must be a string"},
      {table(R"("rows":[],"separatorWidths":[])"),
       "table.separatorWidths must be a nonempty array"},
      {table(R"("rows":[],"separatorWidths":"3")"),
       "table.separatorWidths must be a nonempty array"},
      {table(R"("rows":[],"separatorWidths":[0])"),
       "table.separatorWidths[] must be a positive integer representable as u64"},
      {table(R"("rows":[],"separatorWidths":[2.5])"),
       "table.separatorWidths[] must be a positive integer representable as u64"},
      {table(R"("rows":[3])"), "table_row must be an object"},
      {table(R"("rows":[{"type":"table_cell"}])"),
       "table_row.type must be \"table_row\", got \"table_cell\""},
      {table(R"("rows":[{"type":"table_row"}])"), "table_row.cells is required"},
      {table(R"("rows":[{"type":"table_row","cells":[],"continuationLines":0}])"),
       "table_row.continuationLines must be at least 1"},
      {table(R"("rows":[{"type":"table_row","cells":[3]}])"), "table_cell must be an object"},
      {table(R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","header":false}]}])"),
       "table_cell requires exactly one of children or blocks"},
      {table(
           R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","header":false,"children":[],"blocks":[]}]}])"),
       "table_cell requires exactly one of children or blocks"},
      {table(
           R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","children":[],"colspan":-1}]}])"),
       "colspan must be a non-negative integer"},
      {table(R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","children":[]}]}])"),
       "table_cell.header is required"},
      {table(
           R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","header":true,"children":[],"align":"Left"}]}])"),
       "table_cell.align has invalid value \"Left\""},
      {table(
           R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","header":true,"children":[],"span":"both"}]}])"),
       "table_cell.span has invalid value \"both\""},
      {table(
           R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","header":true,"blocks":{}}]}])"),
       "table_cell.blocks must be an array"},
  };
  // Unlike the block and inline tables, these rows already hold a complete document, so the text
  // goes in without a wrapper.
  for (const Case& c : cases) EXPECT_EQ(message_of(c.json), c.message) << c.json;
}

TEST(AstJsonReader, TableDecodesRowsCellsColumnsAndGroups) {
  // Gives one row with a single cell that uses blocks instead of children, a head group covering
  // that row, and a second column object with no members at all.
  const ast::Document document = read_ok(table(
      R"("rows":[{"type":"table_row","cells":[{"type":"table_cell","header":true,"blocks":[],"colspan":0,"span":"rowspan","valign":"bottom"}],"continuationLines":2}],)"
      R"("rowGroups":{"headRows":1,"bodies":[],"footRows":0},"columns":[{"width":1,"align":"center"},{}],"separatorWidths":[3,1])"));
  const auto& decoded = std::get<ast::Table>(document.children.at(0));
  const ast::TableCell& cell = decoded.rows.at(0).cells.at(0);
  // Blocks were given as an empty list, so the field must be set. This is what tells a cell with
  // block content from one with inline children when both lists are empty.
  EXPECT_TRUE(cell.blocks.has_value());
  EXPECT_TRUE(cell.children.empty());
  // A colspan of 0 is kept as given; the reader asks only for a non-negative integer.
  EXPECT_EQ(cell.colspan, 0u);
  // The JSON word is "rowspan" but the enumerator is Row, so the mapping goes by a table of words
  // and not by the enumerator's name.
  EXPECT_EQ(cell.span, ast::CellSpan::Row);
  EXPECT_EQ(cell.valign, ast::TableVerticalAlign::Bottom);
  EXPECT_EQ(decoded.rows[0].continuation_lines, 2u);
  // The empty object still counts as a column; dropping it would move every later column's
  // settings one place to the left.
  ASSERT_EQ(decoded.columns.size(), 2u);
  // The width is written as the integer 1, so integers have to be accepted for this fraction, and
  // the upper bound itself is allowed.
  EXPECT_EQ(decoded.columns[0].width, 1.0);
  EXPECT_EQ(decoded.columns[0].align, ast::TableAlign::Center);
  EXPECT_EQ(*decoded.separator_widths, (std::vector<uint64_t>{3, 1}));
  EXPECT_EQ(decoded.row_groups->head_rows, 1u);
}

// --- Counts that size a writer's output

TEST(AstJsonReader, HeadingLevelsMustFitTheirByte) {
  // A level is never cut to its low bits: 257 would read as a level-1 heading.
  const ast::Document document = read_ok(doc(R"({"type":"heading","level":255,"children":[]})"));
  // 255 is the largest value a byte can hold and the last one accepted.
  EXPECT_EQ(std::get<ast::Heading>(document.children.at(0)).level, 255);
  // The smallest value that is too large, one that would wrap to a believable level, and the
  // largest 64-bit integer: all three must give the same message, so the comparison has to happen
  // before the value is narrowed.
  for (const char* level : {"256", "257", "18446744073709551615"}) {
    EXPECT_EQ(
        message_of(doc(std::string(R"({"type":"heading","children":[],"level":)") + level + "}")),
        "heading.level must be at most 255");
  }
}
// -----------------------------------------------------------

TEST(AstJsonReader, CountsThatSizeOutputAreBoundedByTheTextLength) {
  // Roman numerals spell each thousand with a letter: a list numbered near 2^64 would need
  // petabytes of markers.
  EXPECT_EQ(
      message_of(doc(
          R"({"type":"list","ordered":true,"tight":true,"items":[],"olType":"i","start":18446744073709551615})")),
      "list.start numbers the items past what roman numerals can spell");
  // The same start is fine with letters: their length grows with the logarithm, so even a number
  // near 2^64 needs only about fourteen of them. The limit therefore depends on olType and not on
  // start alone.
  EXPECT_TRUE(from_json(doc(
      R"({"type":"list","ordered":true,"tight":true,"items":[],"olType":"A","start":18446744073709551615})")));
  // 3999, or MMMCMXCIX, is the largest number standard roman numerals spell without extra signs,
  // and it must still be accepted.
  EXPECT_TRUE(from_json(
      doc(R"({"type":"list","ordered":true,"tight":true,"items":[],"olType":"I","start":3999})")));
  // A few digits of JSON ask for 10^12 lines of output. The row itself is valid, so only a budget
  // can refuse it.
  EXPECT_EQ(message_of(table(
                R"("rows":[{"type":"table_row","cells":[],"continuationLines":1000000000000}])")),
            "table_row.continuationLines exceeds the reader's size budget");
  // The widths are added up, here to 1999998, so a list of moderate numbers is held to the same
  // budget as one huge number.
  EXPECT_EQ(message_of(table(R"("rows":[],"separatorWidths":[999999,999999])")),
            "table.separatorWidths exceeds the reader's size budget");
  // The budget is shared by the whole document.
  const std::string row = R"({"type":"table_row","cells":[],"continuationLines":600000})";
  // The two rows together ask for 1200000 lines. The count has to carry over from one row to the
  // next, or many medium rows could add up without limit.
  EXPECT_EQ(message_of(table(R"("rows":[)" + row + "," + row + "]")),
            "table_row.continuationLines exceeds the reader's size budget");
}

// --- Post-passes
// ---------------------------------------------------------------------------------------

bool block_image(const ast::BlockNode& block) {
  // Throws if the block is not a paragraph, which fails the test instead of giving a misleading
  // false.
  return std::get<ast::Paragraph>(block).block_image;
}

TEST(AstJsonReader, LoneImageParagraphsArePromotedWhereTheWalkReaches) {
  // A paragraph with nothing but an image that has a source, and no "blockImage" key. The same
  // text is used in every position below, so only the position can explain a different result.
  const std::string lone =
      R"({"type":"paragraph","children":[{"type":"image","src":"a.png","alt":""}]})";
  // Places the paragraph at the top level and inside a quote, a definition, a figure and a
  // footnote body. Between them stand an image without a source and a paragraph that sets the flag
  // itself.
  const ast::Document document = read_ok(
      doc(lone + R"(,{"type":"block_quote","children":[)" + lone + R"(]},)" +
          R"({"type":"definition_list","items":[{"type":"definition_description","children":[)" +
          lone + R"(]}]},)" + R"({"type":"figure","target":)" + lone + R"(,"caption":[]},)" +
          R"({"type":"paragraph","children":[{"type":"image","src":"","alt":""}]},)" +
          R"({"type":"paragraph","blockImage":true,"children":[{"type":"text","value":"t"}]},)" +
          R"({"type":"footnote","label":"f","children":[)" + lone + "]}"));
  EXPECT_TRUE(block_image(document.children[0]));
  EXPECT_TRUE(block_image(std::get<ast::BlockQuote>(document.children[1]).children[0]));
  // The item consists of a description only, so the walk has to go through definitions as well as
  // through plain child lists.
  EXPECT_TRUE(block_image(
      std::get<ast::DefinitionList>(document.children[2]).items[0].definitions[0].children[0]));
  const auto& figure = std::get<ast::Figure>(document.children[3]);
  // A figure's target is left alone even though it has the same content as the promoted
  // paragraphs.
  EXPECT_FALSE(std::get<ast::Paragraph>(*figure.target).block_image);
  // An empty src rules the image out, so being the only child is not enough.
  EXPECT_FALSE(block_image(document.children[4]));
  // The flag given in the JSON is kept although the child is text; the pass only adds the mark and
  // does not take it away.
  EXPECT_TRUE(block_image(document.children[5]));
  // Footnote bodies are stored outside the children, so the walk has to visit them separately.
  EXPECT_TRUE(block_image(document.footnotes.at("f").at(0)));
}

// Numbers in the JSON are not relied on: they are assigned anew in the order in which notes
// appear, with one counter for references and inline notes.
TEST(AstJsonReader, FootnoteNumbersAreRecomputed) {
  // The numbers given (7, 5, 9, 5) are out of order and partly repeated, so a number that was
  // merely kept would be seen at once.
  const ast::Document document = read_ok(doc(
      R"({"type":"paragraph","children":[{"type":"footnote_ref","label":"none","number":7},)"
      R"({"type":"inline_footnote","inline":[],"number":5},{"type":"footnote_ref","label":"d","number":9},)"
      R"({"type":"inline_footnote","inline":[],"number":5}]},)"
      R"({"type":"footnote","label":"d","children":[]},)"
      R"({"type":"footnote","label":"u","children":[{"type":"paragraph","children":[{"type":"footnote_ref","label":"d","number":4}]}]})"));
  const auto& children = std::get<ast::Paragraph>(document.children[0]).children;
  auto number = [](const ast::InlineNode& node) { return std::get<ast::Footnote>(node).number; };
  // No footnote defines "none", so its 7 is removed and nothing is used up: the next note still
  // gets 1.
  EXPECT_FALSE(number(children[0]).has_value());
  EXPECT_EQ(number(children[1]), 1u);
  // The reference to "d" stands between two inline notes and gets 2, so both kinds share the
  // sequence 1, 2, 3.
  EXPECT_EQ(number(children[2]), 2u);
  EXPECT_EQ(number(children[3]), 3u);
  // Nothing refers to "u", so its body is not visited and keeps what the JSON said.
  const auto& unvisited = std::get<ast::Paragraph>(document.footnotes.at("u")[0]).children;
  EXPECT_EQ(number(unvisited[0]), 4u);
}

// --- Round trip
// ---------------------------------------------------------------------------------------

TEST(AstJsonReader, ParsedDocumentsReadBackToTheSameJson) {
  // Each source covers a group of constructs, starting with the empty document, so a failure
  // points to a small area. Between them they include front matter, footnotes, tables, lists,
  // images, critic marks and comments.
  const char* sources[] = {
      "",
      "# Title {#id .c key=v}\n\nPara *em* **strong** ***both*** _u_ ~~s~~ ^sup^ ,sub, ==hi==\n",
      "- a\n- [x] b\n  - nested\n\n3. three\n4. four\n\ni. one\nii. two\n",
      "> quote\n>\n> > deeper\n\n---\n\n***\n",
      "```python {.x}\ncode\n```\n\n:::: note Title\nbody\n::::\n",
      "| a | b |\n|:--|--:|\n| 1 | 2 |\n\nTable: caption\n",
      "Text[^n] and ^[inline note].\n\n[^n]: The note.\n",
      "[link](http://x \"t\") ![img](a.png) <http://auto> `code` $math$ $$display$$\n",
      "Term\n: Definition\n\n*[HTML]: Hyper Text\n\n[ref]: /url \"title\"\n",
      "---\ntitle: T\n---\n\n| verse\n| lines\n",
      "![figure](f.png)\n\n{~~old~>new~~} {++ins++} {--del--} {>>comment<<}\n",
      "Line one\\\nline two\nsoft\n\n<!-- comment -->\n",
  };
  for (const char* source : sources) {
    // Runs each source twice. Sections are switched on together with positions, so the two runs
    // cover the plain form and the form with both additions, but not either one alone.
    for (const bool positions : {false, true}) {
      Options options;
      options.positions = positions;
      options.sections = positions;
      auto parsed =
          parse::parse_with_steps(source, options);
      // This text is both the input to the reader and the expected result of the second writing.
      const std::string json = to_json(parsed.document);
      auto document = from_json(json);
      // Must be ASSERT: the next line dereferences the document.
      ASSERT_TRUE(document.has_value()) << source << "\n" << document.error().message();
      // Comparing text instead of trees means that whatever the writer puts out has to survive
      // reading. Node fields that are not written, such as generated, are outside this check.
      EXPECT_EQ(to_json(*document), json) << source;
    }
  }
}

TEST(AstJsonReader, DeepTreesReadOnASmallStack) {
  // 600 nested block quotes, each "{...children:[" two brackets deep: 1200 of the 1216.
  std::string json = R"({"type":"document","children":[)";
  // Chosen to stay just under the bracket limit, so that it is the stack and not the budget that
  // is tested. The root adds two more brackets to the 1200; a larger depth would soon be refused
  // before any decoding.
  const int depth = 600;
  for (int i = 0; i < depth; ++i) json += R"({"type":"block_quote","children":[)";
  for (int i = 0; i < depth; ++i) json += "]}";
  json += R"(],"srcByteLength":0})";
  // The document is local to the lambda, so decoding, the passes over the tree and the destruction
  // all have to manage with the small stack. A function that recursed with a large frame for each
  // level would run out.
  tovel::testing::run_on_small_stack([&] {
    auto document = from_json(json);
    ASSERT_TRUE(document.has_value()) << document.error().message();
  });
  // The same depth of inline spans inside a paragraph: 1204 brackets.
  std::string spans;
  // Inline nodes are decoded by different code from blocks, so the block case alone would not
  // cover them. The spans add 1200 brackets, the paragraph and the root two each.
  for (int i = 0; i < depth; ++i) spans += R"({"type":"span","children":[)";
  for (int i = 0; i < depth; ++i) spans += "]}";
  tovel::testing::run_on_small_stack([&] {
    // The text is built outside and only read in here, so the small stack serves the reader alone.
    auto document = from_json(inline_doc(spans));
    ASSERT_TRUE(document.has_value()) << document.error().message();
  });
}

}  // namespace
}  // namespace tovel::ast_json::reader_tests
