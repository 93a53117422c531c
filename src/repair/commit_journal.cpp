// The commit of a set and the one interpreter of its journal.

#include "repair/commit_journal.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/paths.h"
#include "repair/failure_reason.h"

namespace adrfix::repair {

namespace {

constexpr std::string_view kHead = "adrfix commit journal 2\n";
constexpr std::string_view kRollback = "rollback\n";
// A journal is a few hundred bytes; anything far longer is none.
constexpr std::int64_t kMaxJournal = 4096;

std::uint32_t Fnv1a(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string Hex(std::uint32_t value) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", value);
  return hex;
}

// The data file's name as the program derives it from what was picked.
std::string DerivedDataName(std::string_view picked) {
  std::string base;
  bool lower_case = false;
  SplitPickedName(picked, base, lower_case);
  return DeriveFileNames(base, lower_case)[0];
}

// A bare name that the program could have derived for a data file: no
// directory, no control character, not hidden, and its own derivation.
bool IsDataFileName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos) return false;
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return false;
  return DerivedDataName(name) == name && name.size() > 4;
}

// The second name of old file `role`: "MXOLD.A-" and the character of its
// temporary name.
std::string SecondName(int role) { return "MXOLD.A-" + TempName(1, role).substr(8); }

// Reads the unsigned decimal number at `pos` (at most `digits` digits).
bool TakeNumber(std::string_view text, std::size_t& pos, std::size_t digits, std::size_t& n) {
  const std::size_t start = pos;
  n = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < digits)
    n = n * 10 + static_cast<std::size_t>(text[pos++] - '0');
  return pos > start;
}

bool Take(std::string_view text, std::size_t& pos, std::string_view word) {
  if (text.substr(pos, word.size()) != word) return false;
  pos += word.size();
  return true;
}

}  // namespace

std::string FormatJournal(const Journal& journal) {
  std::string text(kHead);
  text += "set " + std::to_string(journal.data_file.size()) + " " + journal.data_file + "\n";
  int count = 0;
  for (int role = 0; role < kSetFiles; ++role) {
    const auto r = static_cast<std::size_t>(role);
    if (!journal.part[r]) continue;
    text += "file " + std::to_string(role) + (journal.had_old[r] ? " old\n" : " none\n");
    ++count;
  }
  text += "end " + std::to_string(count) + " " + Hex(Fnv1a(text)) + "\n";
  if (journal.rolling_back) text += kRollback;
  return text;
}

std::optional<Journal> ParseJournal(std::string_view text, std::string& refusal) {
  refusal.clear();
  // Cut short while it was written: no whole end line. What a power cut
  // leaves of a journal not yet synced is a start of it, or nothing.
  const std::size_t end_at = text.rfind("\nend ");
  if (end_at == std::string_view::npos || text.find('\n', end_at + 1) == std::string_view::npos) {
    const std::size_t n = std::min(text.size(), kHead.size());
    const bool zeros = std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; });
    if (text.substr(0, n) == kHead.substr(0, n) || zeros) return std::nullopt;
    refusal = "it is no commit journal of this program";
    return Journal{};
  }
  Journal journal;
  auto refuse = [&refusal](const char* why) {
    refusal = why;
    return Journal{};
  };
  if (text.substr(0, kHead.size()) != kHead)
    return refuse("it is no commit journal of this version of the program");
  std::size_t pos = kHead.size();
  std::size_t n = 0;
  if (!Take(text, pos, "set ") || !TakeNumber(text, pos, 4, n) || !Take(text, pos, " ") ||
      text.size() - pos < n + 1 || text[pos + n] != '\n')
    return refuse("its set line is damaged");
  journal.data_file = std::string(text.substr(pos, n));
  pos += n + 1;
  if (!IsDataFileName(journal.data_file)) return refuse("it names no data file of its directory");
  int count = 0;
  while (Take(text, pos, "file ")) {
    std::size_t role = 0;
    if (!TakeNumber(text, pos, 1, role) || role >= static_cast<std::size_t>(kSetFiles) ||
        journal.part[role])
      return refuse("it names a file that is no file of the set, or one twice");
    const bool old = Take(text, pos, " old\n");
    if (!old && !Take(text, pos, " none\n")) return refuse("a file line is damaged");
    journal.part[role] = true;
    journal.had_old[role] = old;
    ++count;
  }
  // The data file is never made anew: it always had an old file.
  if (count == 0 || (journal.part[0] && !journal.had_old[0]))
    return refuse("its files are no replacement of a set");
  const std::string end = "end " + std::to_string(count) + " " + Hex(Fnv1a(text.substr(0, pos))) + "\n";
  if (text.substr(pos, end.size()) != end) return refuse("its end line or checksum is wrong");
  pos += end.size();
  journal.rolling_back = Take(text, pos, kRollback);
  if (pos != text.size()) return refuse("it holds more than a journal");
  return journal;
}

