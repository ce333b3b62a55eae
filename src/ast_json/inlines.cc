/*
 * Writes inline nodes as JSON text without recursing into their children. A leaf is appended to
 * the output whole; a container appends its opening text, then leaves its closing text and its
 * child list on the encoder as pending work. Pending work runs last in, first out, so a closing
 * step is pushed before the children that must be written ahead of it. Such a step may itself open
 * a further list and push again, as ruby pairs, substitutions and citations do. Member order in
 * the output thus depends on the order of both appends and pushes.
 */
#include "ast_json/inlines.h"

#include <type_traits>
#include <variant>

#include "ast_json/blocks.h"
#include "ast_json/values.h"
#include "base/panic.h"

namespace tovel::ast_json {
namespace {

using ast::InlineNode;

// Ends an object without writing attributes: the null argument leaves just the position to be
// considered. Mentions and tags end this way too, because their attributes have already been
// written right after the type.
template <class T>
void close_pos_only(std::string& out, const T& record) {
  write_attrs_pos_close(out, nullptr, &record.pos);
}

// Unsigned addition wraps, so a sum below `a` signals overflow: UINT64_MAX - 1 plus 2 wraps to 0
// and is returned as UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}
// Stops at zero instead of wrapping: 9 minus 2 gives 7, but 1 minus 2 gives 0.
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a < b ? 0 : a - b; }

// --- Tails ------------------------------------------------------------------------------------

// Closes the inner emphasis of a bold italic node, then the outer strong object. The inner
// object spans the node without its two delimiter characters on each side; it has a position
// only when the node has one and no attributes (the reader then drops it as redundant).
void bold_italic_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& node = task.as<ast::Emphasis>();
  std::string& out = encoder.out;
  if (node.pos && !node.attrs) {
    ast::Pos inner;
    inner.start_line = node.pos->start_line;
    inner.end_line = node.pos->end_line;
    // Both ends move inward by 2 while the lines stay as they are: columns 1 to 9 become 3 to 7.
    // Saturation turns an end column of 1 into 0 rather than a huge wrapped number.
    inner.start_column = saturating_add(node.pos->start_column, 2);
    inner.end_column = saturating_sub(node.pos->end_column, 2);
    inner.start_offset = saturating_add(node.pos->start_offset, 2);
    inner.end_offset = saturating_sub(node.pos->end_offset, 2);
    out += ",\"pos\":";
    write_pos(out, inner);
  }
  // The brace ends the inner emphasis and the bracket ends the child list of the strong object, so
  // `boldItalic` belongs to the outer object.
  out += "}],\"boldItalic\":true";
  close_now(out, node);
}

// These members follow the children in the output, so they wait in a deferred step instead of
// being written next to `href`. The task refers to the link by address, so the node must stay
// alive and in place until this step has run.
void link_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& link = task.as<ast::Link>();
  Writer writer(encoder.out);
  writer.optional_string("title", link.rare->title);
  writer.optional_string("ref", link.rare->ref);
  writer.optional_string("rawRef", link.rare->raw_ref);
  close_now(encoder.out, link);
}

void inline_footnote_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& note = task.as<ast::Footnote>();
  Writer(encoder.out).optional_usize("number", note.number);
  close_now(encoder.out, note);
}

// Second half of a ruby pair, run once the base list is complete. The closing brace is pushed
// ahead of the annotation and is therefore written after it.
void ruby_pair_after_base(Encoder& encoder, const EncodeTask& task) {
  const auto& pair = task.as<ast::RubyPair>();
  encoder.out += ",\"annotation\":[";
  encoder.push_char('}');
  encoder.schedule_inlines(pair.annotation, task.depth);
}

void citation_group_tail(Encoder& encoder, const EncodeTask& task) {
  const auto& group = task.as<ast::CitationGroup>();
  std::string& out = encoder.out;
  Writer writer(out);
  writer.string("raw", group.raw);
  // An empty group starts as false and gets no `mode`. Otherwise one item that is not integral is
  // enough to leave it out: two integral citations give the member, one of each kind does not.
  bool all_integral = !group.items.empty();
  for (const ast::Citation& citation : group.items)
    all_integral = all_integral && citation.integral;
  if (all_integral) writer.string("mode", "integral");
  close_pos_only(out, group);
}

// Resumes a citation at the slot stored in the task, after the list opened by the previous pass
// has been written.
void citation_fields_step(Encoder& encoder, const EncodeTask& task) {
  encode_citation_inline_fields(encoder, task.as<ast::Citation>(), task.depth, task.slot);
}

