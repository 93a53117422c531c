#include "util/platform_helpers.h"

#include <string>

namespace adrfix::util {

bool DirectoryExists(platform::Files& files, std::string_view path) {
  return files.DirectoryExists(path.empty() ? std::string("/") : std::string(path));
}

void ClearLine(platform::TextConsole& console, int row) {
  // The console cursor is not checked by the text console: a row outside the
  // cell array would be written outside it.
  if (row < 1 || row > platform::kMaxScreenRows) return;
  console.GotoXY(1, row);
  console.ClearToEndOfLine();
}

}  // namespace adrfix::util
