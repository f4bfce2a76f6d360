/*
 * Writes whole workbooks into temporary directories, reads them back through a ZIP parser and an
 * inflater, and compares names, offsets, checksums and worksheet text with what the reference
 * helpers compute. Further tests provoke limit, file system and compression errors and check what
 * happens to a file already at the path; for compression errors a guard replaces the compressor
 * factory for the length of a scope. The last group hands finished workbooks to external programs,
 * which skip when the program is not installed, and compares the central records with and without
 * readable entries.
 */
#include "writer/write_workbook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/internal_fault.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::CompressorFactoryGuard;
using testing_support::inflate_raw;
using testing_support::le16;
using testing_support::le32;
using testing_support::MixedTable;
using testing_support::parse_zip;
using testing_support::read_file;
using testing_support::reference_crc;
using testing_support::reference_sheet;
using testing_support::TempDir;
using testing_support::text_column;
using testing_support::workbook_members;
using testing_support::write_file;
using testing_support::zip_layout;
using testing_support::ZipArchive;
using testing_support::ZipLayout;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Keeps the raw bytes next to the parsed archive, since some checks address the file by offset
// while others need only a member or its text.
struct ReadBack {
  std::string file;
  ZipArchive zip;
  std::string sheet;  // inflated worksheet
};

// The sheet text is filled in only when the archive has exactly six members, as a workbook of one
// sheet does, with the worksheet last. For another count it stays empty, so a test that indexes
// the members needs its own check of the count.
ReadBack read_back(const fs::path& path) {
  ReadBack back;
  back.file = read_file(path);
  back.zip = parse_zip(back.file);
  if (back.zip.members.size() == 6) {
    const auto inflated = inflate_raw(back.zip.members[5].data);
    // An EXPECT is needed here: the fatal ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(inflated.ended) << "worksheet stream must end with a final block";
    back.sheet = inflated.text;
  }
  return back;
}

// Where a workbook with this workbook part and worksheet stream must put
// everything.
ZipLayout layout_of(const ReadBack& back) {
  // Only these two sizes are passed in; the workbook part varies with the sheet name and the
  // worksheet with the data. Both are indexed directly, so at least six members must be present.
  return zip_layout(workbook_members(back.zip.members[3].data.size(),
                                     back.zip.members[5].data.size()));
}

TEST(WriteWorkbook, PackageLayoutAndWorksheet) {
  TempDir dir;
  const fs::path path = dir / "out.xlsx";
  MixedTable table(2500);
  // The result is an optional error, so false means that the write succeeded.
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", table.names, table.columns, 6));
  ReadBack back = read_back(path);
  const auto& m = back.zip.members;
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[3].data.size(), 296u);
  const auto members = workbook_members(296, m[5].data.size());
  const ZipLayout layout = zip_layout(members);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m[i].name, members[i].first);
    EXPECT_EQ(m[i].data.size(), members[i].second) << members[i].first;
    EXPECT_EQ(m[i].local_offset, layout.local_offsets[i]) << members[i].first;
    // Method 8 is DEFLATE and 0 is stored: the worksheet is the one compressed part.
    EXPECT_EQ(m[i].method, i == 5 ? 8 : 0);
    EXPECT_EQ(m[i].version, 20);
    // The DOS form of 1 January 1980: day 1 plus month 1 shifted left by five is 0x21, with year 0
    // counted from 1980. A fixed date keeps the time of writing out of the file.
    EXPECT_EQ(m[i].date, 0x0021);
    EXPECT_EQ(m[i].time, 0);
    // The worksheet is left out because its checksum covers the inflated text, not the bytes held
    // in the archive; it is compared below.
    if (i < 5) {
      EXPECT_EQ(m[i].crc, reference_crc(m[i].data)) << members[i].first;
    }
  }
  EXPECT_EQ(back.zip.central_offset, layout.central_offset);
  EXPECT_EQ(back.zip.central_size, layout.central_size);
  EXPECT_EQ(back.zip.end_entry_count, 6u);
  EXPECT_EQ(back.file.size(), layout.file_size);

  const std::string expected = reference_sheet(table.names, table.columns);
  EXPECT_EQ(back.sheet, expected);
  EXPECT_EQ(m[5].uncompressed_size, expected.size());
  EXPECT_EQ(m[5].crc, reference_crc(expected));
  // Six columns end at F, and 2500 rows below one header row end at 2501.
  EXPECT_NE(back.sheet.find("<dimension ref=\"A1:F2501\"/>"), std::string::npos);
}

