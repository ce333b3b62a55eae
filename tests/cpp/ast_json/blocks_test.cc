/*
 * Pins the exact JSON text that block nodes of the syntax tree are written as, down to the order
 * of members and which of them are left out. Each test builds nodes by hand, collects them in a
 * list with a name and the expected text, and passes the list to expect_cases, which writes and
 * compares them. One node often serves several cases, changed a little between pushes, so a case
 * stands for the node as it was when pushed and the order of assignments and pushes matters.
 * Expected texts are put together from literals and a few shared fragments, with helpers from the
 * test support header for attributes, positions and inline text.
 */
#include "ast_json/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_json_test_support.h"

namespace tovel::ast_json::blocks_tests {
namespace {

using testing::id_attrs;
using testing::inlines;
using testing::is_json;
using testing::json_of;
using testing::paragraph;
using testing::span;
using testing::span_json;

// One node and its complete expected text. The name takes no part in the comparison; it tells
// which case failed, as many cases share one assertion.
struct Case {
  std::string name;
  ast::BlockNode block;
  std::string json;
};

// Writes each node with json_of and checks the result twice. The EXPECT macros let the loop go on
// after a mismatch, so one run reports all failing cases of a test.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = json_of(c.block);
    EXPECT_EQ(out, c.json) << c.name;
    // Byte equality alone would pass if the writer and a hand-written expectation shared the same
    // mistake, such as a missing brace. Checking the output as JSON catches that.
    EXPECT_TRUE(is_json(out)) << c.name;
  }
}

// What a paragraph holding the text "p" is written as; it stands in wherever a container needs
// some child.
const std::string kP = R"({"type":"paragraph","children":[{"type":"text","value":"p"}]})";
// What id_attrs("x") is written as: a bare member with no comma on either side, so each
// expectation adds its own. Where a node has both, attrs comes before pos.
const std::string kAttrs = R"("attrs":{"id":"x","order":["#id"]})";

