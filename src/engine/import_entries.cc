#include "engine/import_entries.h"

#include "import/markdown/markdown_migration.h"

namespace tovel::engine {

std::expected<import::MigrationResult, render_tovel::RenderTovelError> from_markdown(
    std::string_view source) {
  return import::markdown::try_migrate_markdown(source);
}

}  // namespace tovel::engine