SetCommit::SetCommit(platform::Files& files, std::string dir, std::string_view data_name)
    : files_(files),
      dir_(std::move(dir)),
      data_name_(DerivedDataName(data_name)),
      journal_path_(dir_ + kJournalName) {
  for (int role = 0; role < kSetFiles; ++role) {
    temp_[Index(role)] = dir_ + TempName(1, role);
    second_[Index(role)] = dir_ + SecondName(role);
  }
}

std::string SetCommit::DataFileDirectory() const {
  return std::string(platform::DirectoryPart(final_[0]));
}

std::vector<std::string> SetCommit::Directories() const {
  std::vector<std::string> dirs = {dir_.empty() ? std::string(".") : dir_};
  const std::string data_dir = DataFileDirectory();
  if (!data_dir.empty() && data_dir != dir_) dirs.push_back(data_dir);
  return dirs;
}

int SetCommit::Look(const std::string& path, platform::EntryStatus& status) {
  platform::FileHandle handle = platform::kNoHandle;
  const int rc = files_.OpenEntry(path, handle, status);
  if (handle != platform::kNoHandle) files_.Close(handle);
  return rc;
}

bool SetCommit::Present(const std::string& path) {
  platform::EntryStatus status;
  const int rc = Look(path, status);
  return rc != platform::dos::kFileNotFound && rc != platform::dos::kPathNotFound;
}

std::optional<CommitFailure> SetCommit::Resolve() {
  std::string base;
  bool lower_case = false;
  SplitPickedName(data_name_, base, lower_case);
  const FileNameSet names = DeriveFileNames(base, lower_case);
  listed_ = files_.ListNames(dir_.empty() ? "." : dir_, listing_) == 0;
  auto listed = [this](const std::string& name) {
    return std::find(listing_.begin(), listing_.end(), name) != listing_.end();
  };
  auto variants = [this](const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& e : listing_)
      if (platform::EqualIgnoringCase(e, name)) found.push_back(e);
    return found;
  };
  // A second data file whose name differs only in letter case has index
  // files whose names differ only so: no variant may be taken for this
  // set's then.
  const bool fallback = variants(names[0]).size() <= 1;
  for (int role = 0; role < kSetFiles; ++role) {
    const std::string& name = names[Index(role)];
    std::string resolved = name;
    bool exists = listed_ ? listed(name) : Present(dir_ + name);
    if (!exists && listed_ && (fallback || role == 0)) {
      if (const std::vector<std::string> found = variants(name); found.size() == 1) {
        resolved = found.front();
        exists = true;
      }
    }
    final_[Index(role)] = dir_ + resolved;
    had_old_[Index(role)] = exists;
  }
  // A data file reached through a symbolic link is replaced where it lives,
  // its new file and second name beside it.
  final_[0] = files_.ResolveLinks(final_[0]);
  set_owner_.reset();
  if (platform::EntryStatus status; Look(final_[0], status) == 0 && status.kind == platform::FileKind::kRegular)
    set_owner_ = status.owner;
  const std::string data_dir = DataFileDirectory();
  temp_[0] = data_dir + TempName(1, 0);
  second_[0] = data_dir + SecondName(0);

  // The second names and the journal are made new by every run and never
  // left by one that ends in order: anything there that is no plain file
  // blocks every run until someone removes it.
  std::vector<std::string> own = {journal_path_};
  own.insert(own.end(), second_.begin(), second_.end());
  for (const std::string& path : own) {
    if (listed_ && platform::DirectoryPart(path) == dir_ && !listed(std::string(platform::NamePart(path))))
      continue;
    platform::EntryStatus status;
    if (Look(path, status) != 0) continue;
    if (status.kind != platform::FileKind::kRegular && status.kind != platform::FileKind::kSymbolicLink)
      return Refusal(path, std::string("is ") + platform::FileKindText(status.kind) +
                               " where the program keeps a file of its own; nothing was changed: "
                               "remove it");
  }
  return std::nullopt;
}