void substitution_after_old(Encoder& encoder, const EncodeTask& task) {
  const auto& substitution = task.as<ast::CriticSubstitute>();
  encoder.out += ",\"new\":[";
  // Queued before the new content is scheduled, so that the object ends after its second list and
  // not inside it.
  finish_attrs_pos(encoder, nullptr, &substitution.pos);
  encoder.schedule_inlines(substitution.new_, task.depth);
}

// --- Containers -------------------------------------------------------------------------------

template <class T>
constexpr bool kContainerInline =
    std::is_same_v<T, ast::Emphasis> || std::is_same_v<T, ast::Link> ||
    std::is_same_v<T, ast::Span> || std::is_same_v<T, ast::Ruby> ||
    std::is_same_v<T, ast::CitationGroup> || std::is_same_v<T, ast::InlineExtension> ||
    std::is_same_v<T, ast::CriticInsert> || std::is_same_v<T, ast::CriticDelete> ||
    std::is_same_v<T, ast::CriticSubstitute>;

// A plain "children" container: span, insert, delete and the emphasis kinds but bold italic.
template <class T>
void encode_children_container(Encoder& encoder, const T& node, std::string_view type_name,
                               uint32_t depth) {
  typed(encoder.out, type_name);
  encoder.out += ",\"children\":[";
  finish(encoder, node);
  encoder.schedule_inlines(node.children, depth + 1);
}

