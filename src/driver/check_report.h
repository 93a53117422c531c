#pragma once
// The read-only consistency check: `adrfix --check PATH/NAME.ADR`.
//
// What the check reads and how it decides is repair/set_check.h; this is
// its report.
//
// Output: a line for the data file, a line for each of its own faults (the
// first five, the rest counted), the purge preview, one line per index
// file, e.g.
//   NAME.ADR: damaged: the free chain loops back to record 12
//   a purge keeps 260 address and 109 memo records, drops 65 deleted and ...
//   NAME.A1: ok (1234 entries)
//   NAME.A3: damaged: page 7 holds only 5 items
//   NAME.A4: 3 entries missing, 1 extra; first missing: record 17 "SMITH"; ...
//   NAME.A5: built for the date order DMY, not MDY (1234 entries): ...
// and a summary line. Problems go to `out`; `err` gets the reason when the
// data file cannot be opened; with `quiet` only the damage found and the
// failures are written. With `json`, `out` gets one JSON object instead,
// whatever the check came to: the data file, the exit code, the result, the
// message (the summary line, or the failure line without "adrfix: "), the
// record counts, the run's date order, the data file's problems and the
// purge preview, and per index file its verdict ("ok", "damaged",
// "differs", "other date order", "not compared"), entries, missing and
// extra entries and the first problem; the time taken. Paths are named as `data_file_path` was given.
//
// Exit codes: 0 every index file consistent; 1 a path that is no data file
// or whose directory is not there, a data file that cannot be opened, a
// directory that cannot be locked; 2 not enough memory; 4 a rebuild or purge holds the
// directory; 6 damage found (an index file missing, unreadable, not a sound
// tree, or not holding exactly the rebuild's entries; or a data file with
// faults of its own, or too short to hold its status record).

#include <ostream>
#include <string>

#include "driver/exit_codes.h"
#include "platform/files.h"
#include "repair/address_definition.h"

namespace adrfix::util {
class Dates;
struct CountrySettings;
}

namespace adrfix::driver {

// Checks the index files of `data_file_path` for the Address definition,
// with the country date settings a rebuild run takes (those of the locale).
// Returns the exit code.
int RunCheck(platform::Files& files, const util::CountrySettings& country,
             const std::string& data_file_path, std::ostream& out, std::ostream& err,
             bool json = false, bool quiet = false);

// The same for any definition and given date settings (the descending date
// keys depend on them).
int RunCheck(platform::Files& files, const repair::DatabaseDefinition& definition,
             const util::Dates& dates, const std::string& data_file_path, std::ostream& out,
             std::ostream& err, bool json = false, bool quiet = false);

}  // namespace adrfix::driver