CommitFailure SetCommit::Failure(int code, const std::string& file, const std::string& what) const {
  return {code, {file, what, FailureReason(files_, code)}};
}

CommitFailure SetCommit::Refusal(const std::string& file, const std::string& what) const {
  return {platform::dos::kAccessDenied, {file, what, ""}};
}

std::optional<Journal> SetCommit::ReadJournal(bool& present, std::optional<CommitFailure>& failure) {
  present = false;
  failure.reset();
  if (listed_ && std::find(listing_.begin(), listing_.end(), kJournalName) == listing_.end())
    return std::nullopt;
  platform::FileHandle handle = platform::kNoHandle;
  platform::EntryStatus status;
  const int rc = files_.OpenEntry(journal_path_, handle, status);
  if (rc == platform::dos::kFileNotFound || rc == platform::dos::kPathNotFound) return std::nullopt;
  present = true;
  const std::string inspect = "; nothing was changed: inspect it and remove it";
  if (rc == 0 && status.kind != platform::FileKind::kRegular) {
    failure = Refusal(journal_path_, std::string("is ") + platform::FileKindText(status.kind) +
                                         ", not a commit journal" + inspect);
  } else if (rc == 0 && status.links != 1) {
    failure = Refusal(journal_path_,
                      "has more than one name (a hard link), so it may be another file" + inspect);
  } else if (rc == 0 && !status.own) {
    failure = Refusal(journal_path_, "belongs to another user, so no run of this user wrote it" + inspect);
  } else if (rc != 0) {
    failure = Failure(rc, journal_path_, "cannot read the commit journal; nothing was changed");
  }
  std::string text;
  if (!failure) {
    std::int64_t length = 0;
    int read = files_.Length(handle, length);
    if (read == 0 && length > kMaxJournal) {
      failure = Refusal(journal_path_, "is far too long for a commit journal" + inspect);
    } else if (read == 0) {
      text.resize(static_cast<std::size_t>(length));
      std::size_t done = 0;
      read = files_.ReadAt(handle, 0, text.data(), text.size(), done);
      text.resize(done);
    }
    if (read != 0) failure = Failure(read, journal_path_, "cannot read the commit journal; nothing was changed");
  }
  if (handle != platform::kNoHandle) files_.Close(handle);
  if (failure) return std::nullopt;
  std::string refusal;
  std::optional<Journal> journal = ParseJournal(text, refusal);
  if (!refusal.empty()) {
    failure = Refusal(journal_path_, "is refused: " + refusal + inspect);
    return std::nullopt;
  }
  return journal;
}

