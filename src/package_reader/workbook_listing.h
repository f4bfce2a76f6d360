// What the workbook part lists: its sheets in order and its defined names,
// with the spans an edit needs to rename a sheet, add sheets and replace
// the names that belong to one sheet.
#ifndef TABWEAVE_PACKAGE_READER_WORKBOOK_LISTING_H
#define TABWEAVE_PACKAGE_READER_WORKBOOK_LISTING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabweave {

struct ListedSheet {
  std::string name;
  std::string relationship_id;
  uint32_t sheet_id = 0;
  size_t name_begin = 0;  // the span of the name attribute's value
  size_t name_end = 0;
};

struct ListedName {
  std::string name;
  std::optional<uint32_t> local_sheet;  // localSheetId: a 0-based sheet position
  size_t begin = 0;                     // the whole element
  size_t end = 0;
};

struct WorkbookListing {
  std::string prefix;                  // the elements' namespace prefix, usually ""
  std::string relationship_prefix;     // the prefix of the sheets' r:id attribute
  std::string relationship_namespace;  // what that prefix is bound to, if on the root
  std::vector<ListedSheet> sheets;
  std::vector<ListedName> names;
  size_t sheets_close = 0;          // where </sheets> starts: new sheets go there
  size_t after_sheet_lists = 0;     // after </sheets> and the lists that follow it
  std::optional<size_t> names_close;  // where </definedNames> starts, if present
  uint32_t active_tab = 0;            // the sheet position the workbook opens at
  size_t names_end = 0;               // after </definedNames>, when present
  // The calculation settings' start tag, and whether it already asks for
  // every formula to be calculated when the file opens.
  std::optional<size_t> calc_begin;
  size_t calc_name_end = 0;  // right after the element's name
  bool full_calc_on_load = false;
  std::optional<size_t> full_calc_value;  // where that attribute's value starts
  size_t full_calc_value_end = 0;
};

// Nothing when the part is not well-formed or has no sheet list.
std::optional<WorkbookListing> list_workbook(std::string_view text);

}  // namespace tabweave

#endif
