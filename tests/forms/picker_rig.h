#pragma once
// The file picker's test rig: the forms layer over the headless console and
// a virtual clock, a fresh directory tree under /tmp, and a Files wrapper
// that can make the listing of chosen directories fail and stands in a
// fixed current directory (the process's own is never changed).
//
// Watch() records, for every key the program reads, where the cursor stood
// (the picker puts it on the highlighted entry) and what the screen showed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "forms/file_picker.h"
#include "forms/forms.h"
#include "platform/clocks.h"
#include "platform/exit_chain.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/posix_files.h"
#include "platform/speakers.h"
#include "platform/text_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"

namespace adrfix::forms::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class PickerTree {
 public:
  PickerTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "adrfix-picker-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~PickerTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PickerTree(const PickerTree&) = delete;
  PickerTree& operator=(const PickerTree&) = delete;

  const std::string& path() const { return path_; }
  // Creates the file `relative` (parent directories included).
  std::string File(const std::string& relative) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << "x";
    return full.string();
  }
  std::string Dir(const std::string& relative) const {
    const std::string full = path_ + "/" + relative;
    std::filesystem::create_directories(full);
    return full;
  }
  void Link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_directory_symlink(target, path_ + "/" + relative);
  }

 private:
  std::string path_;
};

// PosixFiles with a fixed current directory and listings that fail on
// request.
class PickerFiles final : public platform::Files {
 public:
  // Listing `directory` (exactly as the picker asks for it) fails with `code`.
  void FailListing(const std::string& directory, int code) { failing_[directory] = code; }
  std::string current_directory = "/";
  std::vector<std::string> listed;  // every directory listed, in order

  int Create(const std::string& p, platform::FileHandle& h) override { return base_.Create(p, h); }
  int Open(const std::string& p, platform::FileHandle& h) override { return base_.Open(p, h); }
  int Close(platform::FileHandle h) override { return base_.Close(h); }
  int ReadAt(platform::FileHandle h, std::int64_t o, void* b, std::size_t c,
             std::size_t& d) override {
    return base_.ReadAt(h, o, b, c, d);
  }
  int WriteAt(platform::FileHandle h, std::int64_t o, const void* b, std::size_t c,
              std::size_t& d) override {
    return base_.WriteAt(h, o, b, c, d);
  }
  int Length(platform::FileHandle h, std::int64_t& l) override { return base_.Length(h, l); }
  int Commit(platform::FileHandle h) override { return base_.Commit(h); }
  int Delete(const std::string& p) override { return base_.Delete(p); }
  int Rename(const std::string& f, const std::string& t) override { return base_.Rename(f, t); }
  int ListDirectory(const std::string& directory,
                    std::vector<platform::DirEntry>& entries) override {
    listed.push_back(directory);
    const auto failing = failing_.find(directory);
    if (failing != failing_.end()) {
      entries.clear();
      return failing->second;
    }
    return base_.ListDirectory(directory, entries);
  }
  bool DirectoryExists(const std::string& d) override { return base_.DirectoryExists(d); }
  int CurrentDirectory(std::string& directory) override {
    directory = current_directory;
    return platform::dos::kOk;
  }
  std::string ExpandPath(const std::string& path) override {
    return platform::NormalisePath(path, current_directory);
  }

 private:
  platform::PosixFiles base_;
  std::map<std::string, int> failing_;
};

// What the screen showed when a key was about to be read.
struct PickerMoment {
  std::vector<std::string> rows;  // the 25 rows as CP437 bytes
  std::vector<std::string> attrs;  // their attribute bytes