TEST(WriteWorkbook, SameSheetForAnyThreadCountAndLevel) {
  TempDir dir;
  MixedTable table(3001);
  const std::string expected = reference_sheet(table.names, table.columns);
  const uint32_t expected_crc = reference_crc(expected);
  // The order matters: one thread comes first, so its file for each level exists by the time the
  // runs with 2 and 16 threads are compared with it. The first run merely compares a file with
  // itself.
  for (uint32_t threads : {1u, 2u, 16u}) {
    for (uint32_t level = 1; level <= 9; ++level) {
      const fs::path path = dir / ("t" + std::to_string(threads) + "l" + std::to_string(level));
      WriteOptions options;
      options.threads = threads;
      options.chunk_bound_target = 1 << 16;  // many chunks
      ASSERT_FALSE(write_workbook(path.string(), "S", table.names, table.columns, level, options));
      // The file does not depend on the thread count.
      const fs::path one = dir / ("t1l" + std::to_string(level));
      // Compares compressed bytes too, so chunk boundaries and the order of the pieces must not
      // depend on how many threads did the work.
      EXPECT_EQ(read_file(path), read_file(one)) << threads << " threads, level " << level;
      ReadBack back = read_back(path);
      ASSERT_EQ(back.zip.members.size(), 6u);
      EXPECT_EQ(back.sheet, expected) << threads << " threads, level " << level;
      EXPECT_EQ(back.zip.members[5].crc, expected_crc) << threads << " threads, level " << level;
      EXPECT_EQ(back.zip.members[5].uncompressed_size, expected.size());
    }
  }
}

TEST(WriteWorkbook, SameInputGivesIdenticalFiles) {
  TempDir dir;
  MixedTable table(700);
  ASSERT_FALSE(write_workbook((dir / "a").string(), "S", table.names, table.columns, 6));
  ASSERT_FALSE(write_workbook((dir / "b").string(), "S", table.names, table.columns, 6));
  EXPECT_EQ(read_file(dir / "a"), read_file(dir / "b"));
}

TEST(WriteWorkbook, SheetWithoutColumns) {
  TempDir dir;
  const fs::path path = dir / "empty.xlsx";
  ASSERT_FALSE(write_workbook(path.string(), "", {}, {}, 6));
  ReadBack back = read_back(path);
  ASSERT_EQ(back.zip.members.size(), 6u);
  // Six bytes fewer than the 296 of a workbook whose sheet is called "Sheet1", which is exactly
  // the length of that name.
  EXPECT_EQ(back.zip.members[3].data.size(), 290u);
  EXPECT_EQ(back.sheet, reference_sheet({}, {}));
  EXPECT_NE(back.sheet.find("<dimension ref=\"A1:A1\"/>"), std::string::npos);
  EXPECT_EQ(back.sheet.find("<row"), std::string::npos);
  EXPECT_EQ(back.file.size(), layout_of(back).file_size);
}

// Sheets whose rows come from their longest column: the dimension and the
// last row written, for columns without values and for columns of different
// lengths.
struct RowCountCase {
  // Becomes the last part of the test's name, so it must be unique and limited to characters that
  // GoogleTest accepts there.
  const char* name;
  int level;
  std::vector<std::string> names;
  // Called inside the test body, so the columns are built when the test runs and not while the
  // cases are being registered.
  std::vector<Column> (*columns)();
  const char* dimension;
  const char* ending;
};

std::vector<Column> columns_without_values() {
  std::vector<Column> columns;
  // A null pointer together with a count of zero is valid input: there is no element to read.
  columns.push_back(Column::real(nullptr, 0));
  columns.push_back(text_column({}));
  columns.push_back(Column::unsupported(0));
  return columns;
}

// Static storage keeps the pointer given to Column::integer valid after the function that builds
// the column has returned.
const int32_t TWO_INTS[] = {1, 2};

