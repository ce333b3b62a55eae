/*
 * Builds a document tree from markup with a state machine driven by tokens. run pulls each token
 * from the tokenizer and process hands it to the handler for the current mode, or to
 * foreign_content inside SVG and MathML; the handler answers done or asks for another round, often
 * after changing mode_. Handlers share the stack of open elements, its two summaries open_count_
 * and anchors_, the list of active formatting elements, and the template modes. Nodes live in the
 * document's arena, and text stays a view of the input where possible, so parse_document copies
 * the input into that arena before building.
 */
#include "html5/tree_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "base/panic.h"
#include "base/unicode.h"

namespace tovel::html5 {
namespace {

// A set of tags stored as one flag per tag, so a membership test is a single array lookup and the
// tables below can be built at compile time. The tag is used directly as an index and must
// therefore be below kTagCount.
struct TagSet {
  std::array<bool, kTagCount> has{};
  constexpr TagSet(std::initializer_list<Tag> tags) {
    for (Tag t : tags) has[static_cast<std::size_t>(t)] = true;
  }
  constexpr bool operator()(Tag t) const { return has[static_cast<std::size_t>(t)]; }
};

using enum Tag;

// Elements that stop the search for a matching end tag in any_other_end_tag and that can serve as
// the furthest block in adoption_agency. Each tag in kAnchors is also listed here, and
// adoption_agency depends on that: it drops non-special elements from the stack without touching
// anchors_.
constexpr TagSet kSpecial = {
    address,   applet,   area,     article, aside,   base,     basefont,   bgsound, blockquote,
    body,      br,       button,   caption, center,  col,      colgroup,   dd,      details,
    dir,       div,      dl,       dt,      embed,   fieldset, figcaption, figure,  footer,
    form,      frame,    frameset, h1,      h2,      h3,       h4,         h5,      h6,
    head,      header,   hgroup,   hr,      html,    iframe,   img,        input,   keygen,
    li,        link,     listing,  main,    marquee, menu,     meta,       nav,     noembed,
    noframes,  noscript, object,   ol,      p,       param,    plaintext,  pre,     script,
    search,    section,  select,   source,  style,   summary,  table,      tbody,   td,
    template_, textarea, tfoot,    th,      thead,   title,    tr,         track,   ul,
    wbr,       xmp};

constexpr TagSet kFormatting = {a,    b, big,   code,   em,     font, i,
                                nobr, s, small, strike, strong, tt,   u};

// Elements whose end tag may be left out. The first set is closed quietly before a block is
// closed; the larger set also covers the table parts and is used when a template ends.
constexpr TagSet kImpliedEnd = {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc};
constexpr TagSet kAllImpliedEnd = {caption, colgroup, dd,  dt,    li, optgroup, option, p,     rb,
                                   rp,      rt,       rtc, tbody, td, tfoot,    th,     thead, tr};
constexpr TagSet kHeadings = {h1, h2, h3, h4, h5, h6};
// The tags that reset_insertion_mode decides on, plus table and template for foster parenting.
// Open HTML elements with these tags are mirrored in anchors_, so those searches can skip the
// ordinary elements, which would not affect the answer. A new case in reset_insertion_mode needs
// its tag here too, or it will not be reached.
constexpr TagSet kAnchors = {select,   td,    th,        tr,   tbody, thead,    tfoot, caption,
                             colgroup, table, template_, head, body,  frameset, html};
// The boundaries that end a scope search in the normal, list item and button scopes. Table and
// select scope use rules of their own in is_boundary.
constexpr TagSet kDefaultScope = {applet, caption, html, table, td, th, marquee, object, template_};

constexpr TagSet kBlockStarts = {address, article, aside,   blockquote, center,     details, dialog,
                                 dir,     div,     dl,      fieldset,   figcaption, figure,  footer,
                                 header,  hgroup,  main,    menu,       nav,        ol,      p,
                                 search,  section, summary, ul};
constexpr TagSet kBlockEnds = {address, article, aside,  blockquote, button,   center,     details,
                               dialog,  dir,     div,    dl,         fieldset, figcaption, figure,
                               footer,  header,  hgroup, listing,    main,     menu,       nav,
                               ol,      pre,     search, section,    summary,  ul};
constexpr TagSet kHeadContent = {base,     basefont, bgsound, link,      meta,
                                 noframes, script,   style,   template_, title};
// HTML start tags that end foreign content: foreign_content pops out of the SVG or MathML elements
// when it meets one. A font tag does so only with a color, face or size attribute, which is why it
// is tested there and not listed here.
constexpr TagSet kBreakout = {b,      big,  blockquote, body,  br,   center, code,    dd,   div,
                              dl,     dt,   em,         embed, h1,   h2,     h3,      h4,   h5,
                              h6,     head, hr,         i,     img,  li,     listing, menu, meta,
                              nobr,   ol,   p,          pre,   ruby, s,      small,   span, strong,
                              strike, sub,  sup,        table, tt,   u,      ul,      var};
constexpr TagSet kTableSections = {tbody, tfoot, thead};
constexpr TagSet kMathTextPoints = {mi, mo, mn, ms, mtext};

bool is_text_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Returns the length of the leading white space, which is also the index of the first other
// character. For " \n x" it is 3, and for text that is all white space it equals the size, which
// callers compare against to detect that case.
std::size_t text_space_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_text_space(text[n])) ++n;
  return n;
}

// Compares without regard to case for A to Z only, whatever the locale. Adding 32 maps an
// upper-case ASCII letter to its lower-case form; bytes outside that range must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Returns the first attribute with this exact name. An absent attribute and one with an empty
// value both give an empty view, so a caller that must tell them apart also asks
// has_token_attribute.
std::string_view token_attribute(const Token& t, std::string_view name) {
  for (const TokenAttribute& a : t.attributes)
    if (a.name == name) return a.value;
  return {};
}

bool has_token_attribute(const Token& t, std::string_view name) {
  for (const TokenAttribute& a : t.attributes)
    if (a.name == name) return true;
  return false;
}

// The public identifiers whose prefix puts a document in quirks mode.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