TEST(AstJsonBlocks, TextBlocksAndLeaves) {
  std::vector<Case> cases;
  {
    // Level 9 lies beyond the six heading levels of HTML, so a writer that clamped the level would
    // fail here.
    ast::Heading h;
    h.level = 9;  // written as stored
    h.children = inlines({"t"});
    h.attrs = id_attrs("x");
    h.pos = span(0, 3);
    cases.push_back({"heading", h,
                     R"({"type":"heading","level":9,"children":[{"type":"text","value":"t"}],)" +
                         kAttrs + R"(,"pos":)" + span_json(0, 3) + "}"});
  }
  {
    ast::Paragraph p;
    // An empty child list is still written as [], while flags that are not set leave no trace.
    cases.push_back({"paragraph", p, R"({"type":"paragraph","children":[]})"});
    p.block_image = true;
    p.starts_unindented = true;  // not part of the format
    cases.push_back(
        {"block image paragraph", p, R"({"type":"paragraph","blockImage":true,"children":[]})"});
  }
  {
    ast::CodeBlock code;
    // The content holds a real line break. In the raw string of the expectation, \n is a backslash
    // and an n, which is the JSON escape for it.
    code.content = "x\n";
    code.lang = "py";
    cases.push_back({"code block with a language only", code,
                     R"({"type":"code_block","content":"x\n","lang":"py"})"});
    // An empty header is not a missing one: set to "", it is written as "header":"", while the
    // case before, which never sets it, has no such member.
    code.header = "";
    code.label = "L";
    code.pos = span(0, 9);
    cases.push_back({"code block with every member", code,
                     R"({"type":"code_block","content":"x\n","lang":"py","header":"","label":"L",)"
                     R"("pos":)" + span_json(0, 9) + "}"});
  }
  {
    ast::AbbreviationDef abbr;
    abbr.abbr = "HTML";
    abbr.expansion = "Hyper Text";
    cases.push_back({"abbreviation definition", abbr,
                     R"({"type":"abbreviation_def","abbr":"HTML","expansion":"Hyper Text"})"});
  }
  {
    ast::LinkReferenceDefinition def;
    def.label = "a";
    def.href = "/u";
    cases.push_back({"link reference definition", def,
                     R"({"type":"link_reference_definition","label":"a","href":"/u"})"});
    // The title goes between href and attrs, not at the end, so adding it must not move the
    // members around it.
    def.title = "T";
    def.attrs = id_attrs("x");
    cases.push_back({"link reference definition with title", def,
                     R"({"type":"link_reference_definition","label":"a","href":"/u","title":"T",)" +
                         kAttrs + "}"});
  }
  {
    ast::CitationDefinition def;
    def.key = "k";
    def.children = inlines({"c"});
    cases.push_back({"citation definition", def,
                     R"({"type":"citation_definition","key":"k","children":[{"type":"text",)"
                     R"("value":"c"}]})"});
  }
  {
    ast::RawBlock raw;
    raw.format = "html";
    raw.content = "<b>";
    raw.attrs = id_attrs("x");
    cases.push_back({"raw block", raw,
                     R"({"type":"raw_block","format":"html","content":"<b>",)" + kAttrs + "}"});
  }
  {
    ast::Comment comment;
    comment.block = true;
    comment.content = "c";
    cases.push_back({"comment", comment, R"({"type":"comment","block":true,"content":"c"})"});
    // The two flags follow different rules. The block flag is written even when false, while
    // delimited appears just when true, so the first case has "block":true and no delimited
    // member.
    comment.block = false;
    comment.delimited = true;
    comment.pos = span(1, 2);
    cases.push_back({"delimited comment", comment,
                     R"({"type":"comment","block":false,"delimited":true,"content":"c","pos":)" +
                         span_json(1, 2) + "}"});
  }
  {
    ast::Image image;
    image.src = "a.png";
    // An alt text that is set but empty is written as "alt":"". The title, ref and raw_ref, not
    // set yet, are left out.
    image.rare.mut().alt = "";
    cases.push_back({"image", image, R"({"type":"image","src":"a.png","alt":""})"});
    // These changes come after the first push and must not reach the case already stored, whose
    // expected text has no title or reference.
    image.rare.mut().title = "t";
    image.rare.mut().ref = "r";
    image.rare.mut().raw_ref = "[r]";
    image.attrs = id_attrs("x");
    cases.push_back(
        {"image with every member", image,
         R"({"type":"image","src":"a.png","alt":"","title":"t","ref":"r","rawRef":"[r]",)" +
             kAttrs + "}"});
  }
  {
    ast::ThematicBreak rule;
    cases.push_back({"thematic break without marker", rule, R"({"type":"thematic_break"})"});
    // A break of - is written like one with no marker at all, so the JSON does not tell the two
    // apart. The markers * and _ are written out.
    rule.marker = U'-';
    rule.pos = span(0, 3);
    cases.push_back({"thematic break of -", rule,
                     R"({"type":"thematic_break","pos":)" + span_json(0, 3) + "}"});
    rule.marker = U'*';
    cases.push_back({"thematic break of *", rule,
                     R"({"type":"thematic_break","marker":"*","pos":)" + span_json(0, 3) + "}"});
    rule.marker = U'_';
    rule.pos.reset();
    cases.push_back({"thematic break of _", rule, R"({"type":"thematic_break","marker":"_"})"});
  }
  expect_cases(cases);
}

