// Keeping the old files of a set in a directory the run makes new.

#include "repair/set_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/fault_files.h"
#include "platform/posix_files.h"

namespace adrfix::repair {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing contents alone does not
// prove that a file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory with a three-file set, and a file layer that can be told to fail. Tests arm
// the faults on files first and then call Keep.
struct BackupRig {
  testkit::TempDir dir{"backup"};
  platform::PosixFiles posix;
  // Built on posix, which must therefore be declared before it: members are initialised in the
  // order of their declaration.
  platform::FaultFiles files{posix};
  std::vector<KeptFile> set;

  BackupRig() {
    // The three modes differ, so a backup that gave every copy the same mode would fail. The order
    // counts too: the data file comes first, and the failure cases below rely on that.
    Add("ADDRESS.ADR", std::string(384 * 3, 'd'), 0640);
    Add("ADDRESS.A1", "index one", 0600);
    Add("ADDRESS.A2", "index two", 0644);
  }
  // The mode is set by chmod after the write, because the umask could take bits away from a mode
  // given at creation.
  void Add(const std::string& name, const std::string& content, mode_t mode) {
    dir.Write(name, content);
    ::chmod((dir / name).c_str(), mode);
    set.push_back({dir / name, name});
  }
  BackupOutcome Keep() { return KeepOldFiles(files, dir / "ADDRESS.OLD", set); }
  // Every file of the set has its copy or link in `kept`, same bytes, same mode.
  void ExpectKept(const std::string& kept) const {
    for (const KeptFile& f : set) {
      // The name is appended directly, so kept must end in a slash, as the directory in
      // BackupOutcome does.
      const std::string copy = kept + f.name;
      EXPECT_EQ(Read(copy), Read(f.path)) << copy;
      struct stat a {}, b {};
      // Catches a missing copy, which Read would show only as empty text. A failed ASSERT leaves
      // this helper but not the test that called it.
      ASSERT_EQ(::stat(copy.c_str(), &b), 0) << copy;
      ASSERT_EQ(::stat(f.path.c_str(), &a), 0);
      // The mask keeps the permission, set-id and sticky bits and drops the file type. It tells
      // most for copies, since a hard link shares its mode with the original.
      EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << copy;
    }
    struct stat d {};
    ASSERT_EQ(::stat(kept.c_str(), &d), 0);
    EXPECT_EQ(d.st_mode & 0777, 0700u) << "the backup directory is its owner's alone";
  }
};

TEST(SetBackupTest, OldFilesAreLinkedOrCopiedWithTheirModes) {
  for (const bool links : {true, false}) {
    BackupRig rig;
    // This code means that links are not to be had, and the backup falls back to copying. Access
    // denied, used further down, makes the whole backup fail instead.
    if (!links) rig.files.FailLink(platform::dos::kInvalidFunction);
    const BackupOutcome kept = rig.Keep();
    ASSERT_EQ(kept.code, 0) << kept.what;
    EXPECT_EQ(kept.directory, rig.dir / "ADDRESS.OLD/");
    rig.ExpectKept(kept.directory);
    struct stat st {};
    ASSERT_EQ(::stat((kept.directory + "ADDRESS.ADR").c_str(), &st), 0);
    // A hard link raises the count of the shared file to 2, the old name and the backup's; a copy
    // is a file of its own with a count of 1.
    EXPECT_EQ(st.st_nlink, links ? 2u : 1u) << (links ? "a hard link" : "a copy");
  }
}

// What may already carry the backup's name: the run takes the next number
// and leaves it exactly as it was, never writing into it or through it.
TEST(SetBackupTest, ATakenNameGivesTheNextNumberAndIsLeftAlone) {
  struct Case {
    const char* what;
    // Puts something under the backup's name before the run; outside is a directory that must stay
    // as it is.
    std::function<void(BackupRig&, const std::string& outside)> plant;
  };
  const Case cases[] = {
      {"an empty directory", [](BackupRig& r, const std::string&) { r.dir.MakeDir("ADDRESS.OLD"); }},
      {"a link to a directory elsewhere",
       [](BackupRig& r, const std::string& outside) {
         fs::create_directory_symlink(outside, r.dir / "ADDRESS.OLD");
       }},
      {"a dangling link",
       [](BackupRig& r, const std::string& outside) {
         // A check that follows links would find nothing here and take the name for free; creating
         // a file through it would then make "none" outside.
         fs::create_symlink(outside + "/none", r.dir / "ADDRESS.OLD");
       }},
      {"a file", [](BackupRig& r, const std::string&) { r.dir.Write("ADDRESS.OLD", "mine"); }},
      {"the name in lower case", [](BackupRig& r, const std::string&) { r.dir.MakeDir("address.old"); }},
      {"a directory with a link planted in it",
       [](BackupRig& r, const std::string& outside) {
         r.dir.MakeDir("ADDRESS.OLD");
         // Writing the data file's backup into this directory would go through the link and
         // overwrite the victim.
         fs::create_symlink(outside + "/victim", r.dir / "ADDRESS.OLD/ADDRESS.ADR");
       }},
  };
  for (const Case& c : cases) {
    BackupRig rig;
    testkit::TempDir outside("outside");
    outside.Write("victim", "untouched");
    c.plant(rig, outside.path());
    const BackupOutcome kept = rig.Keep();
    ASSERT_EQ(kept.code, 0) << c.what << ": " << kept.what;
    EXPECT_EQ(kept.directory, rig.dir / "ADDRESS.OLD.1/") << c.what;
    rig.ExpectKept(kept.directory);
    EXPECT_EQ(Read(outside / "victim"), "untouched") << c.what;
    // The victim is the only entry put there, so a count of 2 would mean that a backup file went
    // through a link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator{}), 1)
        << c.what << ": something was written outside";
  }
}

TEST(SetBackupTest, EveryNumberTakenIsRefused) {
  BackupRig rig;
  rig.dir.MakeDir("ADDRESS.OLD");
  // With the plain name taken above, this uses up every name the backup may try, the last being
  // ADDRESS.OLD.99.
  for (int n = 1; n <= kBackupNumbers; ++n) rig.dir.MakeDir("ADDRESS.OLD." + std::to_string(n));
  const BackupOutcome kept = rig.Keep();
  EXPECT_EQ(kept.code, platform::dos::kFileExists);
  EXPECT_NE(kept.what.find("ADDRESS.OLD.99 exist"), std::string::npos) << kept.what;
  // No directory is reported on failure, so a caller cannot mistake an older backup for this
  // run's.
  EXPECT_TRUE(kept.directory.empty());
}

// A backup that cannot be made whole leaves nothing behind, so the caller
// can say that nothing was changed.
TEST(SetBackupTest, AFailedBackupIsRemovedAgain) {
  struct Case {
    const char* what;
    std::function<void(platform::FaultFiles&)> arm;
    std::string failed;  // the file the failure names
  };
  const Case cases[] = {
      {"the directory cannot be made",
       [](platform::FaultFiles& f) { f.FailCreate("ADDRESS.OLD", platform::dos::kAccessDenied); },
       "ADDRESS.OLD"},
      {"a link is refused",
       [](platform::FaultFiles& f) { f.FailLink(platform::dos::kAccessDenied); }, "ADDRESS.ADR"},
      {"a copy fills the disk",
       [](platform::FaultFiles& f) {
         // Linking has to be unavailable first, or no data would be written. The copy of the data
         // file takes the first write, so the second one, which fails, belongs to ADDRESS.A1.
         f.FailLink(platform::dos::kInvalidFunction);
         f.FailWrite(2);
       },
       "ADDRESS.OLD/ADDRESS.A1"},
      {"the directory cannot be synced",
       [](platform::FaultFiles& f) { f.FailSync(1, platform::dos::kWriteFault); }, "ADDRESS.OLD/"},
  };
  for (const Case& c : cases) {
    BackupRig rig;
    c.arm(rig.files);
    const BackupOutcome kept = rig.Keep();
    EXPECT_NE(kept.code, 0) << c.what;
    EXPECT_EQ(kept.failed, rig.dir / c.failed) << c.what;
    EXPECT_FALSE(fs::exists(rig.dir / "ADDRESS.OLD")) << c.what;
    // The old file must survive the clean-up, also where the backup had already linked to it.
    EXPECT_EQ(Read(rig.dir / "ADDRESS.A1"), "index one") << c.what;
  }
}

}  // namespace
}  // namespace adrfix::repair