std::optional<CommitFailure> SetCommit::Acceptable(int role, const std::string& path,
                                                   std::uint64_t links) {
  platform::EntryStatus status;
  const int rc = Look(path, status);
  if (rc == platform::dos::kFileNotFound || rc == platform::dos::kPathNotFound) return std::nullopt;
  const std::string inspect =
      "; nothing was changed: inspect it and remove it, or remove " + journal_path_;
  if (status.kind != platform::FileKind::kRegular && status.kind != platform::FileKind::kUnknown)
    return Refusal(path, std::string("is ") + platform::FileKindText(status.kind) +
                             ", not a file that the program made" + inspect);
  if (status.links > links)
    return Refusal(path, "has more names than a file the program made" + inspect);
  // A run as root gives each new file the owner of the file it replaces.
  platform::EntryStatus replaced;
  const bool owner_ok = status.own || status.owner == set_owner_ ||
                        (Look(FinalPath(role), replaced) == 0 &&
                         replaced.kind == platform::FileKind::kRegular && replaced.owner == status.owner);
  if (!owner_ok) return Refusal(path, "belongs to another user than the set's" + inspect);
  return std::nullopt;
}

std::optional<CommitFailure> SetCommit::CheckSources(const Journal& journal) {
  for (int role = 0; role < kSetFiles; ++role) {
    if (!journal.part[Index(role)]) continue;
    // An old file's second name is a second link while its own name is
    // still there.
    const std::optional<CommitFailure> refused =
        journal.rolling_back ? (journal.had_old[Index(role)] ? Acceptable(role, SecondPath(role), 2)
                                                            : std::nullopt)
                             : Acceptable(role, TempPath(role), 1);
    if (refused) return refused;
  }
  return std::nullopt;
}

int SetCommit::Carry(const Journal& journal) {
  int first = 0;
  // A name that is already gone is a step done before: each step can be
  // done again, so a run that stops in the middle is finished by the next.
  auto note = [&first](int rc) {
    if (rc != 0 && rc != platform::dos::kFileNotFound && first == 0) first = rc;
  };
  for (int role = 0; role < kSetFiles; ++role) {
    if (!journal.part[Index(role)]) continue;
    if (!journal.rolling_back) {
      note(files_.Replace(TempPath(role), FinalPath(role)));
    } else if (journal.had_old[Index(role)]) {
      note(files_.Replace(SecondPath(role), FinalPath(role)));
      note(files_.Delete(TempPath(role)));
    } else if (Present(TempPath(role))) {
      note(files_.Delete(TempPath(role)));
    } else if (Present(FinalPath(role))) {
      // Renamed onto a name that had no file: the new file goes again, so
      // that no new file stays beside the old ones.
      note(files_.Delete(FinalPath(role)));
    }
  }
  if (first != 0) return first;
  for (int role = 0; role < kSetFiles; ++role)
    if (journal.part[Index(role)] && Present(SecondPath(role))) note(files_.Delete(SecondPath(role)));
  for (const std::string& d : Directories()) note(files_.SyncDirectory(d));
  if (first != 0) return first;
  note(files_.Delete(journal_path_));
  note(files_.SyncDirectory(Directories().front()));
  return first;
}

SetCommit::Earlier SetCommit::FinishEarlierRun(std::string& set, CommitFailure& failure) {
  set = data_name_;
  bool present = false;
  std::optional<CommitFailure> refused;
  std::optional<Journal> journal = ReadJournal(present, refused);
  if (refused) {
    failure = *refused;
    return Earlier::kRefused;
  }
  if (!present) return Earlier::kNone;
  if (!journal) {
    // Written by a run that stopped before it touched any old file.
    int rc = files_.Delete(journal_path_);
    if (rc == 0) rc = files_.SyncDirectory(Directories().front());
    if (rc == 0) return Earlier::kDiscarded;
    failure = Failure(rc, journal_path_, "cannot delete an earlier run's unfinished commit journal");
    return Earlier::kFailed;
  }
  // Another set's journal is carried out with that set's names.
  set = journal->data_file;
  SetCommit other(files_, dir_, journal->data_file);
  SetCommit& owner = journal->data_file == data_name_ ? *this : other;
  if (&owner == &other) {
    if (const std::optional<CommitFailure> blocked = other.Resolve()) {
      failure = *blocked;
      return Earlier::kRefused;
    }
  }
  if (const std::optional<CommitFailure> bad = owner.CheckSources(*journal)) {
    failure = *bad;
    return Earlier::kRefused;
  }
  if (const int rc = owner.Carry(*journal); rc != 0) {
    failure = Failure(rc, journal_path_,
                      "an earlier run left its replacement unfinished, and it cannot be finished; "
                      "nothing else was done");
    return Earlier::kFailed;
  }
  // What the directory holds has changed: the names are resolved again.
  if (const std::optional<CommitFailure> blocked = Resolve()) {
    failure = *blocked;
    return Earlier::kRefused;
  }
  return journal->rolling_back ? Earlier::kPutBack : Earlier::kFinished;
}