// Decides quirks mode from the doctype. The name is compared exactly, while the identifiers ignore
// ASCII case, so the lower-case prefix table also matches the usual upper-case spelling. The has_
// flags matter because an absent identifier and an empty one are different cases here.
bool doctype_is_quirks(const Token& t) {
  if (t.force_quirks || t.name != "html") return true;
  const std::string_view pub = t.public_id;
  if (t.has_public_id) {
    if (ascii_iequals(pub, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
        ascii_iequals(pub, "-/W3C/DTD HTML 4.0 Transitional/EN") || ascii_iequals(pub, "HTML"))
      return true;
    for (std::string_view prefix : kQuirksPublicPrefixes)
      if (ascii_istarts_with(pub, prefix)) return true;
    // These two identifiers mean quirks only when no system identifier is given. For example,
    // "-//W3C//DTD HTML 4.01 Transitional//EN" alone returns true, but with an ordinary system
    // identifier beside it the function goes on and returns false.
    if (!t.has_system_id && (ascii_istarts_with(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                             ascii_istarts_with(pub, "-//W3C//DTD HTML 4.01 Transitional//")))
      return true;
  }
  if (t.has_system_id &&
      ascii_iequals(t.system_id, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
    return true;
  return false;
}

// Tells whether two elements carry the same attributes in any order. Equal sizes are checked
// first, so finding each attribute of one list in the other is enough and the reverse search is
// not needed.
bool same_attributes(const Element* x, const Element* y) {
  const auto a = x->attributes();
  const auto b = y->attributes();
  if (a.size() != b.size()) return false;
  // Clones share their source's attribute list, so an equal pointer settles the common case of
  // comparing an element with its own clone, or two empty lists without storage.
  if (a.data() == b.data()) return true;
  auto same = [](const Attribute& p, const Attribute& q) {
    return p.ns == q.ns && p.local_name == q.local_name && p.value == q.value;
  };
  // Short lists are compared pair by pair, at most 8 * 8 = 64 comparisons and no allocation.
  // Longer ones go through a hash map, so an element with very many attributes does not cost
  // quadratic time.
  if (a.size() <= 8) {
    for (const Attribute& p : a) {
      bool found = false;
      for (const Attribute& q : b)
        if (same(p, q)) {
          found = true;
          break;
        }
      if (!found) return false;
    }
    return true;
  }
  // Names are unique per element, so matching every name with an equal value suffices.
  std::unordered_map<std::string_view, const Attribute*> by_name;
  by_name.reserve(b.size());
  for (const Attribute& q : b) by_name.emplace(q.local_name, &q);
  for (const Attribute& p : a) {
    auto it = by_name.find(p.local_name);
    if (it == by_name.end() || !same(p, *it->second)) return false;
  }
  return true;
}

constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

}  // namespace

// ---------------------------------------------------------------------------------------
// Set-up and dispatch

TreeBuilder::TreeBuilder(Document& document, std::string_view input, Scripting scripting)
    : document_(document),
      arena_(document.impl_->arena),
      tokenizer_(input),
      input_(input),
      scripting_(scripting == Scripting::enabled) {
  open_.reserve(64);
  formatting_.reserve(16);
}

// Feeds tokens through process until the end-of-file token has itself been processed; that last
// step creates any html, head and body still absent. The CDATA setting must be refreshed after
// each token and before the next one is read, since it depends on whether the current element is
// now foreign.
void TreeBuilder::run() {
  for (;;) {
    Token token = tokenizer_.next();
    const bool end = token.kind == TokenKind::end_of_file;
    process(token);
    if (end) break;
    tokenizer_.set_cdata_allowed(!open_.empty() && current()->ns() != Namespace::html);
  }
}

// Chooses between the insertion modes and foreign_content for this token, judging by the current
// element. HTML rules apply when that element is HTML, and at the points inside SVG and MathML
// where HTML may be embedded. End tags and comments at such a point still return false and go to
// foreign_content.
bool TreeBuilder::use_html_rules(const Token& t) const {
  if (open_.empty()) return true;
  const Element* n = current();
  if (n->ns() == Namespace::html || t.kind == TokenKind::end_of_file) return true;
  const bool math_text = n->ns() == Namespace::mathml && kMathTextPoints(n->tag());
  // Inside a MathML text element such as mi, start tags are HTML except mglyph and malignmark,
  // which stay MathML children.
  if (math_text && t.kind == TokenKind::start_tag && t.tag != Tag::mglyph &&
      t.tag != Tag::malignmark)
    return true;
  if (math_text && t.kind == TokenKind::characters) return true;
  // An svg start tag directly in annotation-xml goes through the HTML rules, because
  // in_body_start_tag is where an svg element gets the SVG namespace; foreign_content would give
  // it the MathML namespace of its parent.
  if (n->ns() == Namespace::mathml && n->tag() == Tag::annotation_xml &&
      t.kind == TokenKind::start_tag && t.tag == Tag::svg)
    return true;
  if (n->html_integration_point_ &&
      (t.kind == TokenKind::start_tag || t.kind == TokenKind::characters))
    return true;
  return false;
}

// Runs one token to completion. A handler that returns reprocess has usually changed mode_ or the
// stack, so the choice of rules is made afresh each round. The token is passed by reference and
// handlers trim it, so a later round sees only the text not yet consumed.
void TreeBuilder::process(Token& token) {
  // The flag lasts for one token of whatever kind, so it is cleared before the test. For "\nabc"
  // the content becomes "abc"; a lone "\n" leaves nothing and the token is dropped before it
  // reaches a handler.
  if (skip_newline_) {
    // The line feed right after <pre>, <listing> or <textarea> is not content.
    skip_newline_ = false;
    if (token.kind == TokenKind::characters && !token.data.empty() && token.data[0] == '\n') {
      token.data.remove_prefix(1);
      if (token.data.empty()) return;
    }
  }
  Next next = Next::reprocess;
  bool html_rules = false;
  while (next != Next::done) {
    if (html_rules || use_html_rules(token))
      next = in_mode(mode_, token);
    else
      next = foreign_content(token);
    // reprocess_html forces the HTML rules for the next round only. Without it, a token that
    // foreign_content declines while a foreign element is still current would be sent straight
    // back there and the loop would not end.
    html_rules = next == Next::reprocess_html;
  }
}

// Takes the mode as an argument, so a handler may change mode_ while it runs; the change takes
// effect when process starts the next round or the next token.
TreeBuilder::Next TreeBuilder::in_mode(Mode mode, Token& t) {
  switch (mode) {
    case Mode::initial:
      return initial(t);
    case Mode::before_html:
      return before_html(t);
    case Mode::before_head:
      return before_head(t);
    case Mode::in_head:
      return in_head(t);
    case Mode::in_head_noscript:
      return in_head_noscript(t);
    case Mode::after_head:
      return after_head(t);
    case Mode::in_body:
      return in_body(t);
    case Mode::text:
      return text(t);
    case Mode::in_table:
      return in_table(t);
    case Mode::in_table_text:
      return in_table_text(t);
    case Mode::in_caption:
      return in_caption(t);
    case Mode::in_column_group:
      return in_column_group(t);
    case Mode::in_table_body:
      return in_table_body(t);
    case Mode::in_row:
      return in_row(t);
    case Mode::in_cell:
      return in_cell(t);
    case Mode::in_select:
      return in_select(t);
    case Mode::in_select_in_table:
      return in_select_in_table(t);
    case Mode::in_template:
      return in_template(t);
    case Mode::after_body:
      return after_body(t);
    case Mode::in_frameset:
      return in_frameset(t);
    case Mode::after_frameset:
      return after_frameset(t);
    case Mode::after_after_body:
      return after_after_body(t);
    case Mode::after_after_frameset:
      return after_after_frameset(t);
  }
  return Next::done;
}

// ---------------------------------------------------------------------------------------
// Creating and inserting nodes

std::string_view TreeBuilder::keep(std::string_view text) {
  if (text.empty() || tokenizer_.in_input(text)) return text;
  return arena_.copy(text);
}

// Makes an element from a tag token without placing it in the tree or on the stack. The name and
// attribute views it stores are either constants or kept text, so the element does not depend on
// the token afterwards.
Element* TreeBuilder::create_element(const Token& t, Namespace ns) {
  Element* e;
  if (ns == Namespace::html && t.tag == Tag::template_) {
    // The children of a template belong to a separate fragment. appropriate_place redirects
    // insertions to it, so the template element itself gets no children that way.
    auto* te = arena_.make<TemplateElement>();
    te->contents = arena_.make<BareNode>(NodeKind::fragment);
    e = te;
  } else {
    e = arena_.make<Element>();
  }
  e->ns_ = ns;
  e->tag_ = t.tag;
  std::string_view name;
  if (ns == Namespace::svg) name = svg_element_name(t.name);
  // When svg_element_name hands back the token's own view there is no special spelling to use.
  // Clearing the name lets the next step pick the tag's constant name, or a kept copy when the tag
  // is unknown.
  if (name.data() == t.name.data()) name = {};
  if (name.empty()) name = t.tag != Tag::other ? tag_name(t.tag) : keep(t.name);
  e->name_ = name.data();
  e->name_size_ = static_cast<std::uint32_t>(name.size());
  if (!t.attributes.empty()) {
    // The list is allocated at the exact size of the token's list, so it has no spare room;
    // merge_attributes has to move it before adding to it.
    auto* list = static_cast<Attribute*>(
        arena_.allocate(sizeof(Attribute) * t.attributes.size(), alignof(Attribute)));
    std::size_t n = 0;
    for (const TokenAttribute& a : t.attributes) {
      Attribute out;
      out.value = keep(a.value);
      std::string_view local = a.name;
      if (ns != Namespace::html) {
        // Foreign content: restore the camel case of SVG names and MathML's definitionURL,
        // and give the namespaced attributes their namespaces.
        if (ns == Namespace::svg)
          local = svg_attribute_name(local);
        else if (local == "definitionurl")
          local = "definitionURL";
        // The lookup uses the name as the token spells it, not the spelling adjusted above, and a
        // match replaces both the local name and the namespace.
        const ForeignAttribute foreign = foreign_attribute(a.name);
        if (foreign.ns != AttributeNamespace::none) {
          out.ns = foreign.ns;
          local = foreign.local_name;
        }
      }
      // An adjusted name is a constant; any other is (part of) the token's name.
      const bool from_token =
          local.data() >= a.name.data() && local.data() < a.name.data() + a.name.size();
      out.local_name = from_token ? keep(local) : local;
      new (list + n++) Attribute(out);
    }
    e->attributes_ = list;
    e->attribute_count_ = static_cast<std::uint32_t>(n);
  }
  // Marks the foreign elements whose content is parsed as HTML. The flag is computed once here
  // because for annotation-xml it depends on the encoding attribute; use_html_rules and
  // foreign_content then read the flag.
  if (ns == Namespace::svg &&
      (t.tag == Tag::foreignobject || t.tag == Tag::desc || t.tag == Tag::title))
    e->html_integration_point_ = true;
  if (ns == Namespace::mathml && t.tag == Tag::annotation_xml) {
    const std::string_view encoding = token_attribute(t, "encoding");
    if (ascii_iequals(encoding, "text/html") || ascii_iequals(encoding, "application/xhtml+xml"))
      e->html_integration_point_ = true;
  }
  return e;
}

// Builds an element that has no tag in the input, by way of a made-up start tag token with no
// attributes, so implied and written elements go through the same creation code.
Element* TreeBuilder::create_html_element(Tag tag) {
  Token t;
  t.kind = TokenKind::start_tag;
  t.tag = tag;
  t.name = tag_name(tag);
  return create_element(t, Namespace::html);
}

// Copies an element's identity but not its children, its parent or its stack and formatting-list
// flags. Callers set those flags when they put the clone in place of the old element.
Element* TreeBuilder::clone_element(const Element* e) {
  Element* c;
  // A clone of a template gets an empty fragment of its own; sharing the old one would give two
  // elements the same contents.
  if (e->template_contents() != nullptr) {
    auto* t = arena_.make<TemplateElement>();
    t->contents = arena_.make<BareNode>(NodeKind::fragment);
    c = t;
  } else {
    c = arena_.make<Element>();
  }
  c->ns_ = e->ns_;
  c->tag_ = e->tag_;
  c->html_integration_point_ = e->html_integration_point_;
  c->name_ = e->name_;
  c->name_size_ = e->name_size_;
  // The list is never changed after creation (only `html` and `body` merge attributes, and
  // they are never cloned), so clones share it.
  c->attributes_ = e->attributes_;
  c->attribute_count_ = e->attribute_count_;
  return c;
}

// Decides where the next node goes: under a parent, before a given child or, when before is null,
// at the end. With no target it uses the current element, so the stack must not be empty then.
// adoption_agency passes a target because it places a node under an element further down.
TreeBuilder::Place TreeBuilder::appropriate_place(Element* override_target) {
  Element* target = override_target != nullptr ? override_target : current();
  Place place{target, nullptr};
  // Redirection happens only while in_table_anything_else has set the flag and the target is a
  // table, section or row. Once a misplaced element is open, its own children go into it normally:
  // in "<table><b>x" the b lands before the table and the x goes inside the b.
  if (foster_parenting_ && target->ns() == Namespace::html &&
      (target->tag() == Tag::table || kTableSections(target->tag()) || target->tag() == Tag::tr)) {
    // Foster parenting: before the last table, or into the last template when that is more
    // recent. Both are anchors, and the nearer one decides.
    Element* last_table = nullptr;
    Element* last_template = nullptr;
    for (std::size_t i = anchors_.size(); i-- > 0;) {
      if (anchors_[i]->is_html(Tag::table)) {
        last_table = anchors_[i];
        break;
      }
      if (anchors_[i]->is_html(Tag::template_)) {
        last_template = anchors_[i];
        break;
      }
    }
    if (last_template != nullptr) {
      place = {last_template, nullptr};
    } else if (last_table == nullptr) {
      place = {open_.front(), nullptr};
    } else if (last_table->parent() != nullptr) {
      // The usual case: for "<body><table>x" the text gets the body as parent and the table as the
      // node to stand before.
      place = {last_table->parent(), last_table};
    } else {
      // The element below the table on the stack.
      std::size_t i = open_.size();
      // Finds the table's index on the stack. It is present because anchors_ holds only elements
      // that are open. With html, body, table the loop stops at index 2 and the body at index 1
      // becomes the parent.
      while (i-- > 0 && open_[i] != last_table) {
      }
      place = {open_[i > 0 ? i - 1 : 0], nullptr};
    }
  }
  if (place.parent->is_html(Tag::template_))
    place.parent = place.parent->as_element()->template_contents();
  // Past the depth limit a node goes to its would-be parent's parent, beside that parent (not
  // out of a template's contents, whose top has no parent).
  if (place.before == nullptr && open_.size() >= kMaxTreeDepth &&
      place.parent->kind() == NodeKind::element && place.parent->parent() != nullptr &&
      place.parent->parent()->kind() != NodeKind::document) {
    // Only appending is redirected; a node placed before a table keeps its place. The stack itself
    // goes on growing, so end tags still match, but each further element becomes a sibling of the
    // one above instead of a child and the tree gets no deeper.
    place.parent = place.parent->parent();
  }
  return place;
}

void TreeBuilder::insert_at(Place place, Node* node) {
  Document::link_before(place.parent, node, place.before);
}

// Opens an element and keeps the three records of open elements in step: the stack, the per-tag
// count and anchors_. Foreign elements are left out of the last two, since an SVG title must not
// count as an HTML title. pop and remove_from_stack undo the same steps.
void TreeBuilder::push(Element* e) {
  open_.push_back(e);
  e->on_stack_ = true;
  if (e->ns() == Namespace::html) {
    ++open_count_[static_cast<std::size_t>(e->tag())];
    if (kAnchors(e->tag())) anchors_.push_back(e);
  }
}

// The place must be found before the push, because appropriate_place reads the current element and
// would otherwise return the new element itself as the parent.
Element* TreeBuilder::insert_element(Element* e) {
  insert_at(appropriate_place(), e);
  push(e);
  return e;
}

// Adds text to an existing text node. A capacity of zero means the node is a view it does not own;
// a non-zero capacity means it has a private buffer in the arena with room to write.
void TreeBuilder::append_text(CharacterData* node, std::string_view text) {
  if (text.empty()) return;
  const std::size_t size = node->size + text.size();  // at most kMaxTextSize (the caller sees to it)
  // If the new text starts exactly where the node's view ends and both lie in the input, widening
  // the view is enough and nothing is copied. The check on the joined range rules out two separate
  // buffers that merely happen to touch.
  if (node->capacity == 0 && node->data + node->size == text.data() &&
      tokenizer_.in_input(std::string_view(node->data, size))) {
    node->size = static_cast<std::uint32_t>(size);  // the next piece of the same stretch of input
    return;
  }
  if (node->capacity < size) {
    // Doubling keeps the total cost of many small additions linear. A node of 10 bytes that gains
    // 5 needs 15 and gets max(30, 64) = 64; one that needs 100 gets 200. The cap still leaves
    // enough room because size does not exceed kMaxTextSize.
    const std::size_t capacity = std::min(std::max<std::size_t>(2 * size, 64), kMaxTextSize);
    char* data = arena_.chars(capacity);
    std::memcpy(data, node->data, node->size);
    node->data = data;
    node->capacity = static_cast<std::uint32_t>(capacity);
  }
  // Writing through the const pointer is allowed here because this point is reached only with a
  // non-zero capacity, so the data is the node's own buffer and not the shared input.
  std::memcpy(const_cast<char*>(node->data) + node->size, text.data(), text.size());
  node->size = static_cast<std::uint32_t>(size);
}

// Inserts text at the appropriate place, joining it to a text node already there so that adjacent
// pieces form one node. The place is worked out again on each round, since a node added in the
// previous round may now be the neighbour.
void TreeBuilder::insert_characters(std::string_view text) {
  // A text node holds at most kMaxTextSize bytes; more goes into the next one.
  while (!text.empty()) {
    const Place place = appropriate_place();
    // A document node cannot hold text, so text aimed directly at it is dropped.
    if (place.parent->kind() == NodeKind::document) return;
    // The neighbour is whatever would stand just before the new text. For foster-parented text
    // that is the sibling before the table, so text on both sides of a misplaced tag's token can
    // still join.
    Node* neighbour = place.before != nullptr ? place.before->previous_sibling()
                                              : place.parent->last_child();
    if (neighbour != nullptr && neighbour->kind() == NodeKind::text) {
      auto* previous = static_cast<CharacterData*>(neighbour);
      const std::size_t room = kMaxTextSize - previous->size;
      if (room > 0) {
        const std::string_view piece = text.substr(0, room);
        append_text(previous, piece);
        text.remove_prefix(piece.size());
        continue;
      }
    }
    auto* node = arena_.make<CharacterData>(NodeKind::text);
    const std::string_view kept = keep(text.substr(0, kMaxTextSize));
    node->data = kept.data();
    node->size = static_cast<std::uint32_t>(kept.size());
    insert_at(place, node);
    text.remove_prefix(kept.size());
  }
}

// Adds a comment at the end of the given parent or, when that is null, at the appropriate place.
// The explicit parent is for comments after the body, which belong to html or the document
// although the body is still on the stack.
void TreeBuilder::insert_comment(std::string_view data, Node* parent) {
  auto* node = arena_.make<CharacterData>(NodeKind::comment);
  const std::string_view kept = keep(data.substr(0, kMaxTextSize));  // the rest of 4 GiB is lost
  node->data = kept.data();
  node->size = static_cast<std::uint32_t>(kept.size());
  if (parent != nullptr)
    insert_at({parent, nullptr}, node);
  else
    insert_at(appropriate_place(), node);
}

// Adds the attributes of a repeated html or body tag that the element lacks; existing values win.
// The name set is filled from the element on first use and then kept up to date, which also takes
// care of a name repeated within one token.
void TreeBuilder::merge_attributes(Element* e, const Token& t) {
  // Only `html` and `body` take attributes from later tags; their lists grow by doubling and
  // their names sit in a set, so many repeated tags cost linear time.
  const int which = e->is_html(Tag::html) ? 0 : 1;
  auto& names = merged_names_[which];
  if (names.empty())
    for (const Attribute& a : e->attributes()) names.insert(a.local_name);
  for (const TokenAttribute& a : t.attributes) {
    if (names.contains(a.name)) continue;
    std::size_t& capacity = merged_capacity_[which];
    // True when the list is full, and also on the first merge, when the list still has the exact
    // size create_element gave it. An element with 3 attributes moves to a list of max(8, 6) = 8;
    // when those are used up the next list has 16.
    if (e->attribute_count_ == capacity || capacity < e->attribute_count_) {
      const std::size_t grown = std::max<std::size_t>(8, 2 * e->attribute_count_);
      auto* list =
          static_cast<Attribute*>(arena_.allocate(sizeof(Attribute) * grown, alignof(Attribute)));
      for (std::size_t i = 0; i < e->attribute_count_; ++i)
        new (list + i) Attribute(e->attributes_[i]);
      e->attributes_ = list;
      capacity = grown;
    }
    Attribute out;
    out.local_name = keep(a.name);
    out.value = keep(a.value);
    new (const_cast<Attribute*>(e->attributes_) + e->attribute_count_) Attribute(out);
    ++e->attribute_count_;
    // The kept name goes into the set, not a.name, so the set does not refer to storage that
    // belongs to the token.
    names.insert(out.local_name);
  }
}

// Opens an element whose content is plain text, such as title, style or script. The tokenizer is
// told which tag name ends the content, and the present mode is saved for text() to restore. The
// mode must be saved before it is overwritten, or the parser would stay in text mode.
void TreeBuilder::generic_text_element(const Token& t, TextState state) {
  insert_html(t);
  tokenizer_.switch_to(state, tag_name(t.tag));
  original_mode_ = mode_;
  mode_ = Mode::text;
}

// ---------------------------------------------------------------------------------------
// The stack of open elements

void TreeBuilder::pop() {
  Element* e = open_.back();
  open_.pop_back();
  e->on_stack_ = false;
  if (e->ns() == Namespace::html) {
    --open_count_[static_cast<std::size_t>(e->tag())];
    if (!anchors_.empty() && anchors_.back() == e) anchors_.pop_back();
  }
}

// Pops up to and including the nearest HTML element with this tag. With no such element it empties
// the stack, so callers first make sure that one is open, mostly through in_scope.
void TreeBuilder::pop_until(Tag tag) {
  while (!open_.empty()) {
    const bool found = current()->is_html(tag);
    pop();
    if (found) return;
  }
}

template <class Pred>
void TreeBuilder::pop_until_one_of(Pred pred) {
  while (!open_.empty()) {
    const Element* e = current();
    const bool found = e->ns() == Namespace::html && pred(e->tag());
    pop();
    if (found) return;
  }
}

// Pops up to and including this very element. As with pop_until, an element that is not on the
// stack would cause everything to be popped, so callers take the element from the stack or check
// on_stack_ first.
void TreeBuilder::pop_until_node(const Element* e) {
  while (!open_.empty()) {
    const bool found = current() == e;
    pop();
    if (found) return;
  }
}

// Takes one element out of the stack while those above it stay open. Needed for the form element
// and for the head that after_head puts back for a moment; pop would close the wrong element
// there. An element that is not open is ignored.
void TreeBuilder::remove_from_stack(Element* e) {
  auto it = std::find(open_.rbegin(), open_.rend(), e);
  if (it == open_.rend()) return;
  // The search runs from the top, so it yields a reverse iterator. The base of the next one is the
  // forward iterator to the same element, which is what erase needs.
  open_.erase(std::next(it).base());
  e->on_stack_ = false;
  if (e->ns() == Namespace::html) {
    --open_count_[static_cast<std::size_t>(e->tag())];
    auto a = std::find(anchors_.rbegin(), anchors_.rend(), e);
    if (a != anchors_.rend()) anchors_.erase(std::next(a).base());
  }
}

bool TreeBuilder::is_special(const Element* e) const {
  switch (e->ns()) {
    case Namespace::html:
      return kSpecial(e->tag());
    case Namespace::mathml:
      return kMathTextPoints(e->tag()) || e->tag() == Tag::annotation_xml;
    case Namespace::svg:
      return e->tag() == Tag::foreignobject || e->tag() == Tag::desc || e->tag() == Tag::title;
  }
  return false;
}

// Tells whether a scope search has to stop at this element. Foreign elements do not stop a table
// search, always stop a select search, and in the other scopes stop it only where is_special
// holds.
bool TreeBuilder::is_boundary(const Element* e, Scope scope) const {
  const Tag tag = e->tag();
  if (e->ns() != Namespace::html) {
    if (scope == Scope::table) return false;
    if (scope == Scope::select) return true;
    return is_special(e);  // MathML text points, annotation-xml; SVG foreignObject, desc, title
  }
  switch (scope) {
    case Scope::normal:
      return kDefaultScope(tag);
    case Scope::list_item:
      return kDefaultScope(tag) || tag == Tag::ol || tag == Tag::ul;
    case Scope::button:
      return kDefaultScope(tag) || tag == Tag::button;
    case Scope::table:
      return tag == Tag::html || tag == Tag::table || tag == Tag::template_;
    case Scope::select:
      // Select scope works the other way round from the others: everything is a boundary except
      // optgroup and option, so a select is found only when nothing else stands above it.
      return tag != Tag::optgroup && tag != Tag::option;
  }
  return false;
}

bool TreeBuilder::is_anchor(const Element* e) {
  return e->ns() == Namespace::html && kAnchors(e->tag());
}

// Walks down from the current element until the predicate accepts one or a boundary is met. The
// target is tested before the boundary, so an element that is both is found: looking for a table
// in table scope succeeds at the table itself.
template <class Pred>
bool TreeBuilder::in_scope_of(Pred target, Scope scope) const {
  // Looks at no more than kMaxTreeDepth elements, so a very deep stack cannot make each tag cost
  // time in proportion to its depth. An element below that limit counts as not in scope. With a
  // smaller stack the limit is 0 and the whole stack is open to the search.
  const std::size_t stop = open_.size() > kMaxTreeDepth ? open_.size() - kMaxTreeDepth : 0;
  for (std::size_t i = open_.size(); i-- > stop;) {
    const Element* e = open_[i];
    if (e->ns() == Namespace::html && target(e->tag())) return true;
    if (is_boundary(e, scope)) return false;
  }
  return false;
}

// Asks has_open first, which spares the walk when no element with this tag is open at all.
bool TreeBuilder::in_scope(Tag tag, Scope scope) const {
  if (!has_open(tag)) return false;
  return in_scope_of([tag](Tag t) { return t == tag; }, scope);
}

// Finds one particular element in normal scope and returns its stack index, or the largest size_t
// value when a boundary or the depth limit comes first. Callers compare against that value before
// using the index.
std::size_t TreeBuilder::index_in_scope(const Element* e) const {
  const std::size_t stop = open_.size() > kMaxTreeDepth ? open_.size() - kMaxTreeDepth : 0;
  for (std::size_t i = open_.size(); i-- > stop;) {
    if (open_[i] == e) return i;
    if (is_boundary(open_[i], Scope::normal)) break;
  }
  return static_cast<std::size_t>(-1);
}

// Closes elements whose end tag may be omitted, stopping at the first that needs one. The excepted
// tag is the one the caller is about to close itself; popping it here would make a following
// pop_until search for an element that is already gone.
void TreeBuilder::generate_implied_end_tags(Tag except) {
  while (!open_.empty()) {
    const Element* e = current();
    if (e->ns() != Namespace::html || !kImpliedEnd(e->tag()) || e->tag() == except) return;
    pop();
  }
}

void TreeBuilder::generate_all_implied_end_tags() {
  while (!open_.empty() && current()->ns() == Namespace::html && kAllImpliedEnd(current()->tag()))
    pop();
}

// Needs an open p: callers check button scope first, or insert one. Other implied elements above
// the p are closed on the way.
void TreeBuilder::close_p() {
  generate_implied_end_tags(Tag::p);
  pop_until(Tag::p);
}

// Closes the open td or th, whichever it is. The formatting list is cut back to the marker pushed
// when the cell was opened, so formatting begun in one cell does not leak into the next.
void TreeBuilder::close_cell() {
  generate_implied_end_tags();
  pop_until_one_of([](Tag t) { return t == Tag::td || t == Tag::th; });
  clear_formatting_to_marker();
  mode_ = Mode::in_row;
}

// Pops until the current element is one the caller wants, or a template or html. Those two limit
// the damage when the wanted element is absent, for instance for table rows placed directly in a
// template. The element it stops at is left open.
template <class Pred>
void TreeBuilder::clear_stack_back_to(Pred keep_tag) {
  while (!open_.empty() && !(current()->ns() == Namespace::html &&
                             (keep_tag(current()->tag()) || current()->tag() == Tag::template_ ||
                              current()->tag() == Tag::html)))
    pop();
}

// Works out the mode from the open elements after a select, table or template has been closed.
// Going through anchors_ from the top gives the nearest deciding element. With html, body, table,
// tbody, tr and td open the td decides and the mode is in_cell; after closing the td it would be
// in_row.
void TreeBuilder::reset_insertion_mode() {
  for (std::size_t i = anchors_.size(); i-- > 0;) {
    const Element* node = anchors_[i];
    const bool last = node == open_.front();
    switch (node->tag()) {
      case Tag::select:
        if (!last) {
          // A select inside a table needs the mode that reacts to table tags. The search stops at
          // a template, because a table outside it does not contain the select in that sense.
          for (std::size_t j = i; j-- > 0;) {
            if (anchors_[j]->is_html(Tag::template_)) break;
            if (anchors_[j]->is_html(Tag::table)) {
              mode_ = Mode::in_select_in_table;
              return;
            }
          }
        }
        mode_ = Mode::in_select;
        return;
      case Tag::td:
      case Tag::th:
        if (last) break;
        mode_ = Mode::in_cell;
        return;
      case Tag::tr:
        mode_ = Mode::in_row;
        return;
      case Tag::tbody:
      case Tag::thead:
      case Tag::tfoot:
        mode_ = Mode::in_table_body;
        return;
      case Tag::caption:
        mode_ = Mode::in_caption;
        return;
      case Tag::colgroup:
        mode_ = Mode::in_column_group;
        return;
      case Tag::table:
        mode_ = Mode::in_table;
        return;
      case Tag::template_:
        // The template's own content decides: in_template records the mode last chosen for the
        // innermost template on top of template_modes_.
        mode_ = template_modes_.empty() ? Mode::in_body : template_modes_.back();
        return;
      case Tag::head:
        if (last) break;
        mode_ = Mode::in_head;
        return;
      case Tag::body:
        mode_ = Mode::in_body;
        return;
      case Tag::frameset:
        mode_ = Mode::in_frameset;
        return;
      case Tag::html:
        mode_ = head_ == nullptr ? Mode::before_head : Mode::after_head;
        return;
      default:
        break;
    }
  }
  mode_ = Mode::in_body;
}

// ---------------------------------------------------------------------------------------
// Active formatting elements

std::size_t TreeBuilder::formatting_index(const Element* e) const {
  for (std::size_t i = formatting_.size(); i-- > 0;)
    if (formatting_[i] == e) return i;
  return static_cast<std::size_t>(-1);
}

void TreeBuilder::remove_formatting_at(std::size_t i) {
  if (formatting_[i] != nullptr) formatting_[i]->in_formatting_list_ = false;
  formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Adds an element to the formatting list. Null entries are markers and only the stretch after the
// last one counts. An element dropped here may still be open; only its reopening and its special
// end tag treatment are lost.
void TreeBuilder::push_formatting(Element* e) {
  // Noah's Ark: at most three entries of the same kind after the last marker; then the
  // bound on the list, which drops the oldest entry after the last marker.
  std::size_t marker = formatting_.size();
  while (marker > 0 && formatting_[marker - 1] != nullptr) --marker;
  std::size_t same = 0;
  std::size_t earliest = 0;
  for (std::size_t i = formatting_.size(); i-- > marker;) {
    const Element* f = formatting_[i];
    if (f->ns() == e->ns() && f->local_name() == e->local_name() && same_attributes(f, e)) {
      ++same;
      // The walk goes from newest to oldest, so the last value stored is the oldest match. With
      // three equal b entries at 2, 3 and 5 the one at 2 is removed.
      earliest = i;
    }
  }
  if (same >= 3) remove_formatting_at(earliest);
  if (formatting_.size() - marker >= kMaxFormattingElements) remove_formatting_at(marker);
  formatting_.push_back(e);
  e->in_formatting_list_ = true;
}

// Removes entries up to and including the last marker, or all of them when there is no marker.
// Each removed element has its flag cleared, because adoption_agency relies on in_formatting_list_
// and not on a search.
void TreeBuilder::clear_formatting_to_marker() {
  while (!formatting_.empty()) {
    Element* e = formatting_.back();
    formatting_.pop_back();
    if (e == nullptr) return;
    e->in_formatting_list_ = false;
  }
}

// Reopens formatting elements that were closed along with a block. After "<p><b><i>x</p><p>y" the
// list holds b and i, both closed, so clones of them are opened in the second p before the y. If
// the newest entry is a marker or still open there is nothing to do.
void TreeBuilder::reconstruct_formatting() {
  if (formatting_.empty()) return;
  const Element* last = formatting_.back();
  if (last == nullptr || last->on_stack_) return;
  std::size_t i = formatting_.size() - 1;
  // Steps back to the oldest entry that has to be reopened, the one just after the last marker or
  // open element. In the example above it starts at 1 and ends at 0, so b is cloned before i and
  // the clones nest in the right order.
  while (i > 0) {
    const Element* e = formatting_[i - 1];
    if (e == nullptr || e->on_stack_) break;
    --i;
  }
  for (; i < formatting_.size(); ++i) {
    Element* old = formatting_[i];
    Element* clone = clone_element(old);
    insert_element(clone);
    // The clone takes over the entry, and the flag moves with it; later checks on the old element
    // must not find it in the list.
    old->in_formatting_list_ = false;
    formatting_[i] = clone;
    clone->in_formatting_list_ = true;
  }
}

// Handles the end tag of a formatting element that may be misnested with blocks. It returns true
// only when the list has no matching entry, and the caller must then run any_other_end_tag. For
// "<b><p>x</b>y</p>" the p is moved out beside the b, a new b inside it takes the x, and the y
// follows in the p without formatting.
bool TreeBuilder::adoption_agency(const Token& t) {
  auto named = [&](const Element* e) {
    return e->ns() == Namespace::html && e->tag() == t.tag &&
           (t.tag != Tag::other || e->local_name() == t.name);
  };
  // The simple case: the element is on top and no longer in the formatting list, so closing it is
  // all there is to do.
  if (named(current()) && !current()->in_formatting_list_) {
    pop();
    return false;
  }
  // Each round moves one block out, and nested blocks can need several. The limit of 8 bounds the
  // work; past it the rest of the nesting stays as it is.
  for (int outer = 0; outer < 8; ++outer) {
    // The formatting element: the last entry after the last marker with the token's name.
    std::size_t fi = formatting_.size();
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i] == nullptr) break;
      if (named(formatting_[i])) {
        fi = i;
        break;
      }
    }
    if (fi == formatting_.size()) return true;
    Element* formatting = formatting_[fi];
    // The entry refers to an element already closed, so there is nothing to rearrange; only the
    // stale entry goes, and it will not be reopened later.
    if (!formatting->on_stack_) {
      remove_formatting_at(fi);
      return false;
    }
    const std::size_t fe_index = index_in_scope(formatting);
    if (fe_index == static_cast<std::size_t>(-1)) return false;
    // The furthest block: the first special element above the formatting element.
    std::size_t fb_index = fe_index + 1;
    while (fb_index < open_.size() && !is_special(open_[fb_index])) ++fb_index;
    // No block was opened inside the formatting element, so closing it normally is right. In the
    // "<b><p>" example this is how the second round ends: the new b is on top with nothing above
    // it.
    if (fb_index == open_.size()) {
      pop_until_node(formatting);
      remove_formatting_at(formatting_index(formatting));
      return false;
    }
    Element* furthest = open_[fb_index];
    // The element just below the formatting element takes the moved block. The index is at least
    // 1, since the bottom of the stack is the html element and that is not a formatting element.
    Element* common = open_[fe_index - 1];
    std::size_t bookmark = fi;
    Element* last = furthest;
    // The inner loop walks down from the furthest block. Elements it removes from the stack
    // are only marked; the stack is rebuilt once below.
    std::size_t node_index = fb_index;
    for (int inner = 1;; ++inner) {
      --node_index;
      Element* node = open_[node_index];
      if (node == formatting) break;
      // Only the three nodes nearest the block keep their formatting. Later ones leave the list,
      // which makes the next test drop them from the stack as well. The bookmark shifts down when
      // an entry before it goes.
      if (inner > 3 && node->in_formatting_list_) {
        const std::size_t ni = formatting_index(node);
        remove_formatting_at(ni);
        if (ni < bookmark) --bookmark;
      }
      // An element without a formatting entry is not recreated around the block. It is only marked
      // here so that indexes stay valid during the walk. anchors_ needs no change, because nodes
      // between the formatting element and the furthest block are not special and no anchor is
      // among them.
      if (!node->in_formatting_list_) {
        node->on_stack_ = false;
        if (node->ns() == Namespace::html) --open_count_[static_cast<std::size_t>(node->tag())];
        continue;
      }
      // The clone replaces the node in both the list and the stack, while the node itself keeps
      // its place in the tree with the earlier content. The count of open tags is unchanged
      // because the two share a tag.
      Element* clone = clone_element(node);
      const std::size_t ni = formatting_index(node);
      formatting_[ni] = clone;
      node->in_formatting_list_ = false;
      clone->in_formatting_list_ = true;
      open_[node_index] = clone;
      node->on_stack_ = false;
      clone->on_stack_ = true;
      // The first clone made is the innermost, and the new formatting element has to be listed
      // right after it. Later clones are outer ones and leave the bookmark alone.
      if (last == furthest) bookmark = ni + 1;
      Document::detach(last);
      Document::link_before(clone, last, nullptr);
      last = clone;
    }
    Document::detach(last);
    // Uses appropriate_place and not a direct append, so the block is still foster-parented when
    // the common ancestor is a table part.
    insert_at(appropriate_place(common), last);
    Element* adopted = clone_element(formatting);
    // The block's children move into the new formatting element, which then becomes the block's
    // only child. The order matters: linking the new element into the block first would make this
    // loop try to move it into itself.
    while (Node* child = furthest->first_child()) {
      Document::detach(child);
      Document::link_before(adopted, child, nullptr);
    }
    Document::link_before(furthest, adopted, nullptr);
    const std::size_t old = formatting_index(formatting);
    remove_formatting_at(old);
    // Removing the old entry shifts those after it, so a bookmark beyond it moves down by one
    // before the insertion.
    if (old < bookmark) --bookmark;
    formatting_.insert(formatting_.begin() + static_cast<std::ptrdiff_t>(bookmark), adopted);
    adopted->in_formatting_list_ = true;
    // The stack: the kept elements between the two, the furthest block, the new element
    // right after it, then the rest as it was.
    formatting->on_stack_ = false;
    // Compacts the stack in place. With the formatting element at 3 and the block at 5, a kept
    // node at 4 moves to 3, the block to 4 and the new element to 5, and the size is unchanged. If
    // the node at 4 was dropped, the block goes to 3 and the new element to 4, and the rest moves
    // down by one.
    std::size_t w = fe_index;
    for (std::size_t i = fe_index + 1; i <= fb_index; ++i)
      if (open_[i]->on_stack_) open_[w++] = open_[i];
    open_[w++] = adopted;
    adopted->on_stack_ = true;
    if (w <= fb_index) {
      std::move(open_.begin() + static_cast<std::ptrdiff_t>(fb_index + 1), open_.end(),
                open_.begin() + static_cast<std::ptrdiff_t>(w));
      open_.resize(open_.size() - (fb_index + 1 - w));
    }
  }
  return false;
}

// Closes the nearest HTML element with the token's name together with everything above it. A
// special element met first ends the search and the tag is ignored, so a stray "</span>" cannot
// close a div opened inside the span.
void TreeBuilder::any_other_end_tag(const Token& t) {
  const std::size_t stop = open_.size() > kMaxTreeDepth ? open_.size() - kMaxTreeDepth : 0;
  for (std::size_t i = open_.size(); i-- > stop;) {
    const Element* node = open_[i];
    // Unknown names all share Tag::other, so for them the names themselves have to be compared.
    if (node->ns() == Namespace::html && node->tag() == t.tag &&
        (t.tag != Tag::other || node->local_name() == t.name)) {
      // The tag being closed is excepted so that the element found stays on the stack; if it were
      // popped here, pop_until_node would not find it and would empty the stack.
      generate_implied_end_tags(t.tag == Tag::other ? Tag::count_ : t.tag);
      pop_until_node(node);
      return;
    }
    if (is_special(node)) return;
  }
}

// ---------------------------------------------------------------------------------------
// Insertion modes before the body

TreeBuilder::Next TreeBuilder::initial(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      t.data.remove_prefix(text_space_prefix(t.data));
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::comment:
      insert_comment(t.data, document_.root());
      return Next::done;
    case TokenKind::doctype: {
      auto* doctype = arena_.make<DoctypeNode>();
      doctype->name = keep(t.name);
      doctype->public_id = keep(t.public_id);
      doctype->system_id = keep(t.system_id);
      insert_at({document_.root(), nullptr}, doctype);
      quirks_ = doctype_is_quirks(t);
      mode_ = Mode::before_html;
      return Next::done;
    }
    default:
      break;
  }
  // No doctype: quirks mode.
  quirks_ = true;
  mode_ = Mode::before_html;
  return Next::reprocess;
}

