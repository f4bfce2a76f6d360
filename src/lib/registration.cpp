// Registration with R, and c_write_xlsx with its guarded call.  The entry
// tests link this file with a stand-in convert_and_write, so the real
// conversions live in xlsx_entry.cpp and workbook_entry.cpp.
#include <optional>
#include <string>
#include <variant>

#include "lib/call_boundary.h"
#include "lib/entries.h"
#include "lib/r_api.h"

namespace tabweave {

const char* run_write_call(SEXP path, SEXP sheet, SEXP data, SEXP level) {
  return run_guarded([&]() -> EntryOutcome {
    const CallOutcome outcome = convert_and_write(path, sheet, data, level);
    if (const auto* argument = std::get_if<ArgumentError>(&outcome)) {
      return std::string(argument->message);
    }
    if (const auto* failure = std::get_if<WriteError>(&outcome)) {
      return write_error_message(*failure);
    }
    return std::nullopt;
  });
}

}  // namespace tabweave

// Holds no C++ object: Rf_error leaves this frame by longjmp.
extern "C" SEXP c_write_xlsx(SEXP path, SEXP sheet, SEXP data, SEXP level) {
  const char* message = tabweave::run_write_call(path, sheet, data, level);
  // The message is data, never a format: a '%' in it prints as itself.
  if (message != nullptr) Rf_error("%s", message);
  return R_NilValue;
}

namespace {

// R stores every routine as DL_FUNC; going through void (*)(void), the
// generic function pointer type, keeps -Wcast-function-type quiet.
const R_CallMethodDef CALL_METHODS[] = {
    {"c_write_xlsx", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&c_write_xlsx)), 4},
    {"c_write_workbook",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&c_write_workbook)), 3},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_tabweave(DllInfo* dll) {
  tabweave::remember_r_thread();
  R_registerRoutines(dll, nullptr, CALL_METHODS, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
