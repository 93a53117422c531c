#pragma once
// The commit journal: the renames that give a run's new files their final
// names, written down before the first of them, so that a run that starts
// after a crash in the middle finishes them (or, after a failed rename,
// undoes them) before anything else, and `--check` sees the set as it will
// be, not as the crash left it.
//
// The journal is the file MXFIX.JNL in the data directory. It is created
// new (never through a link, never onto an existing file), written, synced,
// and the directory synced, before any old file is touched. Its format is
// text, one line per item, every name with its length in bytes before it
// (names may hold blanks):
//
//   adrfix commit journal 1
//   entry <n> <from> <n> <to> <n> <backup>     one per file of the set
//   end <count> <checksum>
//   rollback                                   only when the run undoes it
//
// `from` is the new file (a temporary name), `to` its final name, `backup`
// a second name (a hard link) that the old file gets before `from` takes
// its place, so that a run whose rename fails can put the old file back; an
// empty backup (length 0) when the file system has no links. A path
// without "/" lies in the journal's directory; others are absolute (a data
// file reached through a symbolic link is replaced where it lives). `count`
// is the number of entries; `checksum` is the FNV-1a 32-bit hash of every
// byte before the "end" line, in 8 lower-case hex digits. A journal without
// a whole end line, or whose count or checksum disagree, was being written
// when the run stopped: no old file had been touched, so it is discarded.
// A "rollback" line after the end line says that the run was putting the
// old files back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace adrfix::repair {

inline constexpr const char* kJournalName = "MXFIX.JNL";

struct JournalEntry {
  std::string from;    // full paths
  std::string to;
  std::string backup;  // empty: no second name for the old file
};

struct Journal {
  std::vector<JournalEntry> entries;
  bool rolling_back = false;
};

// The journal's text; paths inside `dir` (which ends in "/" or is empty)
// are written as bare names.
std::string FormatJournal(const Journal& journal, const std::string& dir);
// False when the text is no whole journal.
bool ParseJournal(std::string_view text, const std::string& dir, Journal& journal);

// Whether `dir` holds a journal (looked up in the listing, so that nothing
// is opened when there is none).
bool JournalPresent(platform::Files& files, const std::string& dir);
// Reads the journal of `dir`: 0 with `whole` telling whether it parsed, or
// the DOS code of a failed open or read.
int ReadJournal(platform::Files& files, const std::string& dir, Journal& journal, bool& whole);
// Creates, writes and syncs the journal and syncs the directory: 0 or the
// DOS code of the first step that failed (the journal may then exist).
int WriteJournal(platform::Files& files, const std::string& dir, const Journal& journal);
// Appends the rollback line and syncs it.
int MarkRollback(platform::Files& files, const std::string& dir);

// Carries out what a whole journal records: forward, every new file that
// still has its temporary name takes its final name; when rolling back,
// every old file that still has its second name gets its name back and the
// new files are deleted. Then the second names go, the directories are
// synced, and the journal is deleted. Each step can be done again, so a run
// that stops in the middle of this is finished by the next. 0, or the DOS
// code of the first step that failed (the journal then stays); `renamed`
// counts the files that took a name.
int FinishJournal(platform::Files& files, const std::string& dir, const Journal& journal,
                  int& renamed);

}  // namespace adrfix::repair
