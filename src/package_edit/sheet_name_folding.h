// Sheet names compared as spreadsheet applications compare them: ignoring
// case, in the scripts whose letters have simple upper- and lower-case
// pairs (Latin, Greek, Cyrillic).
#ifndef TABWEAVE_PACKAGE_EDIT_SHEET_NAME_FOLDING_H
#define TABWEAVE_PACKAGE_EDIT_SHEET_NAME_FOLDING_H

#include <string>
#include <string_view>

namespace tabweave {

// `name` (UTF-8) with its letters lower-cased; invalid bytes kept as they are.
std::string fold_sheet_name(std::string_view name);

}  // namespace tabweave

#endif