TEST(AstJsonBlocks, Lists) {
  std::vector<Case> cases;
  // Shared by value: the first list takes a copy of this item. It has no task state, so its
  // expected text has neither checked nor taskState.
  ast::ListItem item;
  item.children.push_back(paragraph("p"));
  {
    ast::List list;
    list.ordered = true;
    list.start = 1;
    list.items = {item};
    cases.push_back({"start 1 is left out", list,
                     R"({"type":"list","ordered":true,"tight":false,"items":[{"type":"list_item",)"
                     R"("children":[)" +
                         kP + "]}]}"});
    // Zero is a real start number and differs from the omitted default of 1. A writer that tested
    // start for being nonzero would lose it. The member comes after items, not next to ordered.
    list.start = 0;
    list.tight = true;
    list.items.clear();
    cases.push_back({"start 0 is written", list,
                     R"({"type":"list","ordered":true,"tight":true,"items":[],"start":0})"});
    list.start = 7;
    list.ol_type = ast::OrderedListType::UpperRoman;
    list.delim = U')';
    list.bare_marker = true;
    list.attrs = id_attrs("x");
    list.pos = span(0, 1);
    // The raw strings use the delimiter json because the expected text contains a closing
    // parenthesis followed by a quote, in "delim":")", which would end a plain raw string too
    // early.
    cases.push_back({"ordered list with every member", list,
                     R"json({"type":"list","ordered":true,"tight":true,"items":[],"start":7,)json"
                     R"json("olType":"I","delim":")","bareMarker":true,)json" +
                         kAttrs + R"(,"pos":)" + span_json(0, 1) + "}"});
  }
  {
    ast::List list;
    list.bullet_char = U'-';
    // Set on a list that is not ordered: olType is written whenever the node has it, whatever the
    // ordered flag says, and it comes before bulletChar.
    list.ol_type = ast::OrderedListType::LowerAlpha;
    ast::ListItem task;
    // An unchecked task is written as "checked":false. That differs from an item with no checkbox,
    // which has no such member, so false must not be treated as unset.
    task.checked = false;
    task.task_state = U' ';
    task.attrs = id_attrs("x");
    ast::ListItem done;
    done.checked = true;
    done.task_state = U'x';
    done.pos = span(2, 3);
    list.items = {task, done};
    cases.push_back(
        {"task items", list,
         R"({"type":"list","ordered":false,"tight":false,"items":[)"
         R"({"type":"list_item","children":[],"checked":false,"taskState":" ",)" + kAttrs + "},"
         R"({"type":"list_item","children":[],"checked":true,"taskState":"x","pos":)" +
             span_json(2, 3) + R"(}],"olType":"a","bulletChar":"-"})"});
  }
  expect_cases(cases);
}

TEST(AstJsonBlocks, ContainersAndLabelPlacement) {
  std::vector<Case> cases;
  {
    ast::BlockQuote quote;
    quote.children.push_back(paragraph("p"));
    cases.push_back({"block quote", quote, R"({"type":"block_quote","children":[)" + kP + "]}"});
    // The flag goes between type and children and is left out when false, as the case before
    // shows.
    quote.fenced = true;
    quote.children.clear();
    cases.push_back(
        {"fenced block quote", quote, R"({"type":"block_quote","fenced":true,"children":[]})"});
  }
  {
    ast::Admonition admonition;
    admonition.kind = "note";
    admonition.label = "L";
    admonition.children.push_back(paragraph("p"));
    cases.push_back({"admonition without title: label before children", admonition,
                     R"({"type":"admonition","kind":"note","label":"L","children":[)" + kP + "]}"});
    admonition.title = inlines({"T"});
    admonition.attrs = id_attrs("x");
    cases.push_back(
        {"admonition with title", admonition,
         R"({"type":"admonition","kind":"note","title":[{"type":"text","value":"T"}],"label":"L",)"
         R"("children":[)" +
             kP + "]," + kAttrs + "}"});
    // A title that is present but empty is written as "title":[], unlike the first admonition,
    // which has no title and no such member. Label and attrs are cleared so that the title is what
    // this case tests.
    admonition.title = ast::InlineList{};
    admonition.label.reset();
    admonition.attrs.reset();
    cases.push_back({"admonition with an empty title", admonition,
                     R"({"type":"admonition","kind":"note","title":[],"children":[)" + kP + "]}"});
  }
  {
    // A directive places its label by whether it has a title: after children without one, between
    // title and children with one. An admonition keeps the label before children in both cases, so
    // the two kinds cannot share one member order.
    ast::Directive directive;
    directive.kind = "aside";
    directive.label = "L";
    directive.children.push_back(paragraph("p"));
    cases.push_back({"directive without title: label after children", directive,
                     R"({"type":"directive","kind":"aside",)"
                     R"("children":[)" + kP + R"(],"label":"L"})"});
    directive.title = inlines({"T"});
    directive.pos = span(0, 5);
    cases.push_back(
        {"directive with title", directive,
         R"({"type":"directive","kind":"aside","title":[{"type":"text","value":"T"}],"label":"L",)"
         R"("children":[)" +
             kP + R"(],"pos":)" + span_json(0, 5) + "}"});
  }
  {
    ast::Div div;
    div.label = "L";
    div.children.push_back(paragraph("p"));
    cases.push_back({"div", div, R"({"type":"div","children":[)" + kP + R"(],"label":"L"})"});
    // The expected text is the same, byte for byte, as that of the div above. Kind and title are
    // filled in so that a writer letting either through would fail.
    ast::ExtensionContainer container;
    container.kind = "tovel-code-group";  // not part of the format
    container.title = inlines({"dropped"});
    container.label = "L";
    container.children.push_back(paragraph("p"));
    cases.push_back({"extension container travels as a div", container,
                     R"({"type":"div","children":[)" + kP + R"(],"label":"L"})"});
  }
  {
    ast::Section section;
    cases.push_back({"section without level", section, R"({"type":"section","children":[]})"});
    // The level of a section follows its children, whereas a heading has its level before them.
    section.level = 2;
    section.children.push_back(paragraph("p"));
    cases.push_back(
        {"section", section, R"({"type":"section","children":[)" + kP + R"(],"level":2})"});
  }
  {
    ast::LineBlock verse;
    verse.children.push_back(paragraph("p"));
    cases.push_back({"line block", verse, R"({"type":"line_block","children":[)" + kP + "]}"});
    // The second inner list is empty and must stay as [], since dropping it would change the
    // number of entries in lines. The strings are written unchanged.
    verse.lines = std::vector<std::vector<std::string>>{{"/0/0", "/0/2"}, {}};
    cases.push_back({"line block with lines", verse,
                     R"({"type":"line_block","children":[)" + kP +
                         R"(],"lines":[["/0/0","/0/2"],[]]})"});
  }
  expect_cases(cases);
}