std::vector<Column> columns_of_different_lengths() {
  std::vector<Column> columns;
  columns.push_back(Column::integer(TWO_INTS, 2));
  // Five elements against two integers: with the header the sheet ends at row 6, giving A1:B6. The
  // integers stop at row 3 and an unsupported column writes no cells, so row 6 is present but
  // empty.
  columns.push_back(Column::unsupported(5));
  return columns;
}

// GoogleTest finds this overload by argument type and prints the case's name in messages instead
// of a dump of its bytes.
void PrintTo(const RowCountCase& c, std::ostream* os) { *os << c.name; }

class WriteWorkbookRows : public testing::TestWithParam<RowCountCase> {};

TEST_P(WriteWorkbookRows, LongestColumnSetsTheRows) {
  const RowCountCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir / "rows.xlsx";
  const std::vector<Column> columns = c.columns();
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", c.names, columns, c.level));
  ReadBack back = read_back(path);
  EXPECT_EQ(back.sheet, reference_sheet(c.names, columns));
  EXPECT_NE(back.sheet.find(std::string("<dimension ref=\"") + c.dimension + "\"/>"),
            std::string::npos);
  EXPECT_NE(back.sheet.find(c.ending), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    WriteWorkbook, WriteWorkbookRows,
    testing::Values(RowCountCase{"ColumnsWithoutValuesGiveHeaderOnly", 9, {"a", "b", "c"},
                                 columns_without_values, "A1:C1", "</row></sheetData>"},
                    RowCountCase{"LongestColumnSetsRowCount", 1, {"i", "u"},
                                 columns_of_different_lengths, "A1:B6",
                                 "<row r=\"6\"></row></sheetData>"}),
    [](const testing::TestParamInfo<RowCountCase>& info) { return std::string(info.param.name); });

TEST(WriteWorkbook, ReplacesExistingFile) {
  TempDir dir;
  const fs::path path = dir / "old.xlsx";
  // A long old file: had it been overwritten in place without being cut, its tail would show up in
  // the size check below.
  write_file(path, std::string(100000, 'z'));
  MixedTable table(10);
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", table.names, table.columns, 6));
  ReadBack back = read_back(path);
  ASSERT_EQ(back.zip.members.size(), 6u);
  EXPECT_EQ(back.zip.members[3].data.size(), 296u);
  EXPECT_EQ(back.file.size(), layout_of(back).file_size);
  EXPECT_EQ(back.sheet, reference_sheet(table.names, table.columns));
}

TEST(WriteWorkbook, LastAllowedRow) {
  TempDir dir;
  const fs::path path = dir / "tall.xlsx";
  std::vector<Column> columns;
  // 1048575 values and the header fill exactly the 1048576 rows that are allowed.
  columns.push_back(Column::unsupported(1048575));
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", {"u"}, columns, 1));
  ReadBack back = read_back(path);
  EXPECT_NE(back.sheet.find("<dimension ref=\"A1:A1048576\"/>"), std::string::npos);
  // Only the end of the sheet is compared, since both the number of the last row and the closing
  // markup show there. The checksum below covers the whole text.
  const std::string ending = "<row r=\"1048575\"></row><row r=\"1048576\"></row>" + testing_support::reference_sheet_tail();
  // Keeps the subtraction in the next line from wrapping should the sheet be shorter than the
  // expected ending.
  ASSERT_GE(back.sheet.size(), ending.size());
  EXPECT_EQ(back.sheet.substr(back.sheet.size() - ending.size()), ending);
  EXPECT_EQ(back.zip.members[5].crc, reference_crc(back.sheet));
}

TEST(WriteWorkbook, MaximumColumnCount) {
  TempDir dir;
  const fs::path path = dir / "wide.xlsx";
  std::vector<Column> columns;
  std::vector<std::string> names;
  for (int i = 0; i < 16384; ++i) {
    columns.push_back(Column::unsupported(1));
    names.push_back("c");
  }
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", names, columns, 6));
  ReadBack back = read_back(path);
  // XFD is column 16384: 24 * 676 + 6 * 26 + 4. The single value below the header makes row 2 the
  // last one.
  EXPECT_NE(back.sheet.find("<dimension ref=\"A1:XFD2\"/>"), std::string::npos);
  EXPECT_NE(back.sheet.find("<c r=\"XFD1\" t=\"inlineStr\"><is><t>c</t></is></c></row><row r=\"2\"></row>"),
            std::string::npos);
}

// --- failures ---------------------------------------------------------------

void expect_error(const std::optional<WriteError>& error, const std::string& text) {
  // Stops this helper before an empty optional is dereferenced. A fatal failure returns from the
  // helper only, so the calling test carries on with its next line.
  ASSERT_TRUE(error.has_value()) << "expected: " << text;
  EXPECT_EQ(error->display(), text);
}

struct LimitCase {
  size_t columns;
  int64_t long_column;  // element count of column 0 (unsupported)
  size_t names;
  const char* message;
};

TEST(WriteWorkbook, LimitsLeaveExistingFileUnchanged) {
  // The row count includes the header, so 1048576 values give 1048577 rows. When both limits are
  // exceeded the row message wins, as with 2000000 values in 16385 columns, while 1048575 values
  // still fit and let the column message through. Names alone count as columns too: 0 columns with
  // 16385 names is refused.
  const LimitCase cases[] = {
      {1, 1048576, 1, "row count 1048577 exceeds Excel limit of 1,048,576"},
      {3, 5000000, 3, "row count 5000001 exceeds Excel limit of 1,048,576"},
      {16385, 0, 16385, "column count 16385 exceeds Excel limit of 16,384"},
      {16385, 1048575, 16385, "column count 16385 exceeds Excel limit of 16,384"},
      {0, 0, 16385, "column count 16385 exceeds Excel limit of 16,384"},
      {16385, 2000000, 16385, "row count 2000001 exceeds Excel limit of 1,048,576"},
      {20000, 1048576, 0, "row count 1048577 exceeds Excel limit of 1,048,576"},
  };
  TempDir dir;
  const fs::path path = dir / "keep.xlsx";
  const std::string original = "not a workbook\x01\x02";
  write_file(path, original);
  for (const LimitCase& c : cases) {
    std::vector<Column> columns;
    for (size_t i = 0; i < c.columns; ++i) {
      // Column 0 carries the tested length and the others hold one value, so at most one column is
      // long.
      columns.push_back(Column::unsupported(i == 0 ? c.long_column : 1));
    }
    const std::vector<std::string> names(c.names, "n");
    expect_error(write_workbook(path.string(), "Sheet1", names, columns, 6), c.message);
    // Checked after every case, because all of them write to the same path and a single replaced
    // file would spoil the later ones.
    EXPECT_EQ(read_file(path), original) << c.message;
  }
}

TEST(WriteWorkbook, LimitViolationCreatesNoFile) {
  TempDir dir;
  const fs::path path = dir / "never.xlsx";
  std::vector<Column> columns;
  columns.push_back(Column::unsupported(1048576));
  expect_error(write_workbook(path.string(), "Sheet1", {"u"}, columns, 6),
               "row count 1048577 exceeds Excel limit of 1,048,576");
  EXPECT_FALSE(fs::exists(path));
}

TEST(WriteWorkbook, FileSystemErrors) {
  TempDir dir;
  MixedTable table(20);
  // The parent directory does not exist. It must be reported as an error and not be created on the
  // way.
  expect_error(write_workbook((dir / "missing" / "x.xlsx").string(), "Sheet1", table.names,
                              table.columns, 6),
               testing_support::os_failure_display(ENOENT, "No such file or directory",
                                                   testing_support::WINDOWS_PATH_NOT_FOUND));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // Here the target path is itself a directory.
  const std::optional<WriteError> is_dir =
      write_workbook(dir.path().string(), "Sheet1", table.names, table.columns, 6);
  ASSERT_TRUE(is_dir.has_value());
  EXPECT_EQ(is_dir->display(),
            testing_support::os_failure_display(
                EISDIR, "Is a directory", testing_support::WINDOWS_DIRECTORY_NOT_SUPPORTED));

  // This Linux device can be opened but refuses writes with ENOSPC, which gives a full disk
  // without filling one.
  if (fs::exists("/dev/full")) {
    const std::optional<WriteError> full =
        write_workbook("/dev/full", "Sheet1", table.names, table.columns, 6);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->display(), "No space left on device (os error 28)");
  }
}

