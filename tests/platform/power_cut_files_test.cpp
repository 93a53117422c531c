/*
 * Checks which files and bytes outlive a simulated power cut. Each case runs its steps through a
 * PowerCutFiles wrapper around PosixFiles in a fresh directory, and then the cut is armed and set
 * off by one more write. After Restore the real directory is read back without the wrapper and
 * compared with the expected names and contents.
 */
#include "platform/power_cut_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "common/temp_dir.h"
#include "platform/posix_files.h"

namespace adrfix::platform {
namespace {

namespace fs = std::filesystem;

// Reads only one level, as bytes. The map sorts by name, so the order in which the directory lists
// its entries cannot affect a comparison.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Makes `name` in `dir` with `text` in it; the handle stays open.
FileHandle Make(Files& files, const std::string& dir, const char* name, const std::string& text) {
  FileHandle h = kNoHandle;
  std::size_t done = 0;
  files.Create(dir + "/" + name, h);
  files.WriteAt(h, 0, text.data(), text.size(), done);
  return h;
}

// What the disk shows after a cut: each case does some steps through the
// wrapper, the power goes at the next write, and the directory holds what
// the syncs made durable.
TEST(PowerCutFilesTest, OnlyWhatASyncMadeDurableSurvivesTheCut) {
  struct Case {
    const char* name;
    std::function<void(Files&, const std::string& dir)> steps;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"a file written and synced, its directory not", [](Files& f, const std::string& d) {
         // Commit covers the bytes but not the directory entry, so without SyncDirectory the name
         // itself is lost.
         const FileHandle h = Make(f, d, "new", "new");
         f.Commit(h);
         f.Close(h);
       },
       {{"old", "old"}}},
      {"its directory synced, the file not", [](Files& f, const std::string& d) {
         Make(f, d, "new", "new");
         f.SyncDirectory(d);
       },
       {{"old", "old"}, {"new", ""}}},
      {"its write-back started, its directory synced", [](Files& f, const std::string& d) {
         const FileHandle h = Make(f, d, "new", "new");
         // Starting write-back is no promise that it finished: the name survives through the
         // directory sync, but the file comes back empty.
         f.StartWriteBack(h);
         f.SyncDirectory(d);
       },
       {{"old", "old"}, {"new", ""}}},
      {"both synced, then written again", [](Files& f, const std::string& d) {
         const FileHandle h = Make(f, d, "new", "new");
         f.Commit(h);
         f.SyncDirectory(d);
         std::size_t done = 0;
         // These five bytes come after the last Commit, so the three committed ones, "new",
         // return.
         f.WriteAt(h, 0, "NEWER", 5, done);
       },
       {{"old", "old"}, {"new", "new"}}},
      {"a rename not synced", [](Files& f, const std::string& d) { f.Replace(d + "/old", d + "/moved"); },
       {{"old", "old"}}},
      {"a rename and a link synced", [](Files& f, const std::string& d) {
         f.Link(d + "/old", d + "/second");
         f.Replace(d + "/old", d + "/moved");
         f.SyncDirectory(d);
         // The delete follows the directory sync and is undone: "second" is back beside "moved".
         f.Delete(d + "/second");
       },
       {{"moved", "old"}, {"second", "old"}}},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    // Written directly, before the wrapper exists, so it counts as already durable in every case.
    std::ofstream(dir / "old") << "old";
    PosixFiles posix;
    PowerCutFiles power(posix, {dir.path()});
    c.steps(power, dir.path());
    // Armed only after the steps, so their own writes do not count. The first write from here is
    // the one in Make for "late", whose name no case expects afterwards.
    power.CutAtWrite(1);
    EXPECT_THROW(Make(power, dir.path(), "late", "x"), PowerCutFiles::PowerCut) << c.name;
    EXPECT_EQ(power.Delete(dir / "old"), dos::kAccessDenied) << c.name << ": the disk is off";
    power.Restore();
    EXPECT_EQ(Contents(dir.path()), c.after) << c.name;
  }
}

}  // namespace
}  // namespace adrfix::platform