// Makes sure that an html element exists before anything else is handled. Together with the next
// modes this completes empty input: the end of file passes through before_html, before_head,
// in_head and after_head, each adding or closing its element, and ends in in_body with html, head
// and body in place.
TreeBuilder::Next TreeBuilder::before_html(Token& t) {
  switch (t.kind) {
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::comment:
      insert_comment(t.data, document_.root());
      return Next::done;
    case TokenKind::characters:
      t.data.remove_prefix(text_space_prefix(t.data));
      if (t.data.empty()) return Next::done;
      break;
    case TokenKind::start_tag:
      if (t.tag == Tag::html) {
        Element* html = create_element(t, Namespace::html);
        insert_at({document_.root(), nullptr}, html);
        push(html);
        mode_ = Mode::before_head;
        return Next::done;
      }
      break;
    case TokenKind::end_tag:
      // Only these four end tags can start the document; other end tags are ignored without
      // creating the html element.
      if (t.tag != Tag::head && t.tag != Tag::body && t.tag != Tag::html && t.tag != Tag::br)
        return Next::done;
      break;
    case TokenKind::end_of_file:
      break;
  }
  Element* html = create_html_element(Tag::html);
  insert_at({document_.root(), nullptr}, html);
  push(html);
  mode_ = Mode::before_head;
  return Next::reprocess;
}