TEST(WriteWorkbook, CompressionFaultLeavesExistingFileUnchanged) {
  TempDir dir;
  const fs::path path = dir / "keep.xlsx";
  const std::string original(3000, 'q');
  write_file(path, original);
  MixedTable table(1000);
  const fs::path fresh = dir / "fresh.xlsx";
  {
    // Compressors come from the failing factory until this block ends. The block's end is what
    // restores the real one for the last write.
    CompressorFactoryGuard guard(testing_support::make_failing_compressor);
    try {
      write_workbook(path.string(), "Sheet1", table.names, table.columns, 6);
      FAIL() << "expected InternalFault";
    } catch (const InternalFault& fault) {
      EXPECT_STREQ(fault.what(), "compress failed");
    }
    EXPECT_EQ(read_file(path), original);

    try {
      // A name but no columns takes the route for empty sheets, which reports its fault with a
      // message of its own.
      write_workbook(path.string(), "Sheet1", {"a"}, {}, 6);
      FAIL() << "expected InternalFault";
    } catch (const InternalFault& fault) {
      EXPECT_STREQ(fault.what(), "compress empty sheet failed");
    }
    EXPECT_EQ(read_file(path), original);

    // With no earlier file at the path, a fault must not leave a partial one behind.
    EXPECT_THROW(write_workbook(fresh.string(), "Sheet1", table.names, table.columns, 1),
                 InternalFault);
    EXPECT_FALSE(fs::exists(fresh));
  }
  // Once the guard is gone the real compressor is back.
  ASSERT_FALSE(write_workbook(fresh.string(), "Sheet1", table.names, table.columns, 1));
  EXPECT_EQ(read_back(fresh).sheet, reference_sheet(table.names, table.columns));
}