std::optional<CommitFailure> SetCommit::Report(Pending& pending) {
  pending = Pending{};
  bool present = false;
  std::optional<CommitFailure> refused;
  const std::optional<Journal> journal = ReadJournal(present, refused);
  if (refused) return refused;
  if (!journal || journal->data_file != data_name_) return std::nullopt;
  if (std::optional<CommitFailure> bad = CheckSources(*journal)) return bad;
  pending.pending = true;
  pending.rolling_back = journal->rolling_back;
  for (int role = 0; role < kSetFiles; ++role) {
    std::string& source = pending.source[Index(role)];
    source = FinalPath(role);
    if (!journal->part[Index(role)]) continue;
    if (!journal->rolling_back) {
      if (Present(TempPath(role))) source = TempPath(role);
    } else if (journal->had_old[Index(role)]) {
      if (Present(SecondPath(role))) source = SecondPath(role);
    } else {
      source.clear();  // the new file goes, and no old one comes back
    }
  }
  return std::nullopt;
}

int SetCommit::WriteJournal(const Journal& journal) {
  const std::string text = FormatJournal(journal);
  platform::FileHandle handle = platform::kNoHandle;
  int rc = files_.Create(journal_path_, handle);
  if (rc != 0) return rc;
  std::size_t done = 0;
  rc = files_.WriteAt(handle, 0, text.data(), text.size(), done);
  if (rc == 0 && done != text.size()) rc = platform::dos::kWriteFault;
  if (rc == 0) rc = files_.Commit(handle);
  files_.Close(handle);
  // Every directory of the set: the temporary names made in the data
  // file's own directory (reached through a link) must be there for sure
  // before any rename, or a cut after the renames leaves nothing to carry.
  for (const std::string& directory : Directories())
    if (rc == 0) rc = files_.SyncDirectory(directory);
  return rc;
}

int SetCommit::MarkRollback() {
  platform::FileHandle handle = platform::kNoHandle;
  int rc = files_.Open(journal_path_, handle);
  if (rc != 0) return rc;
  std::int64_t length = 0;
  rc = files_.Length(handle, length);
  std::size_t done = 0;
  if (rc == 0) rc = files_.WriteAt(handle, length, kRollback.data(), kRollback.size(), done);
  if (rc == 0 && done != kRollback.size()) rc = platform::dos::kWriteFault;
  if (rc == 0) rc = files_.Commit(handle);
  files_.Close(handle);
  return rc;
}

std::optional<CommitFailure> SetCommit::Commit(const std::vector<int>& roles) {
  // Before the journal the old set is whole: a failure leaves it so, the
  // new files deleted.
  auto discard = [&](CommitFailure failure) {
    for (const int role : roles) files_.Delete(TempPath(role));
    files_.SyncDirectory(Directories().front());
    return failure;
  };
  if (BeforeJournal) {
    if (std::optional<CommitFailure> failure = BeforeJournal(*this)) return discard(*failure);
  }
  Journal journal;
  journal.data_file = data_name_;
  for (const int role : roles) {
    journal.part[Index(role)] = true;
    journal.had_old[Index(role)] = role == 0 || had_old_[Index(role)];
  }
  if (const int rc = WriteJournal(journal); rc != 0) {
    CommitFailure failure =
        Failure(rc, journal_path_, "cannot write the commit journal; the old files are unchanged");
    files_.Delete(journal_path_);
    return discard(failure);
  }
  if (std::optional<CommitFailure> failure = Replace(journal)) return failure;
  return EndCommit(journal);
}

