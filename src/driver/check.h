#pragma once
// The read-only consistency check: `adrfix --check PATH/NAME.ADR`.
//
// For each index file NAME.A1 .. NAME.A7 of the data file's set:
//   1. the index walker reads the file and checks that it is a sound B-tree
//      (status record, fill of every page, key order, one depth for all
//      leaves, no page reached twice, a sound free chain);
//   2. the entries a rebuild would give are built from the data file: every
//      live record (status 0) under its own record number, its key built
//      from the record as stored (TAG included, nothing reset); a unique
//      index keeps the first record of each key;
//   3. both lists are compared; an entry the index lacks is "missing", one
//      the rebuild would not give is "extra" (a wrong record number counts
//      as one of each).
// The data directory's lock is held shared for the whole check, so that a
// set a rebuild or purge is replacing is never reported as damaged. Every
// file is opened for reading only (read-only files, another user's files
// and read-only mounts can be checked), and nothing of the set is written:
// the data file is read in large chunks straight
// through the file services, never through the engine (whose close would
// rewrite the status record), and the index files through the walker.
//
// Output: a line for the data file, one line per index file, e.g.
//   NAME.A1: ok (1234 entries)
//   NAME.A3: damaged: page 7 holds only 5 items
//   NAME.A4: 3 entries missing, 1 extra; first missing: record 17 "SMITH"; ...
// and a summary line. Problems go to `out`; `err` gets the reason when the
// data file cannot be opened. With `json`, `out` gets one JSON object
// instead: the data file, the exit code and result, the record counts, and
// per index file its verdict ("ok", "damaged", "differs", "not compared"),
// entries, missing and extra entries and the first problem; the time taken.
//
// Exit codes: 0 every index file consistent; 1 the data file cannot be
// opened or the directory cannot be locked; 4 a rebuild or purge holds the
// directory; 6 damage found (an index file missing, unreadable, not a sound
// tree, or not holding exactly the rebuild's entries; or a data file too
// short to hold its status record).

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
             bool json = false);

// The same for any definition and given date settings (the descending date
// keys depend on them).
int RunCheck(platform::Files& files, const repair::DatabaseDefinition& definition,
             const util::Dates& dates, const std::string& data_file_path, std::ostream& out,
             std::ostream& err, bool json = false);

}  // namespace adrfix::driver
