#pragma once
// Helpers over the platform's console and file services.

#include <string_view>

#include "platform/files.h"
#include "platform/text_console.h"

namespace adrfix::util {

// True when `path` names a directory that can be searched, empty or not.
// An empty path tests the root directory "/". A regular file, a missing
// path or a directory that cannot be read give false.
bool DirectoryExists(platform::Files& files, std::string_view path);

// Puts the console cursor in column 1 of `row` and clears the row to its
// end in the console's current attribute. A row outside the console's
// cell array (below 1 or above 50) is left alone.
void ClearLine(platform::TextConsole& console, int row);

}  // namespace adrfix::util