// Opens the head, from its tag or implied, and remembers it in head_. after_head puts that element
// back on the stack for late head content, and reset_insertion_mode uses it to tell before_head
// from after_head.
TreeBuilder::Next TreeBuilder::before_head(Token& t) {
  switch (t.kind) {
    case TokenKind::characters:
      t.data.remove_prefix(text_space_prefix(t.data));
      if (t.data.empty()) return Next::done;
      break;
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      if (t.tag == Tag::html) return in_body(t);
      if (t.tag == Tag::head) {
        head_ = insert_html(t);
        mode_ = Mode::in_head;
        return Next::done;
      }
      break;
    case TokenKind::end_tag:
      if (t.tag != Tag::head && t.tag != Tag::body && t.tag != Tag::html && t.tag != Tag::br)
        return Next::done;
      break;
    case TokenKind::end_of_file:
      break;
  }
  head_ = insert_implied(Tag::head);
  mode_ = Mode::in_head;
  return Next::reprocess;
}

// Handles head content, and is also called by other modes for the same tags wherever they appear.
// Those callers pass only tokens that a case below finishes; the fall-through at the end pops the
// current element as the head and is meant for the in_head mode itself.
TreeBuilder::Next TreeBuilder::in_head(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = text_space_prefix(t.data);
      // Leading white space belongs to the head; the rest of the same token goes on to close it
      // and ends up in the body.
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      switch (t.tag) {
        case Tag::html:
          return in_body(t);
        case Tag::base:
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
          insert_html(t);
          pop();
          return Next::done;
        case Tag::title:
          generic_text_element(t, TextState::rcdata);
          return Next::done;
        case Tag::noscript:
          // With scripting on, the content of noscript is not markup for this document, so it is
          // read as raw text; otherwise its children are parsed.
          if (scripting_) {
            generic_text_element(t, TextState::rawtext);
          } else {
            insert_html(t);
            mode_ = Mode::in_head_noscript;
          }
          return Next::done;
        case Tag::noframes:
        case Tag::style:
          generic_text_element(t, TextState::rawtext);
          return Next::done;
        case Tag::script:
          generic_text_element(t, TextState::script_data);
          return Next::done;
        case Tag::template_:
          insert_html(t);
          // The marker keeps formatting from outside the template from being reopened in it, and
          // the pushed mode remembers how its content is being parsed. The end tag removes one
          // marker and one mode, so the two must be added together.
          push_marker();
          frameset_ok_ = false;
          mode_ = Mode::in_template;
          template_modes_.push_back(Mode::in_template);
          return Next::done;
        case Tag::head:
          return Next::done;
        default:
          break;
      }
      break;
    case TokenKind::end_tag:
      switch (t.tag) {
        case Tag::head:
          pop();
          mode_ = Mode::after_head;
          return Next::done;
        case Tag::body:
        case Tag::html:
        case Tag::br:
          break;
        case Tag::template_:
          if (!has_open(Tag::template_)) return Next::done;
          generate_all_implied_end_tags();
          pop_until(Tag::template_);
          clear_formatting_to_marker();
          if (!template_modes_.empty()) template_modes_.pop_back();
          // This comes last because it reads the stack, head_ and template_modes_; the template
          // and its mode must be gone, or the mode of the closed template would be chosen again.
          reset_insertion_mode();
          return Next::done;
        default:
          return Next::done;
      }
      break;
    case TokenKind::end_of_file:
      break;
  }
  pop();  // the head
  mode_ = Mode::after_head;
  return Next::reprocess;
}