// Carries the level from the factory function back to the test. Being atomic, it can be stored
// from another thread and read here without a data race.
std::atomic<uint32_t> g_level{0};
// Notes the level it is asked for and hands out a compressor that fails, so each write ends in an
// InternalFault once the level is known.
std::unique_ptr<Compressor> record_level(uint32_t level) {
  g_level = level;
  return std::make_unique<testing_support::FailingCompressor>();
}

TEST(WriteWorkbook, LevelIsCappedAtNine) {
  TempDir dir;
  CompressorFactoryGuard guard(record_level);
  // Pairs of requested and effective level. 4000000000 does not fit a signed 32-bit integer, so
  // converting it before the cap would give a negative level.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 1}, {6, 6}, {9, 9}, {10, 9}, {4000000000u, 9}};
  std::vector<int32_t> ints{1, 2, 3};
  std::vector<Column> columns;
  columns.push_back(Column::integer(ints.data(), 3));
  for (const auto& [requested, effective] : cases) {
    // Zero is not among the expected levels, so a factory that was never called fails the
    // comparison instead of passing on the value of the previous round.
    g_level = 0;
    EXPECT_THROW(write_workbook((dir / "x").string(), "S", {"i"}, columns, requested),
                 InternalFault);
    EXPECT_EQ(g_level.load(), effective) << requested;
    // Reset once more because a sheet without columns asks for its compressor on a separate route,
    // which needs the same cap.
    g_level = 0;
    EXPECT_THROW(write_workbook((dir / "x").string(), "S", {}, {}, requested), InternalFault);
    EXPECT_EQ(g_level.load(), effective) << requested << " (empty sheet)";
  }
}

// --- real readers -------------------------------------------------------------

// Standard output and error of a command, with a note when it failed.
std::string output_of(const std::string& command) {
  std::string output;
  const int status = testing_support::run_command(command + " 2>&1", &output);
  // The note makes a failed command differ from the expected output even if it had printed the
  // right text before failing.
  if (status != 0) output += "\n[exit status " + std::to_string(status) + "]";
  return output;
}

const char* READER_SCRIPT = R"PY(
import json, sys, zipfile
import openpyxl
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    names = z.namelist()
wb = openpyxl.load_workbook(path)
ws = wb.worksheets[0]
rows = [list(r) for r in ws.iter_rows(min_row=1, max_row=ws.max_row,
                                       max_col=ws.max_column, values_only=True)]
print(json.dumps({"bad": bad, "names": names, "sheets": wb.sheetnames, "rows": rows}))
)PY";