// Writes the part of a container that precedes its first child and queues the rest. The branch is
// picked at compile time by record type; only emphasis also looks at a run-time kind. Where more
// members follow the children, as with links, a dedicated tail is pushed; otherwise the shared
// `finish` is enough.
template <class T>
void encode_inline_container(Encoder& encoder, const T& node, uint32_t depth) {
  std::string& out = encoder.out;
  if constexpr (std::is_same_v<T, ast::Emphasis>) {
    if (node.kind == ast::EmphasisKind::BoldItalic) {
      out += "{\"type\":\"strong\",\"children\":[{\"type\":\"emphasis\",\"children\":[";
      // One tail closes both nested objects; the children go into the inner one.
      encoder.push_deferred(bold_italic_tail, &node, depth);
      encoder.schedule_inlines(node.children, depth + 1);
    } else {
      encode_children_container(encoder, node, ast::emphasis_type_name(node.kind),
                                depth);
    }
  } else if constexpr (std::is_same_v<T, ast::Link>) {
    typed(out, "link");
    out += ",\"href\":";
    write_string(out, node.href);
    out += ",\"children\":[";
    encoder.push_deferred(link_tail, &node, depth);
    encoder.schedule_inlines(node.children, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::Span>) {
    encode_children_container(encoder, node, "span", depth);
  } else if constexpr (std::is_same_v<T, ast::CriticInsert>) {
    encode_children_container(encoder, node, "insert", depth);
  } else if constexpr (std::is_same_v<T, ast::CriticDelete>) {
    encode_children_container(encoder, node, "delete", depth);
  } else if constexpr (std::is_same_v<T, ast::Ruby>) {
    typed(out, "ruby");
    out += ",\"pairs\":[";
    finish(encoder, node);
    encoder.schedule(node.pairs, EncodeTask::Kind::RubyPair, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::CitationGroup>) {
    typed(out, "citation_group");
    out += ",\"items\":[";
    encoder.push_deferred(citation_group_tail, &node, depth);
    encoder.schedule(node.items, EncodeTask::Kind::Citation, depth);
  } else if constexpr (std::is_same_v<T, ast::InlineExtension>) {
    typed(out, "inline_extension");
    out += ",\"name\":";
    write_string(out, node.name);
    out += ",\"content\":[";
    finish(encoder, node);
    encoder.schedule_inlines(node.content, depth + 1);
  } else if constexpr (std::is_same_v<T, ast::CriticSubstitute>) {
    typed(out, "substitution");
    out += ",\"old\":[";
    // Only `old` is scheduled here. The deferred step opens `new` later, since its opening text
    // must come after the whole old content.
    encoder.push_deferred(substitution_after_old, &node, depth);
    encoder.schedule_inlines(node.old, depth + 1);
  } else {
    // The size test depends on `T`, so it fails only if this branch is instantiated: a type added
    // to the container list without a branch above stops the build.
    static_assert(sizeof(T) == 0, "every container kind has a head");
  }
}

void write_math(std::string& out, const ast::Math& math) {
  typed(out, "math");
  Writer writer(out);
  writer.boolean("display", math.display);
  writer.string("content", math.content);
  write_cell_wraps_field(writer, math.rare->cell_wraps);
  writer.optional_string("label", math.rare->label);
  writer.optional_usize("number", math.rare->number);
  close_now(out, math);
}

// Writes a complete object straight to the text and leaves nothing pending, which is why it needs
// the output string and no encoder. An inline type that is neither listed as a container nor
// handled by a branch here fails to compile at the last assertion.
template <class T>
void write_inline_leaf(std::string& out, const T& node) {
  if constexpr (std::is_same_v<T, ast::Text> || std::is_same_v<T, ast::EscapedText>) {
    typed(out, std::is_same_v<T, ast::Text> ? "text" : "escaped_text");
    Writer(out).string("value", node.value);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::SmartPunctuation>) {
    typed(out, "smart_punctuation");
    Writer writer(out);
    writer.string("kind", node.kind);
    writer.string("value", node.value);
    writer.optional_string("glyph", node.glyph);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::Code>) {
    typed(out, "code");
    Writer writer(out);
    writer.string("value", node.value);
    write_cell_wraps_field(writer, node.cell_wraps);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::Image>) {
    write_image(out, node);
  } else if constexpr (std::is_same_v<T, ast::Math>) {
    write_math(out, node);
  } else if constexpr (std::is_same_v<T, ast::RawInline>) {
    typed(out, "raw_inline");
    Writer writer(out);
    writer.string("format", node.format);
    writer.string("content", node.content);
    write_cell_wraps_field(writer, node.rare->cell_wraps);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::LiteralInline>) {
    typed(out, "literal_inline");
    Writer(out).string("content", node.content);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::Symbol>) {
    typed(out, "symbol");
    Writer(out).string("name", node.name);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::AutoLink>) {
    typed(out, "autolink");
    Writer writer(out);
    writer.string("href", node.href);
    writer.string("text", node.text);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::CrossRef>) {
    typed(out, "heading_ref");
    Writer writer(out);
    writer.string("target", node.target);
    writer.optional_string("href", node.href);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::CaptionNumber>) {
    typed(out, "caption_number");
    Writer(out).optional_usize("n", node.n);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::Mention> || std::is_same_v<T, ast::Tag>) {
    // The two objects whose "attrs" come right after "type", before the value.
    constexpr bool kMention = std::is_same_v<T, ast::Mention>;
    typed(out, kMention ? "mention" : "tag");
    Writer writer(out);
    write_attrs_field(writer, node.attrs);
    if constexpr (kMention)
      writer.string("user", node.user);
    else
      writer.string("name", node.name);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::Abbreviation>) {
    typed(out, "abbreviation");
    Writer writer(out);
    writer.string("abbr", node.abbr);
    writer.string("expansion", node.expansion.view());
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::Footnote>) {
    typed(out, "footnote_ref");
    Writer writer(out);
    writer.optional_string("label", node.label);
    writer.optional_usize("number", node.number);
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::NonBreakingSpace>) {
    typed(out, "non_breaking_space");
    close_now(out, node);
  } else if constexpr (std::is_same_v<T, ast::SoftBreak>) {
    typed(out, "soft_break");
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::HardBreak>) {
    typed(out, "hard_break");
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::CellWrap>) {
    typed(out, "cell_wrap");
    Writer writer(out);
    writer.usize("line", node.line);
    writer.optional_usize("row", node.row);
    writer.optional_usize("col", node.col);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::CriticComment>) {
    typed(out, "critic_comment");
    Writer(out).string("text", node.value);
    close_pos_only(out, node);
  } else if constexpr (std::is_same_v<T, ast::Comment>) {
    write_comment(out, node);
  } else {
    static_assert(sizeof(T) == 0, "only leaf kinds are written whole");
  }
}

}  // namespace

void encode_inline_step(Encoder& encoder, const InlineNode& node, uint32_t depth) {
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        // Tested ahead of the container trait because a footnote's nature depends on its value,
        // not on its type, so the compile-time list cannot decide it.
        if constexpr (std::is_same_v<T, ast::Footnote>) {
          // A note with its own content is a container; a reference is a leaf.
          if (record.inline_) {
            typed(encoder.out, "inline_footnote");
            encoder.out += ",\"inline\":[";
            encoder.push_deferred(inline_footnote_tail, &record, depth);
            encoder.schedule_inlines(*record.inline_, depth + 1);
          } else {
            write_inline_leaf(encoder.out, record);
          }
        } else if constexpr (kContainerInline<T>) {
          encode_inline_container(encoder, record, depth);
        } else {
          write_inline_leaf(encoder.out, record);
        }
      },
      node.as_variant());
}