// Parses the noscript in a head when scripting is off. Only a few head elements may stay inside;
// anything else closes the noscript and is handled again by in_head.
TreeBuilder::Next TreeBuilder::in_head_noscript(Token& t) {
  switch (t.kind) {
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::characters: {
      const std::size_t n = text_space_prefix(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::comment:
      return in_head(t);
    case TokenKind::start_tag:
      switch (t.tag) {
        case Tag::html:
          return in_body(t);
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
        case Tag::noframes:
        case Tag::style:
          return in_head(t);
        case Tag::head:
        case Tag::noscript:
          return Next::done;
        default:
          break;
      }
      break;
    case TokenKind::end_tag:
      if (t.tag == Tag::noscript) {
        pop();
        mode_ = Mode::in_head;
        return Next::done;
      }
      if (t.tag != Tag::br) return Next::done;
      break;
    case TokenKind::end_of_file:
      break;
  }
  pop();  // the noscript
  mode_ = Mode::in_head;
  return Next::reprocess;
}

TreeBuilder::Next TreeBuilder::after_head(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = text_space_prefix(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      switch (t.tag) {
        case Tag::html:
          return in_body(t);
        case Tag::body:
          insert_html(t);
          frameset_ok_ = false;
          mode_ = Mode::in_body;
          return Next::done;
        case Tag::frameset:
          insert_html(t);
          mode_ = Mode::in_frameset;
          return Next::done;
        case Tag::head:
          return Next::done;
        default:
          if (kHeadContent(t.tag)) {
            // Head content after the head still goes into it.
            push(head_);
            const Next next = in_head(t);
            // The head is taken out by identity and not popped, because in_head may have left a
            // script, style or template open above it. Its text still goes into that element,
            // while the head is closed again.
            remove_from_stack(head_);
            return next;
          }
          break;
      }
      break;
    case TokenKind::end_tag:
      if (t.tag == Tag::template_) return in_head(t);
      if (t.tag != Tag::body && t.tag != Tag::html && t.tag != Tag::br) return Next::done;
      break;
    case TokenKind::end_of_file:
      break;
  }
  insert_implied(Tag::body);
  mode_ = Mode::in_body;
  return Next::reprocess;
}

// ---------------------------------------------------------------------------------------
// In body

TreeBuilder::Next TreeBuilder::in_body(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      std::string_view text = t.data;
      while (!text.empty()) {
        // U+0000 is dropped here; the rest is inserted.
        const std::size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        if (!piece.empty()) {
          // Must come before the insertion, so that the text lands inside the reopened formatting
          // elements. A piece that is empty after dropping U+0000 is skipped and reopens nothing.
          reconstruct_formatting();
          insert_characters(piece);
          // Any visible text rules out a later frameset; white space alone does not.
          if (text_space_prefix(piece) != piece.size()) frameset_ok_ = false;
        }
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
      }
      return Next::done;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      return in_body_start_tag(t);
    case TokenKind::end_tag:
      return in_body_end_tag(t);
    case TokenKind::end_of_file:
      // Open templates have to be closed first; in_template does that one at a time and then
      // reprocesses the end of file.
      if (!template_modes_.empty()) return in_template(t);
      return Next::done;
  }
  return Next::done;
}

TreeBuilder::Next TreeBuilder::in_body_start_tag(Token& t) {
  switch (t.tag) {
    case Tag::html:
      // Inside a template a second html tag is ignored, since it would otherwise change the
      // document's own html element.
      if (!has_open(Tag::template_) && !open_.empty()) merge_attributes(open_.front(), t);
      return Next::done;
    case Tag::base:
    case Tag::basefont:
    case Tag::bgsound:
    case Tag::link:
    case Tag::meta:
    case Tag::noframes:
    case Tag::script:
    case Tag::style:
    case Tag::template_:
    case Tag::title:
      return in_head(t);
    case Tag::body:
      if (open_.size() < 2 || !open_[1]->is_html(Tag::body) || has_open(Tag::template_))
        return Next::done;
      frameset_ok_ = false;
      merge_attributes(open_[1], t);
      return Next::done;
    case Tag::frameset: {
      if (open_.size() < 2 || !open_[1]->is_html(Tag::body) || !frameset_ok_) return Next::done;
      // The frameset replaces the body. The body is unlinked from the tree first, then everything
      // above html is popped, and the frameset becomes a child of html. frameset_ok_ is false once
      // real content has been seen, so such content is not thrown away.
      Document::detach(open_[1]);
      while (open_.size() > 1) pop();
      insert_html(t);
      mode_ = Mode::in_frameset;
      return Next::done;
    }
    case Tag::address:
    case Tag::article:
    case Tag::aside:
    case Tag::blockquote:
    case Tag::center:
    case Tag::details:
    case Tag::dialog:
    case Tag::dir:
    case Tag::div:
    case Tag::dl:
    case Tag::fieldset:
    case Tag::figcaption:
    case Tag::figure:
    case Tag::footer:
    case Tag::header:
    case Tag::hgroup:
    case Tag::main:
    case Tag::menu:
    case Tag::nav:
    case Tag::ol:
    case Tag::p:
    case Tag::search:
    case Tag::section:
    case Tag::summary:
    case Tag::ul:
      if (in_scope(Tag::p, Scope::button)) close_p();
      insert_html(t);
      return Next::done;
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6:
      if (in_scope(Tag::p, Scope::button)) close_p();
      // A heading directly inside another closes it, so "<h1>a<h2>b" gives two siblings. It checks
      // only the current element: with a span open in between, the new heading nests.
      if (current()->ns() == Namespace::html && kHeadings(current()->tag())) pop();
      insert_html(t);
      return Next::done;
    case Tag::pre:
    case Tag::listing:
      if (in_scope(Tag::p, Scope::button)) close_p();
      insert_html(t);
      skip_newline_ = true;
      frameset_ok_ = false;
      return Next::done;
    case Tag::form:
      // Forms do not nest, so a second form tag is ignored while form_ is set. Templates are
      // exempt, and a form inside one is not recorded in form_.
      if (form_ != nullptr && !has_open(Tag::template_)) return Next::done;
      if (in_scope(Tag::p, Scope::button)) close_p();
      {
        Element* form = insert_html(t);
        if (!has_open(Tag::template_)) form_ = form;
      }
      return Next::done;
    case Tag::li:
    case Tag::dd:
    case Tag::dt: {
      frameset_ok_ = false;
      // Close an open item of the same kind, unless a special element other than address,
      // div and p stands between. dd and dt close each other.
      const bool is_li = t.tag == Tag::li;
      // In "<li>a<li>b" the first item is found at once and closed. In "<li><ul><li>" the ul is
      // special and stops the search, so the inner item nests. The depth limit bounds the walk as
      // in in_scope_of.
      const std::size_t stop = open_.size() > kMaxTreeDepth ? open_.size() - kMaxTreeDepth : 0;
      for (std::size_t i = open_.size(); i-- > stop;) {
        const Element* node = open_[i];
        const Tag tag = node->tag();
        if (node->ns() == Namespace::html &&
            (is_li ? tag == Tag::li : (tag == Tag::dd || tag == Tag::dt))) {
          generate_implied_end_tags(tag);
          pop_until(tag);
          break;
        }
        if (is_special(node) && !(node->ns() == Namespace::html &&
                                  (tag == Tag::address || tag == Tag::div || tag == Tag::p)))
          break;
      }
      if (in_scope(Tag::p, Scope::button)) close_p();
      insert_html(t);
      return Next::done;
    }
    case Tag::plaintext:
      if (in_scope(Tag::p, Scope::button)) close_p();
      insert_html(t);
      // No end tag name is given, because nothing ends plaintext; the rest of the input becomes
      // its text.
      tokenizer_.switch_to(TextState::plaintext, {});
      return Next::done;
    case Tag::button:
      if (in_scope(Tag::button, Scope::normal)) {
        generate_implied_end_tags();
        pop_until(Tag::button);
      }
      reconstruct_formatting();
      insert_html(t);
      frameset_ok_ = false;
      return Next::done;
    case Tag::a: {
      for (std::size_t i = formatting_.size(); i-- > 0;) {
        Element* e = formatting_[i];
        if (e == nullptr) break;
        if (e->is_html(Tag::a)) {
          // Links do not nest, so an open one is closed as if its end tag had been written.
          // adoption_agency can return without removing it, for instance when it is out of scope,
          // so the two checks after it make sure that it leaves both the list and the stack. The
          // element stays valid, since the arena owns it.
          Token end = t;
          end.kind = TokenKind::end_tag;
          if (adoption_agency(end)) any_other_end_tag(end);
          if (e->in_formatting_list_) remove_formatting_at(formatting_index(e));
          if (e->on_stack_) remove_from_stack(e);
          break;
        }
      }
      reconstruct_formatting();
      push_formatting(insert_html(t));
      return Next::done;
    }
    case Tag::b:
    case Tag::big:
    case Tag::code:
    case Tag::em:
    case Tag::font:
    case Tag::i:
    case Tag::s:
    case Tag::small:
    case Tag::strike:
    case Tag::strong:
    case Tag::tt:
    case Tag::u:
      reconstruct_formatting();
      push_formatting(insert_html(t));
      return Next::done;
    case Tag::nobr:
      reconstruct_formatting();
      if (in_scope(Tag::nobr, Scope::normal)) {
        Token end = t;
        end.kind = TokenKind::end_tag;
        if (adoption_agency(end)) any_other_end_tag(end);
        // Closing the old nobr can close other formatting elements with it, so they have to be
        // reopened before the new one is inserted.
        reconstruct_formatting();
      }
      push_formatting(insert_html(t));
      return Next::done;
    case Tag::applet:
    case Tag::marquee:
    case Tag::object:
      reconstruct_formatting();
      insert_html(t);
      push_marker();
      frameset_ok_ = false;
      return Next::done;
    case Tag::table:
      // In quirks mode an open p is left open and the table becomes its child; otherwise the table
      // closes it.
      if (!quirks_ && in_scope(Tag::p, Scope::button)) close_p();
      insert_html(t);
      frameset_ok_ = false;
      mode_ = Mode::in_table;
      return Next::done;
    case Tag::area:
    case Tag::br:
    case Tag::embed:
    case Tag::img:
    case Tag::keygen:
    case Tag::wbr:
      reconstruct_formatting();
      insert_html(t);
      pop();
      frameset_ok_ = false;
      return Next::done;
    case Tag::input: {
      reconstruct_formatting();
      insert_html(t);
      pop();
      // A hidden input does not count as visible content, so it leaves a later frameset possible.
      // An absent type counts as not hidden.
      if (!has_token_attribute(t, "type") || !ascii_iequals(token_attribute(t, "type"), "hidden"))
        frameset_ok_ = false;
      return Next::done;
    }
    case Tag::param:
    case Tag::source:
    case Tag::track:
      insert_html(t);
      pop();
      return Next::done;
    case Tag::hr:
      if (in_scope(Tag::p, Scope::button)) close_p();
      insert_html(t);
      pop();
      frameset_ok_ = false;
      return Next::done;
    case Tag::image:
      // Retagged and sent round again, so the img case does the work. The attributes stay on the
      // token.
      t.tag = Tag::img;
      t.name = tag_name(Tag::img);
      return Next::reprocess;
    case Tag::textarea:
      // Does the work of generic_text_element and also asks process to drop a first line feed.
      // skip_newline_ takes effect on the next token, so it can be set before the mode changes.
      insert_html(t);
      skip_newline_ = true;
      tokenizer_.switch_to(TextState::rcdata, tag_name(Tag::textarea));
      original_mode_ = mode_;
      frameset_ok_ = false;
      mode_ = Mode::text;
      return Next::done;
    case Tag::xmp:
      if (in_scope(Tag::p, Scope::button)) close_p();
      reconstruct_formatting();
      frameset_ok_ = false;
      generic_text_element(t, TextState::rawtext);
      return Next::done;
    case Tag::iframe:
      frameset_ok_ = false;
      generic_text_element(t, TextState::rawtext);
      return Next::done;
    case Tag::noembed:
      generic_text_element(t, TextState::rawtext);
      return Next::done;
    case Tag::noscript:
      if (scripting_) {
        generic_text_element(t, TextState::rawtext);
        return Next::done;
      }
      break;
    case Tag::select:
      reconstruct_formatting();
      insert_html(t);
      frameset_ok_ = false;
      // mode_ still names the table mode when one of those called in_body, which is how a select
      // inside a table is told from any other. The tags that close it differ in the two modes.
      if (mode_ == Mode::in_table || mode_ == Mode::in_caption || mode_ == Mode::in_table_body ||
          mode_ == Mode::in_row || mode_ == Mode::in_cell)
        mode_ = Mode::in_select_in_table;
      else
        mode_ = Mode::in_select;
      return Next::done;
    case Tag::optgroup:
    case Tag::option:
      if (current_is(Tag::option)) pop();
      reconstruct_formatting();
      insert_html(t);
      return Next::done;
    case Tag::rb:
    case Tag::rtc:
      if (in_scope(Tag::ruby, Scope::normal)) generate_implied_end_tags();
      insert_html(t);
      return Next::done;
    case Tag::rp:
    case Tag::rt:
      // An rp or rt may sit inside an rtc, so that one stays open; rb and rtc close it.
      if (in_scope(Tag::ruby, Scope::normal)) generate_implied_end_tags(Tag::rtc);
      insert_html(t);
      return Next::done;
    case Tag::math:
    case Tag::svg: {
      reconstruct_formatting();
      insert_foreign(t, t.tag == Tag::math ? Namespace::mathml : Namespace::svg);
      // A self-closing svg or math tag has no content and is closed at once. For HTML elements the
      // slash is not looked at here.
      if (t.self_closing) pop();
      return Next::done;
    }
    case Tag::caption:
    case Tag::col:
    case Tag::colgroup:
    case Tag::frame:
    case Tag::head:
    case Tag::tbody:
    case Tag::td:
    case Tag::tfoot:
    case Tag::th:
    case Tag::thead:
    case Tag::tr:
      return Next::done;
    default:
      break;
  }
  // Reached by unknown tags and ordinary ones such as span, and by noscript when scripting is off.
  reconstruct_formatting();
  insert_html(t);
  return Next::done;
}

TreeBuilder::Next TreeBuilder::in_body_end_tag(Token& t) {
  switch (t.tag) {
    case Tag::template_:
      return in_head(t);
    case Tag::body:
      if (!in_scope(Tag::body, Scope::normal)) return Next::done;
      // The body stays on the stack. White space after it still goes into it, and any other
      // content switches the mode back to in_body.
      mode_ = Mode::after_body;
      return Next::done;
    case Tag::html:
      if (!in_scope(Tag::body, Scope::normal)) return Next::done;
      mode_ = Mode::after_body;
      return Next::reprocess;
    case Tag::form:
      if (!has_open(Tag::template_)) {
        Element* node = form_;
        // The pointer is cleared even when the form turns out to be out of scope, so a new form
        // can start afterwards.
        form_ = nullptr;
        if (node == nullptr || index_in_scope(node) == static_cast<std::size_t>(-1))
          return Next::done;
        generate_implied_end_tags();
        // Removes just the form and leaves the elements above it open. In "<form><div></form>x"
        // the div stays current and the x goes into it.
        remove_from_stack(node);
      } else {
        if (!in_scope(Tag::form, Scope::normal)) return Next::done;
        generate_implied_end_tags();
        pop_until(Tag::form);
      }
      return Next::done;
    case Tag::p:
      // An end tag without an open p produces an empty p element; inserting one also gives close_p
      // the element it needs.
      if (!in_scope(Tag::p, Scope::button)) insert_implied(Tag::p);
      close_p();
      return Next::done;
    case Tag::li:
      if (!in_scope(Tag::li, Scope::list_item)) return Next::done;
      generate_implied_end_tags(Tag::li);
      pop_until(Tag::li);
      return Next::done;
    case Tag::dd:
    case Tag::dt:
      if (!in_scope(t.tag, Scope::normal)) return Next::done;
      generate_implied_end_tags(t.tag);
      pop_until(t.tag);
      return Next::done;
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6:
      if (!in_scope_of(kHeadings, Scope::normal)) return Next::done;
      generate_implied_end_tags();
      // A heading's end tag closes the nearest open heading of any level, so "<h1>x</h2>" closes
      // the h1.
      pop_until_one_of(kHeadings);
      return Next::done;
    case Tag::a:
    case Tag::b:
    case Tag::big:
    case Tag::code:
    case Tag::em:
    case Tag::font:
    case Tag::i:
    case Tag::nobr:
    case Tag::s:
    case Tag::small:
    case Tag::strike:
    case Tag::strong:
    case Tag::tt:
    case Tag::u:
      if (adoption_agency(t)) any_other_end_tag(t);
      return Next::done;
    case Tag::applet:
    case Tag::marquee:
    case Tag::object:
      if (!in_scope(t.tag, Scope::normal)) return Next::done;
      generate_implied_end_tags();
      pop_until(t.tag);
      clear_formatting_to_marker();
      return Next::done;
    case Tag::br:
      // Read as <br>, without attributes.
      t.kind = TokenKind::start_tag;
      t.attributes = {};
      t.self_closing = false;
      return Next::reprocess;
    default:
      if (kBlockEnds(t.tag)) {
        if (!in_scope(t.tag, Scope::normal)) return Next::done;
        generate_implied_end_tags();
        pop_until(t.tag);
        return Next::done;
      }
      break;
  }
  any_other_end_tag(t);
  return Next::done;
}

// Handles the content of an element opened by generic_text_element, or of a textarea. When it
// ends, the saved mode returns; an end of file is then reprocessed so that the enclosing modes can
// finish too.
TreeBuilder::Next TreeBuilder::text(Token& t) {
  switch (t.kind) {
    case TokenKind::characters:
      insert_characters(t.data);
      return Next::done;
    case TokenKind::end_of_file:
      pop();
      mode_ = original_mode_;
      return Next::reprocess;
    case TokenKind::end_tag:
      pop();
      mode_ = original_mode_;
      return Next::done;
    default:
      return Next::done;
  }
}

// ---------------------------------------------------------------------------------------
// Tables

TreeBuilder::Next TreeBuilder::in_table_anything_else(Token& t) {
  foster_parenting_ = true;
  const Next next = in_body(t);
  foster_parenting_ = false;
  return next;
}

TreeBuilder::Next TreeBuilder::in_table(Token& t) {
  auto clear_to_table = [this] { clear_stack_back_to([](Tag tag) { return tag == Tag::table; }); };
  switch (t.kind) {
    case TokenKind::characters:
      if (current()->ns() == Namespace::html &&
          (current()->tag() == Tag::table || kTableSections(current()->tag()) ||
           current()->tag() == Tag::template_ || current()->tag() == Tag::tr)) {
        // Text directly in a table part is collected first, since whether it stays there depends
        // on all of it. The saved mode may be in_table_body or in_row, as both pass their text on
        // to this function.
        pending_table_text_.clear();
        pending_has_non_space_ = false;
        original_mode_ = mode_;
        mode_ = Mode::in_table_text;
        return Next::reprocess;
      }
      return in_table_anything_else(t);
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      switch (t.tag) {
        case Tag::caption:
          clear_to_table();
          push_marker();
          insert_html(t);
          mode_ = Mode::in_caption;
          return Next::done;
        case Tag::colgroup:
          clear_to_table();
          insert_html(t);
          mode_ = Mode::in_column_group;
          return Next::done;
        case Tag::col:
          clear_to_table();
          insert_implied(Tag::colgroup);
          mode_ = Mode::in_column_group;
          return Next::reprocess;
        case Tag::tbody:
        case Tag::tfoot:
        case Tag::thead:
          clear_to_table();
          insert_html(t);
          mode_ = Mode::in_table_body;
          return Next::done;
        case Tag::td:
        case Tag::th:
        case Tag::tr:
          clear_to_table();
          // Fills in the parts left out. For "<table><td>" this adds a tbody and in_table_body
          // then adds a tr, each step reprocessing the td, until in_row inserts the cell itself.
          insert_implied(Tag::tbody);
          mode_ = Mode::in_table_body;
          return Next::reprocess;
        case Tag::table:
          if (!in_scope(Tag::table, Scope::table)) return Next::done;
          // A table tag directly in a table closes the open one; after the reset, the new table is
          // handled by whatever mode surrounds the old one.
          pop_until(Tag::table);
          reset_insertion_mode();
          return Next::reprocess;
        case Tag::style:
        case Tag::script:
        case Tag::template_:
          return in_head(t);
        case Tag::input:
          if (!ascii_iequals(token_attribute(t, "type"), "hidden") ||
              !has_token_attribute(t, "type"))
            return in_table_anything_else(t);
          insert_html(t);
          pop();
          return Next::done;
        case Tag::form:
          if (has_open(Tag::template_) || form_ != nullptr) return Next::done;
          // The form is remembered for later but popped at once, so it stays empty in the tree and
          // the table's content does not go into it.
          form_ = insert_html(t);
          pop();
          return Next::done;
        default:
          return in_table_anything_else(t);
      }
    case TokenKind::end_tag:
      switch (t.tag) {
        case Tag::table:
          if (!in_scope(Tag::table, Scope::table)) return Next::done;
          pop_until(Tag::table);
          reset_insertion_mode();
          return Next::done;
        case Tag::body:
        case Tag::caption:
        case Tag::col:
        case Tag::colgroup:
        case Tag::html:
        case Tag::tbody:
        case Tag::td:
        case Tag::tfoot:
        case Tag::th:
        case Tag::thead:
        case Tag::tr:
          return Next::done;
        case Tag::template_:
          return in_head(t);
        default:
          return in_table_anything_else(t);
      }
    case TokenKind::end_of_file:
      return in_body(t);
  }
  return Next::done;
}

// Collects character tokens until another kind of token arrives, then settles the whole run. White
// space stays in the table. With one other character the run goes before it, leading spaces
// included: "<table> a" moves " a".
TreeBuilder::Next TreeBuilder::in_table_text(Token& t) {
  if (t.kind == TokenKind::characters) {
    for (char c : t.data) {
      if (c == '\0') continue;
      if (!is_text_space(c)) pending_has_non_space_ = true;
      pending_table_text_.push_back(c);
    }
    return Next::done;
  }
  if (!pending_table_text_.empty()) {
    if (pending_has_non_space_) {
      // Text in a table that is not all white space goes before the table.
      Token text;
      text.kind = TokenKind::characters;
      // This is a view of the member buffer. The insertion copies it, since it is not part of the
      // input, so the buffer can be cleared afterwards.
      text.data = pending_table_text_;
      in_table_anything_else(text);
    } else {
      insert_characters(pending_table_text_);
    }
    pending_table_text_.clear();
  }
  mode_ = original_mode_;
  return Next::reprocess;
}

TreeBuilder::Next TreeBuilder::in_caption(Token& t) {
  // Returns false, changing nothing, when no caption is open in table scope; callers then ignore
  // the tag instead of reprocessing it, which would otherwise repeat without end.
  auto close_caption = [this] {
    if (!in_scope(Tag::caption, Scope::table)) return false;
    generate_implied_end_tags();
    pop_until(Tag::caption);
    clear_formatting_to_marker();
    mode_ = Mode::in_table;
    return true;
  };
  if (t.kind == TokenKind::end_tag) {
    switch (t.tag) {
      case Tag::caption:
        close_caption();
        return Next::done;
      case Tag::table:
        return close_caption() ? Next::reprocess : Next::done;
      case Tag::body:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
      case Tag::tbody:
      case Tag::td:
      case Tag::tfoot:
      case Tag::th:
      case Tag::thead:
      case Tag::tr:
        return Next::done;
      default:
        break;
    }
  } else if (t.kind == TokenKind::start_tag) {
    switch (t.tag) {
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::td:
      case Tag::tfoot:
      case Tag::th:
      case Tag::thead:
      case Tag::tr:
        return close_caption() ? Next::reprocess : Next::done;
      default:
        break;
    }
  }
  return in_body(t);
}

TreeBuilder::Next TreeBuilder::in_column_group(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = text_space_prefix(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      if (t.tag == Tag::html) return in_body(t);
      if (t.tag == Tag::col) {
        insert_html(t);
        pop();
        return Next::done;
      }
      if (t.tag == Tag::template_) return in_head(t);
      break;
    case TokenKind::end_tag:
      if (t.tag == Tag::colgroup) {
        if (!current_is(Tag::colgroup)) return Next::done;
        pop();
        mode_ = Mode::in_table;
        return Next::done;
      }
      if (t.tag == Tag::col) return Next::done;
      if (t.tag == Tag::template_) return in_head(t);
      break;
    case TokenKind::end_of_file:
      return in_body(t);
  }
  // The current element can be a template instead of a colgroup, because in_template selects this
  // mode for a col. There is then no group to close, and the token is ignored.
  if (!current_is(Tag::colgroup)) return Next::done;
  pop();
  mode_ = Mode::in_table;
  return Next::reprocess;
}

TreeBuilder::Next TreeBuilder::in_table_body(Token& t) {
  auto clear_to_body = [this] { clear_stack_back_to([](Tag tag) { return kTableSections(tag); }); };
  if (t.kind == TokenKind::start_tag) {
    switch (t.tag) {
      case Tag::tr:
        clear_to_body();
        insert_html(t);
        mode_ = Mode::in_row;
        return Next::done;
      case Tag::th:
      case Tag::td:
        clear_to_body();
        insert_implied(Tag::tr);
        mode_ = Mode::in_row;
        return Next::reprocess;
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        if (!in_scope_of(kTableSections, Scope::table)) return Next::done;
        // The scope check before this guarantees that a section is open, so the clearing stops at
        // it and the pop closes exactly that section.
        clear_to_body();
        pop();
        mode_ = Mode::in_table;
        return Next::reprocess;
      default:
        break;
    }
  } else if (t.kind == TokenKind::end_tag) {
    switch (t.tag) {
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        if (!in_scope(t.tag, Scope::table)) return Next::done;
        clear_to_body();
        pop();
        mode_ = Mode::in_table;
        return Next::done;
      case Tag::table:
        if (!in_scope_of(kTableSections, Scope::table)) return Next::done;
        clear_to_body();
        pop();
        mode_ = Mode::in_table;
        return Next::reprocess;
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
      case Tag::td:
      case Tag::th:
      case Tag::tr:
        return Next::done;
      default:
        break;
    }
  }
  return in_table(t);
}

TreeBuilder::Next TreeBuilder::in_row(Token& t) {
  auto clear_to_row = [this] { clear_stack_back_to([](Tag tag) { return tag == Tag::tr; }); };
  // Closes the current row and reports whether there was one. A false result makes the callers
  // drop the token, because reprocessing it in an unchanged mode would not get any further.
  auto close_row = [&] {
    if (!in_scope(Tag::tr, Scope::table)) return false;
    clear_to_row();
    pop();
    mode_ = Mode::in_table_body;
    return true;
  };
  if (t.kind == TokenKind::start_tag) {
    switch (t.tag) {
      case Tag::th:
      case Tag::td:
        clear_to_row();
        insert_html(t);
        mode_ = Mode::in_cell;
        push_marker();
        return Next::done;
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
      case Tag::tr:
        return close_row() ? Next::reprocess : Next::done;
      default:
        break;
    }
  } else if (t.kind == TokenKind::end_tag) {
    switch (t.tag) {
      case Tag::tr:
        close_row();
        return Next::done;
      case Tag::table:
        return close_row() ? Next::reprocess : Next::done;
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        if (!in_scope(t.tag, Scope::table)) return Next::done;
        return close_row() ? Next::reprocess : Next::done;
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
      case Tag::td:
      case Tag::th:
        return Next::done;
      default:
        break;
    }
  }
  return in_table(t);
}

TreeBuilder::Next TreeBuilder::in_cell(Token& t) {
  auto cell_open = [this] {
    return in_scope_of([](Tag tag) { return tag == Tag::td || tag == Tag::th; }, Scope::table);
  };
  if (t.kind == TokenKind::end_tag) {
    switch (t.tag) {
      case Tag::td:
      case Tag::th:
        if (!in_scope(t.tag, Scope::table)) return Next::done;
        generate_implied_end_tags();
        pop_until(t.tag);
        clear_formatting_to_marker();
        mode_ = Mode::in_row;
        return Next::done;
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
        return Next::done;
      case Tag::table:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
      case Tag::tr:
        if (!in_scope(t.tag, Scope::table)) return Next::done;
        // One end tag can close several levels through repeated rounds. For "</table>" in a cell,
        // this closes the cell, in_row the row, in_table_body the section, and in_table at last
        // the table.
        close_cell();
        return Next::reprocess;
      default:
        break;
    }
  } else if (t.kind == TokenKind::start_tag) {
    switch (t.tag) {
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::td:
      case Tag::tfoot:
      case Tag::th:
      case Tag::thead:
      case Tag::tr:
        // Either kind of cell will do here, since the new tag closes whatever cell is open; the
        // end tags above ask for their own kind.
        if (!cell_open()) return Next::done;
        close_cell();
        return Next::reprocess;
      default:
        break;
    }
  }
  return in_body(t);
}

// ---------------------------------------------------------------------------------------
// Select

TreeBuilder::Next TreeBuilder::in_select(Token& t) {
  auto close_select = [this] {
    if (!in_scope(Tag::select, Scope::select)) return false;
    pop_until(Tag::select);
    reset_insertion_mode();
    return true;
  };
  switch (t.kind) {
    case TokenKind::characters: {
      std::string_view text = t.data;
      while (!text.empty()) {
        const std::size_t nul = text.find('\0');
        insert_characters(text.substr(0, nul));
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
      }
      return Next::done;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      switch (t.tag) {
        case Tag::html:
          return in_body(t);
        case Tag::option:
          if (current_is(Tag::option)) pop();
          insert_html(t);
          return Next::done;
        case Tag::optgroup:
        case Tag::hr:
          if (current_is(Tag::option)) pop();
          if (current_is(Tag::optgroup)) pop();
          insert_html(t);
          if (t.tag == Tag::hr) pop();
          return Next::done;
        case Tag::select:
          // A select tag inside a select acts as its end tag and opens nothing new, unlike the
          // tags below, which close the select and are then handled again outside it.
          close_select();
          return Next::done;
        case Tag::input:
        case Tag::keygen:
        case Tag::textarea:
          return close_select() ? Next::reprocess : Next::done;
        case Tag::script:
        case Tag::template_:
          return in_head(t);
        default:
          return Next::done;
      }
    case TokenKind::end_tag:
      switch (t.tag) {
        case Tag::optgroup:
          // An option is closed with its group only if it lies directly in that group; otherwise
          // the end tag leaves it open.
          if (current_is(Tag::option) && open_.size() >= 2 &&
              open_[open_.size() - 2]->is_html(Tag::optgroup))
            pop();
          if (current_is(Tag::optgroup)) pop();
          return Next::done;
        case Tag::option:
          if (current_is(Tag::option)) pop();
          return Next::done;
        case Tag::select:
          close_select();
          return Next::done;
        case Tag::template_:
          return in_head(t);
        default:
          return Next::done;
      }
    case TokenKind::end_of_file:
      return in_body(t);
  }
  return Next::done;
}

TreeBuilder::Next TreeBuilder::in_select_in_table(Token& t) {
  const bool table_tag = t.tag == Tag::caption || t.tag == Tag::table || kTableSections(t.tag) ||
                         t.tag == Tag::tr || t.tag == Tag::td || t.tag == Tag::th;
  if (table_tag && t.kind == TokenKind::start_tag) {
    pop_until(Tag::select);
    reset_insertion_mode();
    return Next::reprocess;
  }
  if (table_tag && t.kind == TokenKind::end_tag) {
    // An end tag matters only when such a table part is really open around the select. Without
    // this check a stray "</td>" would close the select.
    if (!in_scope(t.tag, Scope::table)) return Next::done;
    pop_until(Tag::select);
    reset_insertion_mode();
    return Next::reprocess;
  }
  return in_select(t);
}

// ---------------------------------------------------------------------------------------
// Template

TreeBuilder::Next TreeBuilder::in_template(Token& t) {
  auto switch_template_mode = [this](Mode mode) {
    if (!template_modes_.empty()) template_modes_.pop_back();
    template_modes_.push_back(mode);
    mode_ = mode;
    return Next::reprocess;
  };
  switch (t.kind) {
    case TokenKind::characters:
    case TokenKind::comment:
    case TokenKind::doctype:
      return in_body(t);
    case TokenKind::start_tag:
      if (kHeadContent(t.tag)) return in_head(t);
      switch (t.tag) {
        case Tag::caption:
        case Tag::colgroup:
        case Tag::tbody:
        case Tag::tfoot:
        case Tag::thead:
          return switch_template_mode(Mode::in_table);
        case Tag::col:
          return switch_template_mode(Mode::in_column_group);
        case Tag::tr:
          return switch_template_mode(Mode::in_table_body);
        case Tag::td:
        case Tag::th:
          return switch_template_mode(Mode::in_row);
        default:
          return switch_template_mode(Mode::in_body);
      }
    case TokenKind::end_tag:
      if (t.tag == Tag::template_) return in_head(t);
      return Next::done;
    case TokenKind::end_of_file:
      // Closes one template per round. Each reprocess meets the next enclosing template, if there
      // is one, until none is open and the end of file is done.
      if (!has_open(Tag::template_)) return Next::done;
      pop_until(Tag::template_);
      clear_formatting_to_marker();
      if (!template_modes_.empty()) template_modes_.pop_back();
      reset_insertion_mode();
      return Next::reprocess;
  }
  return Next::done;
}

// ---------------------------------------------------------------------------------------
// After the body, and framesets

TreeBuilder::Next TreeBuilder::after_body(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = text_space_prefix(t.data);
      if (n > 0) {
        Token spaces = t;
        spaces.data = t.data.substr(0, n);
        // The result can be ignored, because in_body answers done for characters. The body is
        // still current, so the white space is added to it.
        in_body(spaces);
      }
      t.data.remove_prefix(n);
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::comment:
      // A comment after the body belongs to html, the bottom of the stack, and not to the body
      // that is still open.
      insert_comment(t.data, open_.front());
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag:
      if (t.tag == Tag::html) return in_body(t);
      break;
    case TokenKind::end_tag:
      if (t.tag == Tag::html) {
        mode_ = Mode::after_after_body;
        return Next::done;
      }
      break;
    case TokenKind::end_of_file:
      return Next::done;
  }
  mode_ = Mode::in_body;
  return Next::reprocess;
}

TreeBuilder::Next TreeBuilder::in_frameset(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      // Only the white space is kept.
      std::string spaces;
      for (char c : t.data)
        if (is_text_space(c)) spaces.push_back(c);
      insert_characters(spaces);
      return Next::done;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::start_tag:
      switch (t.tag) {
        case Tag::html:
          return in_body(t);
        case Tag::frameset:
          insert_html(t);
          return Next::done;
        case Tag::frame:
          insert_html(t);
          pop();
          return Next::done;
        case Tag::noframes:
          return in_head(t);
        default:
          return Next::done;
      }
    case TokenKind::end_tag:
      if (t.tag == Tag::frameset) {
        // Keeps the html element at the bottom of the stack from being popped.
        if (open_.size() <= 1) return Next::done;
        pop();
        if (!current_is(Tag::frameset)) mode_ = Mode::after_frameset;
      }
      return Next::done;
    default:
      return Next::done;
  }
}