// What `script` prints for the workbook at `path`, with a note when it
// failed.
std::string python_output(const TempDir& dir, const char* script, const fs::path& path) {
  const std::string script_path = dir.file("check.py");
  write_file(script_path, script);
  // The single quotes keep a path with spaces together as one shell argument.
  return output_of("/usr/bin/python3 '" + script_path + "' '" + path.string() + "'");
}

TEST(WriteWorkbook, RealReadersSeeEveryCellKind) {
  SKIP_WITHOUT_POSIX_SHELL();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;

  // Every nonzero value reads as true, including 2 and -1; only the missing marker gives an empty
  // cell.
  std::vector<int32_t> flags{1, 0, MISSING_INT32, 2, -1};
  // Both extremes here must come back as numbers, so -2147483647 may not be mistaken for a missing
  // value.
  std::vector<int32_t> counts{7, -5, MISSING_INT32, 2147483647, -2147483647};
  // NaN turns into an empty cell, while either infinity turns into the error value #DIV/0!.
  std::vector<double> values{2.5, NaN, Inf, -Inf, 3.0};
  // Two values in a sheet of five rows leave the last three cells empty, and negative zero has to
  // keep its sign.
  std::vector<double> shorter{0.1, -0.0};
  std::vector<Column> columns;
  columns.push_back(Column::logical(flags.data(), 5));
  columns.push_back(Column::integer(counts.data(), 5));
  columns.push_back(Column::real(values.data(), 5));
  // The flags mark the third text as missing, so it reads as null. The others test outer spaces,
  // UTF-8 and characters that XML needs escaped.
  columns.push_back(text_column({"x", " padded ", "", "h\xC3\xA9llo \xE2\x82\xAC", "a<b&\"c\"'"},
                                {false, false, true, false, false}));
  columns.push_back(Column::unsupported(5));
  columns.push_back(Column::real(shorter.data(), 2));
  // An empty text that is not missing comes back as "" and not as null, and "1e5" has to stay text
  // rather than become a number.
  columns.push_back(text_column({"tab\there\nnext", "", "1e5"}));
  const std::vector<std::string> names{"flag", "count", "value", " label ",
                                       "skip", "short", "\xC3\xA9t\xC3\xA9"};

  for (uint32_t level : {1u, 6u, 9u}) {
    const fs::path path = dir / ("kinds" + std::to_string(level) + ".xlsx");
    ASSERT_FALSE(write_workbook(path.string(), "Data & <Stuff>", names, columns, level));
    const std::string output = python_output(dir, READER_SCRIPT, path);
    EXPECT_EQ(output,
              "{\"bad\": null, \"names\": [\"[Content_Types].xml\", \"_rels/.rels\", "
              "\"xl/_rels/workbook.xml.rels\", \"xl/workbook.xml\", \"xl/styles.xml\", "
              "\"xl/worksheets/sheet1.xml\"], \"sheets\": [\"Data & <Stuff>\"], \"rows\": ["
              "[\"flag\", \"count\", \"value\", \" label \", \"skip\", \"short\", \"\\u00e9t\\u00e9\"], "
              "[true, 7, 2.5, \"x\", null, 0.1, \"tab\\there\\nnext\"], "
              "[false, -5, null, \" padded \", null, -0.0, \"\"], "
              "[null, null, \"#DIV/0!\", null, null, null, \"1e5\"], "
              "[true, 2147483647, \"#DIV/0!\", \"h\\u00e9llo \\u20ac\", null, null, null], "
              "[true, -2147483647, 3.0, \"a<b&\\\"c\\\"'\", null, null, null]]}\n")
        << "level " << level;
  }
}

// Every part through a real XML parser: its root element, the namespaces it
// declares and the relationship types it names.  A misspelt namespace or
// malformed markup in any fixed text shows here.
const char* NAMESPACE_SCRIPT = R"PY(
import sys, zipfile
import xml.etree.ElementTree as ET
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        declared = []
        root = None
        for event, item in ET.iterparse(z.open(name), events=("start-ns", "start")):
            if event == "start-ns":
                declared.append("%s=%s" % item)
            elif root is None:
                root = item
        print(name, root.tag, " ".join(declared))
        for rel in root.iter("{http://schemas.openxmlformats.org/package/2006/relationships}Relationship"):
            print("  ", rel.get("Id"), rel.get("Type"), rel.get("Target"))
)PY";

