#pragma once
// The file picker's test rig: the forms stack over the headless console and
// a virtual clock, a fresh directory tree under /tmp, and a Files wrapper
// that can make the listing of chosen directories fail and stands in a
// fixed current directory (the process's own is never changed).
//
// Every key the program reads records what the screen showed (moments).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forwarding_files.h"
#include "common/temp_dir.h"
#include "forms/file_picker.h"
#include "forms_stack.h"

namespace adrfix::forms::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class PickerTree : public testkit::TempDir {
 public:
  PickerTree() : TempDir("picker") {}

  // Creates the file `relative` (parent directories included).
  std::string File(const std::string& relative) const {
    const std::filesystem::path full = std::filesystem::path(path()) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << "x";
    return full.string();
  }
  void Link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_directory_symlink(target, *this / relative);
  }
};

// Real files with a fixed current directory and listings that fail on
// request.
class PickerFiles final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;

  // Listing `directory` (exactly as the picker asks for it) fails with `code`.
  void FailListing(const std::string& directory, int code) { failing_[directory] = code; }
  std::string current_directory = "/";
  std::vector<std::string> listed;  // every directory listed, in order

  int ListDirectory(const std::string& directory,
                    std::vector<platform::DirEntry>& entries) override {
    listed.push_back(directory);
    const auto failing = failing_.find(directory);
    if (failing != failing_.end()) {
      entries.clear();
      return failing->second;
    }
    return ForwardingFiles::ListDirectory(directory, entries);
  }
  int CurrentDirectory(std::string& directory) override {
    directory = current_directory;
    return platform::dos::kOk;
  }
  std::string ExpandPath(const std::string& path) override {
    return platform::NormalisePath(path, current_directory);
  }

 private:
  std::map<std::string, int> failing_;
};

// What the screen showed when a key was about to be read.
struct PickerMoment : ScreenMoment {
  std::vector<std::string> attrs;  // the rows' attribute bytes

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

struct PickerRig : FormsStack<PickerFiles> {
  PickerRig() {
    files.current_directory = tree.path();
    settings.DataPath = "/unchanged";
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

  // Runs the picker as the driver does (include B1h, exclude 0Eh) on `mask`
  // with the key script `keys`, which must end it.
  std::string Pick(const std::string& mask, std::string_view keys,
                   std::uint16_t exclude = 0x0E) {
    Keys(keys);
    std::string result;
    try {
      result = SelectDataFile(picker_parts, mask, 0xB1, exclude, 0, 0);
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
  std::vector<PickerMoment> moments;

 private:
  bool record_next_ = true;
};

}  // namespace adrfix::forms::testing