std::string SetCommit::Undo(Journal& journal) {
  journal.rolling_back = true;
  int undo = MarkRollback();
  if (undo == 0) undo = Carry(journal);
  return undo == 0 ? std::string("; the old files were put back")
                   : "; putting the old files back failed too: " + FailureReason(files_, undo) +
                         "; the next run finishes it";
}

std::optional<CommitFailure> SetCommit::Replace(Journal& journal) {
  bool links = true;
  for (int role = 0; role < kSetFiles && links; ++role) {
    if (!journal.part[Index(role)] || !journal.had_old[Index(role)]) continue;
    const int rc = files_.Link(FinalPath(role), SecondPath(role));
    if (rc == platform::dos::kInvalidFunction) {
      links = false;
    } else if (rc != 0) {
      // Nothing renamed yet: putting back gives the old set as it was.
      CommitFailure failure =
          Failure(rc, FinalPath(role),
                  rc == platform::dos::kFileNotFound
                      ? std::string("is gone since the run began")
                      : "cannot give it the second name " + SecondName(role));
      Undo(journal);
      failure.problem.what += "; the old files are unchanged";
      return failure;
    }
  }
  if (!links) {
    for (int role = 0; role < kSetFiles; ++role)
      if (journal.part[Index(role)]) files_.Delete(SecondPath(role));
  }
  for (int role = 0; role < kSetFiles; ++role) {
    if (!journal.part[Index(role)]) continue;
    const int rc = files_.Replace(TempPath(role), FinalPath(role));
    if (rc == 0) continue;
    const std::string what =
        "cannot rename " + std::string(platform::NamePart(TempPath(role))) + " onto it";
    if (!links) {
      return Failure(rc, FinalPath(role),
                     what + "; the replacement is pending in " + journal_path_ +
                         " and the next run finishes it");
    }
    CommitFailure failure = Failure(rc, FinalPath(role), what);
    failure.problem.what += Undo(journal);
    return failure;
  }
  return std::nullopt;
}

std::optional<CommitFailure> SetCommit::EndCommit(const Journal& journal) {
  // The renames made durable, the second names and the journal gone; the
  // first trouble is the one reported.
  std::optional<CommitFailure> trouble;
  for (const std::string& d : Directories()) {
    const int rc = files_.SyncDirectory(d);
    if (rc != 0 && !trouble) {
      trouble = Failure(rc, d,
                        "cannot be synced; the new files took their names but may not survive a "
                        "power failure");
    }
  }
  for (int role = 0; role < kSetFiles; ++role) {
    if (!journal.part[Index(role)] || !journal.had_old[Index(role)]) continue;
    const int rc = files_.Delete(SecondPath(role));
    if (rc != 0 && rc != platform::dos::kFileNotFound && !trouble)
      trouble = Failure(rc, SecondPath(role), "cannot be deleted; the new files are in place");
  }
  if (const int rc = files_.Delete(journal_path_); rc != 0) {
    if (!trouble)
      trouble = Failure(rc, journal_path_, "cannot delete the commit journal; the new files are in place");
  } else if (const int synced = files_.SyncDirectory(Directories().front()); synced != 0 && !trouble) {
    trouble = Failure(synced, Directories().front(),
                      "cannot be synced after the commit journal was deleted; the new files are "
                      "in place");
  }
  return trouble;
}

}  // namespace adrfix::repair