TEST(WriteWorkbook, PartsParseWithTheirNamespaces) {
  SKIP_WITHOUT_POSIX_SHELL();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  MixedTable table(30);
  const fs::path path = dir / "book.xlsx";
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", table.names, table.columns, 6));
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string package = "http://schemas.openxmlformats.org/package/2006/relationships";
  // A default namespace has an empty prefix, so it prints as "=" and the address. The relationship
  // lines start with three spaces: two from the script and one that print puts between its
  // arguments.
  EXPECT_EQ(python_output(dir, NAMESPACE_SCRIPT, path),
            "[Content_Types].xml {http://schemas.openxmlformats.org/package/2006/content-types}"
            "Types =http://schemas.openxmlformats.org/package/2006/content-types\n"
            "_rels/.rels {" + package + "}Relationships =" + package + "\n"
            "   rId1 " + rels + "/officeDocument xl/workbook.xml\n"
            "xl/_rels/workbook.xml.rels {" + package + "}Relationships =" + package + "\n"
            "   rId1 " + rels + "/worksheet worksheets/sheet1.xml\n"
            "   rId2 " + rels + "/styles styles.xml\n"
            "xl/workbook.xml {" + main + "}workbook =" + main + " r=" + rels + "\n"
            "xl/styles.xml {" + main + "}styleSheet =" + main + "\n"
            "xl/worksheets/sheet1.xml {" + main + "}worksheet =" + main + " r=" + rels + "\n");
}

// The offsets of the external attributes of each central record.
std::vector<size_t> external_attribute_offsets(const ReadBack& back) {
  std::vector<size_t> offsets;
  size_t at = back.zip.central_offset;
  // Steps from record to record by the fixed 46 bytes plus the lengths of name, extra field and
  // comment at 28, 30 and 32. The end record has another signature, which stops the loop.
  while (le32(back.file, at) == 0x02014B50u) {
    offsets.push_back(at + 38);
    at += 46 + le16(back.file, at + 28) + le16(back.file, at + 30) + le16(back.file, at + 32);
  }
  return offsets;
}

TEST(WriteWorkbook, EntriesAreMarkedReadableFilesOnlyWhenAsked) {
  TempDir dir;
  MixedTable table(500);
  WriteOptions readable;
  readable.readable_entries = true;
  ASSERT_FALSE(write_workbook((dir / "plain.xlsx").string(), "Sheet1", table.names,
                              table.columns, 1));
  ASSERT_FALSE(write_workbook((dir / "readable.xlsx").string(), "Sheet1", table.names,
                              table.columns, 1, readable));
  const ReadBack plain = read_back(dir / "plain.xlsx");
  // Not const, unlike the plain one: its attribute fields are zeroed below so that the rest of the
  // two files can be compared as a whole.
  ReadBack marked = read_back(dir / "readable.xlsx");
  const std::vector<size_t> offsets = external_attribute_offsets(marked);
  ASSERT_EQ(offsets.size(), 6u);
  ASSERT_EQ(marked.file.size(), plain.file.size());
  for (const size_t at : offsets) {
    EXPECT_EQ(le32(plain.file, at), 0u);
    // The upper half, 0x81A4, is octal 100644.
    EXPECT_EQ(le32(marked.file, at), 0x81A40000u);  // regular file, rw-r--r--
    marked.file.replace(at, 4, std::string(4, '\0'));
  }
  // Nothing else differs.
  EXPECT_EQ(marked.file, plain.file);
}

TEST(WriteWorkbook, UnzipAcceptsLargeMultiChunkWorkbook) {
  SKIP_WITHOUT_POSIX_SHELL();
  if (!fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "no unzip";
  TempDir dir;
  const fs::path path = dir / "big.xlsx";
  MixedTable table(60000);
  WriteOptions options;
  options.threads = 4;
  ASSERT_FALSE(write_workbook(path.string(), "Sheet1", table.names, table.columns, 3, options));
  // The -t option inflates each member and checks its CRC without extracting anything to disk.
  const std::string output = output_of("/usr/bin/unzip -t '" + path.string() + "'");
  EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
}

}  // namespace
}  // namespace tabweave