TreeBuilder::Next TreeBuilder::after_frameset(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      std::string spaces;
      for (char c : t.data)
        if (is_text_space(c)) spaces.push_back(c);
      insert_characters(spaces);
      return Next::done;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::start_tag:
      if (t.tag == Tag::html) return in_body(t);
      if (t.tag == Tag::noframes) return in_head(t);
      return Next::done;
    case TokenKind::end_tag:
      if (t.tag == Tag::html) mode_ = Mode::after_after_frameset;
      return Next::done;
    default:
      return Next::done;
  }
}

// Handles what follows the html end tag. Comments go to the document itself, white space still
// goes into the body, and anything else apart from a doctype or a further html tag returns to
// in_body.
TreeBuilder::Next TreeBuilder::after_after_body(Token& t) {
  switch (t.kind) {
    case TokenKind::comment:
      insert_comment(t.data, document_.root());
      return Next::done;
    case TokenKind::doctype:
      return in_body(t);
    case TokenKind::characters: {
      const std::size_t n = text_space_prefix(t.data);
      if (n > 0) {
        Token spaces = t;
        spaces.data = t.data.substr(0, n);
        in_body(spaces);
      }
      t.data.remove_prefix(n);
      if (t.data.empty()) return Next::done;
      break;
    }
    case TokenKind::start_tag:
      if (t.tag == Tag::html) return in_body(t);
      break;
    case TokenKind::end_of_file:
      return Next::done;
    default:
      break;
  }
  mode_ = Mode::in_body;
  return Next::reprocess;
}

