// How an existing workbook becomes the workbook with our sheets added: for
// every entry of the old package, whether it is copied as it is (its
// compressed bytes unchanged), rewritten (the few parts that list sheets
// and styles), dropped (the parts only a replaced sheet used, and the
// calculation chain when a sheet is replaced) or replaced by one of our
// sheets; and which new entries follow.  Everything is decided before the
// first byte is written, so every refusal leaves the old file untouched.
#ifndef TABWEAVE_PACKAGE_EDIT_APPEND_PLAN_H
#define TABWEAVE_PACKAGE_EDIT_APPEND_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/write_error.h"
#include "package_edit/style_merge.h"
#include "package_reader/zip_directory.h"
#include "platform/input_file.h"
#include "workbook/workbook_model.h"

namespace tabweave {

// The most sheets a workbook may hold after the append: LibreOffice opens
// no more than 10,000; Excel's own limit is its memory.
inline constexpr size_t MAX_WORKBOOK_SHEETS = 10000;

enum class EntryFate : uint8_t { Copy, Rewrite, Drop, ReplaceSheet };

struct PlannedEntry {
  size_t entry = 0;  // index into the old directory
  EntryFate fate = EntryFate::Copy;
  std::string text;        // Rewrite: the new part
  size_t model_sheet = 0;  // ReplaceSheet: which of our sheets
};

struct AddedSheet {
  size_t model_sheet = 0;
  std::string part;  // its new entry's name
};

// The table of one of our sheets, named and numbered to fit among the
// workbook's own: a new part, an id no other table has, a name no other
// table or defined name has (ignoring case).
struct PlannedTable {
  std::string part;    // its new entry's name
  std::string target;  // how the sheet's relationships name it
  std::string name;    // the sheet's table name, suffixed "_2", "_3", ... if taken
  uint32_t id = 0;
};

struct AppendPlan {
  ZipDirectory directory;
  std::vector<PlannedEntry> entries;  // the old entries in their order
  std::vector<AddedSheet> added_sheets;  // streamed after them
  struct NewPart {
    std::string name;
    std::string text;
  };
  std::vector<NewPart> added_parts;  // a style sheet, when the old package had none
  std::vector<uint32_t> positions;   // each of our sheets' 0-based position
  std::vector<bool> selected;        // whether each of our sheets is the open tab
  std::vector<std::optional<PlannedTable>> tables;  // each of our sheets' table, if any
  MergedStyles styles;
  bool calc_chain_dropped = false;
};

// Why an append cannot go ahead: a message for the user (naming the entry
// where one is at fault), or a system read error.
struct AppendRefusal {
  std::string problem;
  std::optional<WriteError> io;
};

// Plans adding `model`'s sheets to the package in `file`.  `our_styles` is
// the style sheet generated for `model`.
std::optional<AppendRefusal> plan_append(const platform::InputFile& file,
                                         const WorkbookModel& model,
                                         const std::string& our_styles, AppendPlan& plan);

}  // namespace tabweave

#endif