// Opens the pair and leaves `annotation` to the deferred step. Unlike the node objects, a pair
// gets neither a type nor a position.
void encode_ruby_pair_task(Encoder& encoder, const ast::RubyPair& pair, uint32_t depth) {
  encoder.out += "{\"base\":[";
  encoder.push_deferred(ruby_pair_after_base, &pair, depth);
  encoder.schedule_inlines(pair.base, depth);
}

// Starts the slot sequence at 0. The key is written here, outside the slots, so that a resumed
// pass does not repeat it.
void encode_citation_task(Encoder& encoder, const ast::Citation& citation, uint32_t depth) {
  typed(encoder.out, "citation");
  encoder.out += ",\"key\":";
  write_string(encoder.out, citation.key);
  encode_citation_inline_fields(encoder, citation, depth, 0);
}

void encode_citation_inline_fields(Encoder& encoder, const ast::Citation& citation, uint32_t depth,
                                   uint8_t slot) {
  std::string& out = encoder.out;
  Writer writer(out);
  auto open_list = [&](std::string_view key, const ast::InlineList& list, uint8_t next) {
    writer.key(key) += '[';
    encoder.push_deferred(citation_fields_step, &citation, depth, nullptr, next);
    encoder.schedule_inlines(list, depth);
  };
  // With a prefix and a suffix but no locator, slot 0 opens `prefix` and returns with 1 as the
  // next slot. The resumed call finds slot 1 unset, handles slot 2, opens `suffix` and returns
  // with 4. The last call skips the loop and finishes the object. The `next` value must be one
  // past the slot that opened the list, or a field would be repeated or lost.
  for (; slot < 4; ++slot) {
    switch (slot) {
      case 0:
        if (citation.prefix) return open_list("prefix", *citation.prefix, 1);
        break;
      case 1:
        if (citation.locator) return open_list("locator", *citation.locator, 2);
        break;
      case 2:
        writer.optional_string("locatorLabel", citation.locator_label);
        writer.optional_string("locatorValue", citation.locator_value);
        break;
      case 3:
        if (citation.suffix) return open_list("suffix", *citation.suffix, 4);
        break;
    }
  }
  writer.boolean("suppressAuthor", citation.suppress_author);
  writer.optional_usize("number", citation.number);
  writer.optional_usize("useIndex", citation.use_index);
  if (citation.integral) writer.string("mode", "integral");
  close_pos_only(out, citation);
}

// Entry for a whole node when there is no encoder to defer work on, so a node with children cannot
// be handled and panics. The compile-time test also keeps container types from instantiating the
// leaf template, whose last assertion would stop the build.
void write_inline_leaf(std::string& out, const InlineNode& node) {
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (kContainerInline<T>) {
          panic("a container inline reached the leaf writer of the AST JSON encoder");
        } else if constexpr (std::is_same_v<T, ast::Footnote>) {
          if (record.inline_)
            panic("an inline note reached the leaf writer of the AST JSON encoder");
          write_inline_leaf(out, record);
        } else {
          // `record` matches the template exactly, so this call picks it and does not come back to
          // this overload through `InlineNode`.
          write_inline_leaf(out, record);
        }
      },
      node.as_variant());
}

void write_cell_wraps_field(Writer& writer, const ast::CellWraps& wraps) {
  // An unset list writes nothing, whereas a set but empty one still yields an empty array.
  if (!wraps) return;
  std::string& out = writer.key("cellWraps");
  out.push_back('[');
  bool first = true;
  for (const ast::VerbatimCellWrap& wrap : *wraps) {
    if (!first) out.push_back(',');
    first = false;
    // A fresh writer for each wrap; `true` tells it that no member precedes, so `offset` gets no
    // leading comma.
    Writer member(out, true);
    out.push_back('{');
    member.usize("offset", wrap.offset);
    member.usize("line", wrap.line);
    member.optional_usize("row", wrap.row);
    member.optional_usize("col", wrap.col);
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace tovel::ast_json
