// The walk filters that several extensions' rewriters share: which lists of the tree each of
// them walks. One definition each, so that rewriters that have always visited the same places
// keep doing so together.
#pragma once

#include "model/ast.h"
#include "model/walk.h"

namespace tovel::extension {

// Every list but extension containers' titles, short captions (a plain-text stand-in for the
// caption, which stays as written) and citations: where authored text is rewritten (links
// marked, quotes curled, tabs in code expanded).
inline constexpr walk::WalkFilter kAuthoredTextParts =
    walk::WalkFilter{}
        .leave_out<ast::ExtensionContainer>({walk::ListTag::Title})
        .leave_out<ast::Table>({walk::ListTag::ShortCaption})
        .leave_out<ast::Figure>({walk::ListTag::ShortCaption})
        .leave_out<ast::FigureTarget>({walk::ListTag::ShortCaption})
        .leave_out<ast::CitationGroup>();

// Blocks only: the body's and those of lists, definitions, quotes, divs, admonitions,
// directives and extension containers; sections, line blocks, tables, figures, figure groups
// and block extensions have always been left alone (where code callouts and math blocks are
// found).
inline constexpr walk::WalkFilter kContainedBlocks =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::Section>()
        .leave_out<ast::LineBlock>()
        .leave_out<ast::Table>()
        .leave_out<ast::Figure>()
        .leave_out<ast::FigureGroup>()
        .leave_out<ast::BlockExtension>();

// Blocks only, sections and table cells included: all but those of line blocks, figures,
// figure groups and block extensions, which the block-level directives (glossaries, tables of
// contents, details, tab groups) have never been looked for in.
inline constexpr walk::WalkFilter kDirectiveBlocks =
    walk::WalkFilter{}
        .leave_out_inlines()
        .leave_out<ast::LineBlock>()
        .leave_out<ast::Figure>()
        .leave_out<ast::FigureGroup>()
        .leave_out<ast::BlockExtension>();

}  // namespace tovel::extension
