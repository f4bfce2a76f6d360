// Turns a system message into one line: line breaks inside become spaces,
// blanks at the end go, and an empty result becomes "Unknown error".
#ifndef TABWEAVE_PLATFORM_TRIM_LINE_H
#define TABWEAVE_PLATFORM_TRIM_LINE_H

#include <string>

namespace tabweave {
namespace platform {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string one_line_or_unknown(std::string text) {
  size_t end = text.size();
  while (end > 0 && is_blank(text[end - 1])) --end;
  text.resize(end);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text.empty() ? std::string("Unknown error") : text;
}

}  // namespace platform
}  // namespace tabweave

#endif
