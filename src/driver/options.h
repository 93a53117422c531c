#pragma once
// The program's own long options (`--...`).
//
// They are taken out of the argument list before the classic parameter logic
// (first parameter as data directory, the MXGV tag, LCD, CS, K, NOIDLE) sees
// what is left; that logic gets `params`, which still starts with the
// program's own name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace adrfix::driver {

struct Options {
  bool headless = false;           // --headless: virtual clock, headless console
  std::optional<std::string> keys; // --keys=FILE or --keys=- (standard input)
  std::optional<std::string> screens;  // --screens=FILE: screen snapshots
  bool attrs = false;              // --attrs: attribute rows in the snapshots
  std::optional<platform::DateTime> clock;  // --clock=YYYY-MM-DDTHH:MM:SS
  bool batch = false;              // --batch: the pass without a screen
  bool purge = false;              // --purge: with --batch, purge deleted records
  bool check = false;              // --check: read-only consistency check
  bool quiet = false;              // --quiet: with --batch or --check, only failures
  bool json = false;               // --json: with --batch or --check, a JSON summary
  bool help = false;               // --help
  bool version = false;            // --version
  // --memory=SIZE: the run's memory budget in bytes (K, M, G suffixes);
  // without it, half of the memory available to the process.
  std::optional<std::int64_t> memory;
  // --jobs=N: at most N index trees built side by side, each on a thread of
  // its own; without it, one per core.
  std::optional<int> jobs;
  // --date-order=MDY|DMY|YMD: the order of the digits in a date field, in
  // place of the locale's (0, 1, 2 as util::CountrySettings counts them).
  std::optional<std::uint8_t> date_order;
  // --backup[=DIR]: the old files a rebuild or purge replaces are kept in
  // DIR (an empty text: NAME.OLD beside the data file).
  std::optional<std::string> backup;

  // The remaining parameters, in their order; params[0] is the program name.
  std::vector<std::string> params;
};

// Takes the long options out of `args` (args[0] is the program name). A
// lone "--" ends the options; everything after it is a parameter. Returns
// false with a one-line message in `error` for an unknown long option, a
// missing or malformed value, or options that do not go together.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The texts printed for --help and --version ("adrfix" and the version of
// the build).
std::string HelpText();
std::string VersionText();

}  // namespace adrfix::driver