TreeBuilder::Next TreeBuilder::after_after_frameset(Token& t) {
  switch (t.kind) {
    case TokenKind::comment:
      insert_comment(t.data, document_.root());
      return Next::done;
    case TokenKind::doctype:
      return in_body(t);
    case TokenKind::characters: {
      std::string spaces;
      for (char c : t.data)
        if (is_text_space(c)) spaces.push_back(c);
      if (!spaces.empty()) {
        Token space_token = t;
        space_token.data = spaces;
        in_body(space_token);
      }
      return Next::done;
    }
    case TokenKind::start_tag:
      if (t.tag == Tag::html) return in_body(t);
      if (t.tag == Tag::noframes) return in_head(t);
      return Next::done;
    default:
      return Next::done;
  }
}

// ---------------------------------------------------------------------------------------
// Foreign content

TreeBuilder::Next TreeBuilder::foreign_content(Token& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      std::string_view text = t.data;
      while (!text.empty()) {
        const std::size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        insert_characters(piece);
        if (text_space_prefix(piece) != piece.size()) frameset_ok_ = false;
        if (nul == std::string_view::npos) break;
        // Here U+0000 becomes a replacement character, while in_body drops it. For "a\0b" three
        // insertions give one text node, since insert_characters joins them.
        insert_characters(kReplacementText);
        frameset_ok_ = false;
        text.remove_prefix(nul + 1);
      }
      return Next::done;
    }
    case TokenKind::comment:
      insert_comment(t.data);
      return Next::done;
    case TokenKind::doctype:
      return Next::done;
    case TokenKind::start_tag: {
      const bool breakout = (t.tag != Tag::other && kBreakout(t.tag)) ||
                            (t.tag == Tag::font &&
                             (has_token_attribute(t, "color") || has_token_attribute(t, "face") ||
                              has_token_attribute(t, "size")));
      if (breakout) {
        // Pops until HTML content is possible again: an HTML element, an integration point or a
        // MathML text element. For "<svg><g><div>" both foreign elements are closed and the div
        // becomes a sibling of the svg.
        while (!open_.empty()) {
          const Element* n = current();
          if (n->ns() == Namespace::html || n->html_integration_point_ ||
              (n->ns() == Namespace::mathml && kMathTextPoints(n->tag())))
            break;
          pop();
        }
        return Next::reprocess_html;
      }
      const Namespace ns = current()->ns();
      insert_foreign(t, ns);
      if (t.self_closing) pop();
      return Next::done;
    }
    case TokenKind::end_tag: {
      if (t.tag == Tag::br || t.tag == Tag::p) {
        while (!open_.empty()) {
          const Element* n = current();
          if (n->ns() == Namespace::html || n->html_integration_point_ ||
              (n->ns() == Namespace::mathml && kMathTextPoints(n->tag())))
            break;
          pop();
        }
        // The HTML rules have to be forced: at an integration point nothing is popped, and
        // use_html_rules sends end tags there back to this function.
        return Next::reprocess_html;
      }
      if (t.tag == Tag::script && current()->ns() == Namespace::svg &&
          current()->tag() == Tag::script) {
        pop();
        return Next::done;
      }
      const std::size_t stop = open_.size() > kMaxTreeDepth ? open_.size() - kMaxTreeDepth : 0;
      // Looks for the element to close from the top down. As soon as the next element below is
      // HTML, the token goes to the current insertion mode instead. Starting at size - 1 and
      // stopping above index 0 keeps i - 1 valid.
      for (std::size_t i = open_.size() - 1; i > stop; --i) {
        const Element* node = open_[i];
        // Case is ignored because create_element restores spellings such as foreignObject, while
        // the token's name need not have them.
        if (ascii_iequals(node->local_name(), t.name)) {
          pop_until_node(node);
          return Next::done;
        }
        if (open_[i - 1]->ns() == Namespace::html) return Next::reprocess_html;
      }
      return Next::done;
    }
    case TokenKind::end_of_file:
      return Next::reprocess_html;
  }
  return Next::done;
}

