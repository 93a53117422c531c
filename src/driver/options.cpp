/*
 * Turns the argument list into an Options value in one pass from left to right and then checks the
 * options as a whole. A word is a parameter, a short form or a long option; a long option is tried
 * as a flag first and then as an option with a value. The Parsed result says whether it was taken,
 * refused with a message, or belongs to neither kind and is unknown. The first error ends the
 * parse. The combinations are checked only at the end, so the order of the options on the command
 * line does not matter to them.
 */
#include "driver/options.h"

#include <charconv>
#include <cstddef>
#include <string_view>

#include "platform/clocks.h"
#include "platform/memory_budget.h"
#include "util/dates.h"
#include "version.h"
#include "platform/paths.h"

namespace adrfix::driver {

namespace {

// Splits "--name=value" into name and value; `has_value` tells "--name" apart
// from "--name=".
void SplitOption(std::string_view arg, std::string_view& name, std::string_view& value,
                 bool& has_value) {
  // Only the first "=" splits, so "--keys=a=b" has the value "a=b". The name and value are views
  // into `arg`, which must outlive them.
  std::size_t eq = arg.find('=');
  has_value = eq != std::string_view::npos;
  // The argument must begin with "--". In "--jobs=4" the "=" is at 6, so the name is the 4
  // characters from position 2.
  name = arg.substr(2, has_value ? eq - 2 : std::string_view::npos);
  value = has_value ? arg.substr(eq + 1) : std::string_view{};
}

// What one "--name[=value]" option came to.
enum class Parsed { kNotThisKind, kTaken, kRefused };

// The flags take no value.
Parsed ParseFlag(std::string_view name, bool has_value, Options& options, std::string& error) {
  // Each flag is paired with the member it sets, so a new flag needs a member in Options and a row
  // here. Giving a flag twice has the same effect as giving it once.
  struct Flag {
    std::string_view name;
    bool Options::*member;
  };
  static constexpr Flag kFlags[] = {
      {"headless", &Options::headless}, {"attrs", &Options::attrs},
      {"batch", &Options::batch},       {"purge", &Options::purge},
      {"check", &Options::check},       {"help", &Options::help},
      {"version", &Options::version},   {"quiet", &Options::quiet},
      {"json", &Options::json},
  };
  for (const Flag& flag : kFlags) {
    if (name != flag.name) continue;
    // Even an empty value is refused: "--batch=" is an error, not another way to write "--batch".
    if (has_value) {
      error = "option '--" + std::string(name) + "' takes no value";
      return Parsed::kRefused;
    }
    options.*flag.member = true;
    return Parsed::kTaken;
  }
  return Parsed::kNotThisKind;
}

// Decides both whether the next word may be taken as a value and whether a value is required.
// "backup" is not in the list, so in "--backup NAME.ADR" the file name stays a parameter. A name
// added here also needs its own branch in ParseValueOption, because the last branch there treats
// whatever is left as the clock.
bool TakesValue(std::string_view name) {
  return name == "keys" || name == "screens" || name == "clock" || name == "memory" ||
         name == "jobs" || name == "date-order";
}

// A parameter that begins with a single "-": the short forms of --help and
// --version, or one of the classic switches that may be written with a
// leading "-" (-LCD, -cs, -K, -NOIDLE) or a MXGV tag, which stay
// parameters. Anything else is an unknown option, never a directory name.
bool ParseShortOption(const std::string& arg, Options& options, std::string& error) {
  // These two are matched in their exact case, unlike the switches below: "-H" and "-v" are
  // unknown options.
  if (arg == "-h" || arg == "-V") {
    (arg == "-h" ? options.help : options.version) = true;
    return true;
  }
  // Upper case serves the comparison only; the parameter is passed on as it was typed, dash
  // included.
  const std::string word = platform::UpperAscii(arg.substr(1));
  if (word == "LCD" || word == "CS" || word == "K" || word == "NOIDLE" ||
      word.find("MXGV") != std::string::npos) {
    options.params.push_back(arg);
    return true;
  }
  error = "unknown option '" + arg + "'";
  return false;
}

// The options with a value need a non-empty one, in its own form.
Parsed ParseValueOption(std::string_view name, std::string_view value, bool has_value,
                        Options& options, std::string& error) {
  if (name == "backup") {  // its value may be left out, so it takes only "--backup=DIR"
    // "--backup" alone stores an empty text, which differs from an option that was not given: the
    // optional then holds no value at all.
    options.backup = std::string(value);
    if (has_value && value.empty()) {
      error = "option '--backup=' needs a directory (or use --backup alone)";
      return Parsed::kRefused;
    }
    return Parsed::kTaken;
  }
  if (!TakesValue(name)) return Parsed::kNotThisKind;
  // Catches "--jobs=" as well as a "--jobs" that ends the line or is followed by another long
  // option.
  if (!has_value || value.empty()) {
    error = "option '--" + std::string(name) + "' needs a value (--" + std::string(name) +
            "=VALUE or --" + std::string(name) + " VALUE)";
    return Parsed::kRefused;
  }
  if (name == "keys") {
    options.keys = std::string(value);
  } else if (name == "screens") {
    options.screens = std::string(value);
  } else if (name == "jobs") {
    int jobs = 0;
    // from_chars stops at the first character that is no digit, so `end` must be compared too:
    // "4x" reads 4 but stops short and is refused. A number too large for an int is reported in
    // `ec`.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
    if (ec != std::errc() || end != value.data() + value.size() || jobs < 1) {
      error = "invalid number '" + std::string(value) + "' for --jobs (1 or more)";
      return Parsed::kRefused;
    }
    options.jobs = jobs;
  } else if (name == "date-order") {
    std::uint8_t order = 0;
    // As with the other parsed values, the result goes into a local first, and the option is set
    // only once the whole text was accepted.
    if (!util::ParseDateOrder(value, order)) {
      error = "invalid date order '" + std::string(value) + "' for --date-order (MDY, DMY or YMD)";
      return Parsed::kRefused;
    }
    options.date_order = order;
  } else if (name == "memory") {
    std::int64_t bytes = 0;
    if (!platform::ParseSize(value, bytes)) {
      error = "invalid size '" + std::string(value) + "' for --memory (for example 64M or 2G)";
      return Parsed::kRefused;
    }
    options.memory = bytes;
  } else {
    // TakesValue let only its own names through, so the one left here is "clock".
    platform::DateTime start;
    if (!platform::ParseDateTime(value, start)) {
      error = "invalid time '" + std::string(value) + "' for --clock (YYYY-MM-DDTHH:MM:SS)";
      return Parsed::kRefused;
    }
    options.clock = start;
  }
  return Parsed::kTaken;
}

// The options that only go with others, and the modes' one data file.
bool CheckCombination(const Options& options, std::string& error) {
  // Help and version end the checks, so "--help --purge" passes. A malformed or unknown option has
  // already failed before this point.
  if (options.help || options.version) return true;
  if (options.batch && options.check) {
    error = "--batch and --check cannot be used together";
    return false;
  }
  if (options.purge && !options.batch) {
    error = "--purge is only used with --batch";
    return false;
  }
  // The message names just what was given, so --json alone is not blamed on --quiet.
  if ((options.quiet || options.json) && !options.batch && !options.check) {
    error = std::string(options.json && options.quiet ? "--quiet and --json are"
                        : options.json                ? "--json is"
                                                      : "--quiet is") +
            " only used with --batch or --check";
    return false;
  }
  // The optionals are tested for being present, not for their content.
  if (!options.headless && (options.keys || options.screens || options.attrs || options.clock)) {
    error = "--keys, --screens, --attrs and --clock need --headless";
    return false;
  }
  if (options.backup && options.check) {
    error = "--backup is only used by a rebuild or purge, not with --check";
    return false;
  }
  // The check before has already made sure of --headless, so only the snapshot file can be lacking
  // here.
  if (options.attrs && !options.screens) {
    error = "--attrs needs --screens=FILE";
    return false;
  }
  // params[0] is the program name, so a size of 2 means exactly one data file.
  if ((options.batch || options.check) && options.params.size() != 2) {
    error = std::string(options.batch ? "--batch" : "--check") + " needs one data file: PATH/NAME.ADR";
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  // Starts from the defaults, so nothing from an earlier call stays in `options`. After a failure
  // it may be partly filled and should not be used.
  options = Options{};
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The program name is a parameter even if it begins with "-". An empty word and a lone "-" are
    // too short to be options and are parameters as well.
    if (i == 0 || options_ended || arg.size() < 2 || arg[0] != '-') {
      options.params.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] != '-') {
      if (!ParseShortOption(arg, options, error)) return false;
      continue;
    }
    // Both views point into strings of `args`, which does not change during the loop.
    std::string_view name, value;
    bool has_value = false;
    SplitOption(arg, name, value, has_value);
    Parsed parsed = ParseFlag(name, has_value, options, error);
    if (parsed == Parsed::kNotThisKind) {
      // "--name VALUE" as well as "--name=VALUE"; a following option is no value.
      const bool next_is_value = !has_value && TakesValue(name) && i + 1 < args.size() &&
                                 args[i + 1].compare(0, 2, "--") != 0;
      if (next_is_value) {
        // Moving `i` on uses up the word, so the "2" of "--jobs 2" does not come back as a
        // parameter. The look-ahead refuses only words that begin with "--", which lets "--keys -"
        // through.
        value = args[++i];
        has_value = true;
      }
      parsed = ParseValueOption(name, value, has_value, options, error);
    }
    if (parsed == Parsed::kRefused) return false;
    // Neither parser knew the name; the message shows the whole word, with any "=value".
    if (parsed == Parsed::kNotThisKind) {
      error = "unknown option '" + arg + "'";
      return false;
    }
  }
  return CheckCombination(options, error);
}

std::string VersionText() { return std::string("adrfix ") + ADRFIX_VERSION; }

// Nothing ties this text to the parser: an option added to the flag table or to TakesValue needs
// its line here by hand.
std::string HelpText() {
  return "Usage: adrfix [OPTION]... [DATADIR] [MXGVxxxxxxxx] [LCD] [CS] [K] [NOIDLE]\n"
         "       adrfix --batch [--purge] [--backup[=DIR]] [--quiet] [--json] PATH/NAME.ADR\n"
         "       adrfix --check [--quiet] [--json] PATH/NAME.ADR\n"
         "\n"
         "Fix Module for Address: rebuilds the seven index files NAME.A1 .. NAME.A7 of an\n"
         "Address data file NAME.ADR, and on request first purges its deleted records.\n"
         "\n"
         "Options:\n"
         "  --batch          run the rebuild without a screen; progress on stderr\n"
         "  --purge          with --batch: purge the deleted records first\n"
         "  --check          only check the index files against the data file\n"
         "  --jobs=N         build at most N index files side by side (default: one\n"
         "                   per core); the files written are the same\n"
         "  --memory=SIZE    memory the run may take (K, M, G); default: half of what\n"
         "                   is available\n"
         "  --date-order=MDY|DMY|YMD  the order of a date field's digits, in place of\n"
         "                   the locale's (also ADRFIX_DATE_ORDER); one order per set\n"
         "  --backup[=DIR]   keep the old files in DIR (default NAME.OLD beside the\n"
         "                   data file; a numbered one when that exists)\n"
         "  --quiet          with --batch or --check: only failures and damage found\n"
         "  --json           with --batch or --check: the summary as one JSON object\n"
         "  --headless       no terminal: virtual clock, scripted keys (for tests)\n"
         "  --keys=FILE      key script for --headless ('-' reads standard input)\n"
         "  --screens=FILE   append a snapshot of the screen at every key wait\n"
         "  --attrs          add the attribute bytes to each snapshot row\n"
         "  --clock=YYYY-MM-DDTHH:MM:SS  start time of the virtual clock\n"
         "  -h, --help       show this text and end\n"
         "  -V, --version    show the version and end\n"
         "An option's value may also be the next word: --jobs 2, --keys -.\n"
         "\n"
         "Parameters:\n"
         "  DATADIR          the directory the file picker starts in\n"
         "  MXGVxxxxxxxx     the global variable space handed over by the menu program\n"
         "  LCD              monochrome attributes (also -LCD or /LCD)\n"
         "  CS               snow-free screen writes (no effect on a terminal)\n"
         "  K                plain keyboard: no enhanced-keyboard functions\n"
         "  NOIDLE           no idle calls while waiting for a key\n";
}

}  // namespace adrfix::driver