  std::string Bytes(int column, int row, int count) const {
    return rows[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(column - 1),
                                                          static_cast<std::size_t>(count));
  }
  // The 14 cells of grid column 1-4, row 1-13, trailing blanks removed.
  std::string Cell(int column, int row) const {
    std::string text = Bytes(kGridLeft + (column - 1) * 15, kGridTop + row - 1, 14);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  std::uint8_t Attr(int column, int row) const {
    return static_cast<std::uint8_t>(
        attrs[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]);
  }
  // The grid cell in the highlight's colour 70h (column 0, row 0: none).
  void HighlightAt(int& column, int& row) const {
    column = row = 0;
    for (int r = 1; r <= 13; ++r)
      for (int c = 1; c <= 4; ++c)
        if (Attr(kGridLeft + (c - 1) * 15, kGridTop + r - 1) == 0x70) {
          column = c;
          row = r;
          return;
        }
  }
  // The text of the highlighted cell ("?" when none is highlighted).
  std::string Highlighted() const {
    int column, row;
    HighlightAt(column, row);
    return row == 0 ? std::string("?") : Cell(column, row);
  }
  // The status row of the window (the directory), blanks trimmed.
  std::string StatusLine() const { return Trim(Bytes(kWindowLeft, kWindowTop + 13, 60)); }
  // The bottom border from its second cell: the typed text, then edges.
  std::string Border() const { return Bytes(kWindowLeft + 1, kWindowTop + 15, 58); }
  bool Shows(std::string_view text) const {
    for (const std::string& row : rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }

  // The window's content starts at screen column 9, row 5.
  static constexpr int kWindowLeft = 9;
  static constexpr int kWindowTop = 5;
  static constexpr int kGridLeft = kWindowLeft + 1;
  static constexpr int kGridTop = kWindowTop;

  static std::string Trim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    const std::size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
  }
};

struct PickerRig {
  PickerRig() {
    cursor.Start(exit_chain);
    keyboard.Start({}, exit_chain);
    windows.Start({}, exit_chain);
    windows.RedrawScreen();
    dates.InitDates(util::CountrySettings{});
    files.current_directory = tree.path();
    forms.DataPath = "/unchanged";
    // The picker shows its highlight until a key is waiting and takes it
    // away before reading the key: the screen is recorded at the first poll
    // that finds a key after each read.
    keyboard.KeyPressedProc = [this] {
      const bool waiting = keyboard.BuiltinKeyPressed();
      if (waiting && record_next_) {
        record_next_ = false;
        Record();
      }
      return waiting;
    };
    keyboard.ReadKeyProc = [this] {
      const platform::KeyCode key = keyboard.BuiltinReadKey();
      record_next_ = true;
      return key;
    };
  }
  ~PickerRig() { exit_chain.Run(); }
  PickerRig(const PickerRig&) = delete;
  PickerRig& operator=(const PickerRig&) = delete;

  void Keys(std::string_view text) {
    platform::KeyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, error)) << error;
    console.SetScript(std::move(script));
  }
  // Runs the picker as the driver does (include B1h, exclude 0Eh) on `mask`
  // with the key script `keys`, which must end it.
  std::string Pick(const std::string& mask, std::string_view keys,
                   std::uint16_t exclude = 0x0E) {
    Keys(keys);
    std::string result;
    try {
      result = SelectDataFile(forms, mask, 0xB1, exclude, 0, 0);
    } catch (const platform::ProgramEnd& end) {
      ADD_FAILURE() << "the key script ran out (exit code " << end.code << ")";
    }
    return result;
  }
  const PickerMoment& Moment(std::size_t i) const { return moments.at(i); }
  void Record() {
    PickerMoment moment;
    for (int r = 1; r <= platform::HeadlessConsole::kVisibleRows; ++r) {
      moment.rows.push_back(console.RowBytes(r));
      std::string attrs;
      for (int c = 1; c <= 80; ++c) attrs.push_back(static_cast<char>(console.CellAt(c, r).attr));
      moment.attrs.push_back(std::move(attrs));
    }
    moments.push_back(std::move(moment));
  }
  const PickerMoment& Last() const { return moments.back(); }

  PickerTree tree;
  platform::VirtualClock clock;
  platform::HeadlessConsole console{clock};
  platform::RecordingSpeaker speaker;
  PickerFiles files;
  platform::Memory memory;
  platform::ExitChain exit_chain;
  platform::Platform platform{console, clock, speaker, files, memory, exit_chain};
  platform::TextConsole text_console{console};
  screen::Keyboard keyboard{console};
  screen::Cursor cursor{console};
  screen::Video video{console, &text_console};
  screen::WindowManager windows{video, cursor, keyboard, memory};
  util::Dates dates{clock};
  Forms forms{platform, video, windows, keyboard, cursor, dates};
  std::vector<PickerMoment> moments;

 private:
  bool record_next_ = true;
};

}  // namespace adrfix::forms::testing