// ---------------------------------------------------------------------------------------

Document TreeBuilder::parse_document(std::string_view text, Scripting scripting) {
  Document document;
  Arena& arena = document.impl_->arena;
  // Most inputs need no preparation: they are copied as they are when they start without a
  // byte-order mark, hold no CR and are valid UTF-8.
  bool clean = !text.starts_with("\xEF\xBB\xBF") && text.find('\r') == std::string_view::npos;
  for (std::size_t i = 0; clean && i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // A replacement character from the decoder means either bad bytes or that character written
    // out properly. Only the first needs preparation, so the bytes themselves are compared with
    // its encoding.
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    if (d.code_point == unicode::kReplacementCharacter &&
        !text.substr(i).starts_with("\xEF\xBF\xBD"))
      clean = false;
    i += d.length;
  }
  const std::string_view input = clean ? arena.copy(text) : arena.copy(prepare_input(text));
  TreeBuilder builder(document, input, scripting);
  builder.run();
  return document;
}

Document parse(std::string_view text, Scripting scripting) {
  return TreeBuilder::parse_document(text, scripting);
}

// Brings input into the form the builder expects: no leading byte-order mark, LF line ends and
// valid UTF-8. "a\r\nb\rc" becomes "a\nb\nc".
std::string prepare_input(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.push_back('\n');
      // A CR followed by LF counts as one line end and skips both. The bounds test comes first, so
      // a CR at the very end of the text is handled as well.
      i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      const unicode::Decoded d = unicode::decode_utf8(text, i);
      // Malformed bytes are replaced by the three-byte encoding of U+FFFD, so the output can be
      // longer than the input and the reserved size is only an estimate.
      if (d.code_point == unicode::kReplacementCharacter &&
          !text.substr(i).starts_with("\xEF\xBF\xBD"))
        out.append("\xEF\xBF\xBD");
      else
        out.append(text.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

}  // namespace tovel::html5