TEST(AstJsonBlocks, DefinitionListsFiguresAndExtensions) {
  std::vector<Case> cases;
  auto term = [](const char* text) {
    ast::DefinitionTerm t;
    t.children = inlines({text});
    return t;
  };
  auto description = [](const char* text) {
    ast::DefinitionDef d;
    d.children.push_back(paragraph(text));
    return d;
  };
  // The text is pasted in without escaping, so this helper and the next one fit plain words, not
  // text with quotes or backslashes.
  auto term_json = [](const char* text) {
    // The first literal is wrapped in std::string because two character pointers cannot be joined
    // with +.
    return std::string(R"({"type":"definition_term","children":[{"type":"text","value":")") +
           text + "\"}]}";
  };
  auto description_json = [](const char* text) {
    return std::string(
               R"({"type":"definition_description","children":[{"type":"paragraph",)"
               R"("children":[{"type":"text","value":")") +
           text + "\"}]}]}";
  };
  {
    // Items are flattened: each item's terms, then its descriptions.
    ast::DefinitionList list;
    ast::DefinitionItem first;
    first.terms = {term("t1"), term("t2")};
    first.definitions = {description("d1")};
    ast::DefinitionItem second;
    second.terms = {term("t3")};
    second.definitions = {description("d2"), description("d3")};
    second.pos = span(0, 1);  // item positions are not part of the format
    list.items = {first, second};
    // The written order is t1, t2, d1, t3, d2, d3. With no wrapper around an item, the start of
    // the second one shows just in that a term, t3, follows a description, d1.
    const std::string items = term_json("t1") + "," + term_json("t2") + "," +
                              description_json("d1") + "," + term_json("t3") + "," +
                              description_json("d2") + "," + description_json("d3");
    cases.push_back(
        {"tight definition list", list, R"({"type":"definition_list","items":[)" + items + "]}"});
    list.loose = true;
    list.attrs = id_attrs("x");
    // The same attributes go on the first term and on the list, so the expected text shows them
    // twice: inside the t1 object and after loose at the end of the list. Removing the second item
    // leaves t1, t2 and d1.
    list.items[0].terms[0].attrs = id_attrs("x");
    list.items.pop_back();
    cases.push_back(
        {"loose definition list", list,
         R"({"type":"definition_list","items":[{"type":"definition_term",)"
         R"("children":[{"type":"text","value":"t1"}],)" +
             kAttrs + "}," + term_json("t2") + "," + description_json("d1") +
             R"(],"loose":true,)" + kAttrs + "}"});
  }
  {
    // A figure writes its caption even when it is empty, as "caption":[]. The short caption is
    // left out until it is set.
    ast::Figure figure;
    ast::Image image;
    image.src = "a.png";
    image.rare.mut().alt = "A";
    figure.target = ast::FigureTarget(image);
    figure.rendered = ast::RawBlock{};  // not part of the format
    cases.push_back({"figure with an empty caption", figure,
                     R"({"type":"figure","target":{"type":"image","src":"a.png","alt":"A"},)"
                     R"("caption":[]})"});
    figure.target = ast::FigureTarget(testing::paragraph_record("p"));
    figure.caption = inlines({"c"});
    figure.short_caption = inlines({"s"});
    figure.attrs = id_attrs("x");
    cases.push_back({"figure with both captions", figure,
                     R"({"type":"figure","target":)" + kP +
                         R"(,"caption":[{"type":"text","value":"c"}],)"
                         R"("shortCaption":[{"type":"text","value":"s"}],)" +
                         kAttrs + "}"});
    // The quote becomes the target of the figure here, but that figure is pushed after the code
    // one, once its short caption and attributes are cleared. The code figure is a separate
    // object, so neither affects the other.
    ast::BlockQuote quote;
    quote.fenced = true;
    figure.target = ast::FigureTarget(quote);
    ast::CodeBlock code;
    code.content = "x";
    ast::Figure code_figure;
    code_figure.target = ast::FigureTarget(code);
    cases.push_back({"figure of code", code_figure,
                     R"({"type":"figure","target":{"type":"code_block","content":"x"},)"
                     R"("caption":[]})"});
    figure.short_caption.reset();
    figure.attrs.reset();
    cases.push_back({"figure of a block quote", figure,
                     R"({"type":"figure","target":{"type":"block_quote","fenced":true,)"
                     R"("children":[]},"caption":[{"type":"text","value":"c"}]})"});
  }
  {
    ast::FigureGroup group;
    group.children.push_back(paragraph("p"));
    cases.push_back(
        {"figure group without caption", group, R"({"type":"figure_group",)"
            R"("children":[)" + kP + "]}"});
    // Unlike a figure, a group tells a missing caption from an empty one: unset, it is left out as
    // in the case above; set to an empty list, it is written as [] after the children.
    group.caption = ast::InlineList{};
    group.pos = span(0, 2);
    cases.push_back({"figure group with an empty caption", group,
                     R"({"type":"figure_group","children":[)" + kP + R"(],"caption":[],"pos":)" +
                         span_json(0, 2) + "}"});
  }
  {
    ast::BlockExtension extension;
    extension.name = "chart";
    // Version and payload are not set yet, so the fallback directly follows the name.
    extension.fallback = paragraph("p");
    cases.push_back({"block extension", extension,
                     R"({"type":"block_extension","name":"chart","fallback":)" + kP + "}"});
    extension.version = "2";
    ast::ExtensionPayload payload;
    payload.format = "json";
    // The value is JSON held as text and goes into the output as it stands: "[1]" becomes the
    // array [1], not a quoted string.
    payload.value = "[1]";
    extension.payload = payload;
    ast::BlockExtension outer;
    outer.name = "outer";
    // The inner extension is wrapped after its version and payload are set, so the nested text has
    // both, the version before its fallback and the payload after. The attributes belong to the
    // outer node and come after the whole inner object.
    outer.fallback = ast::BlockNode(extension);
    outer.attrs = id_attrs("x");
    cases.push_back(
        {"block extension inside a block extension", outer,
         R"({"type":"block_extension","name":"outer","fallback":{"type":"block_extension",)"
         R"("name":"chart","version":"2","fallback":)" +
             kP + R"(,"payload":{"format":"json","value":[1]}},)" + kAttrs + "}"});
  }
  expect_cases(cases);
}

}  // namespace
}  // namespace tovel::ast_json::blocks_tests
