// The data-file picker.

#include "forms/file_picker.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "forms/forms.h"
#include "platform/case_tables.h"
#include "platform/files.h"
#include "platform/key_codes.h"
#include "platform/paths.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/platform_helpers.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

namespace key = platform::key;

// The window: 60 columns by 15 rows from row 5, centred across the screen.
constexpr int kWindowWidth = 60;
constexpr int kWindowHeight = 15;
constexpr int kWindowRow = 5;
// The grid: 4 columns of 14 cells, one blank between them, 13 rows.
constexpr int kColumns = 4;
constexpr int kRows = 13;
constexpr int kCellWidth = 14;
constexpr int kStatusRow = 14;   // "Searching", then the directory
constexpr int kFooterRow = 15;
constexpr std::uint8_t kHighlightAttr = 0x70;
constexpr std::uint8_t kSearchingAttr = 0xF0;
constexpr std::size_t kMaxTyped = 14;

constexpr std::string_view kFooter = "To Change Drives - <Ctrl>+<Drive Letter>, F1 - Help";
constexpr std::string_view kSearching = "Searching";
constexpr std::string_view kParentText = "[PARENT DIR]";

// List order: files, the gap, directories, the parent.
enum class Kind : std::uint8_t { File, Gap, Directory, Parent };

struct Entry {
  Kind kind;
  std::string name;   // bare name as listed; empty for the gap and the parent
  std::string upper;  // the name in upper case: sort key and type-ahead match
};

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = static_cast<char>(platform::kUpCaseTable[static_cast<std::uint8_t>(c)]);
  return result;
}

// Texts written to the screen keep a literal FFh byte by doubling it, so a
// name can never be taken for a text code.
void AppendLiteral(std::string& out, std::string_view text) {
  for (char c : text) {
    if (static_cast<std::uint8_t>(c) == screen::kCodeLead) out.push_back(c);
    out.push_back(c);
  }
}

// A repeat code: `count` copies of `c`.
void AppendRepeat(std::string& out, int count, std::uint8_t c) {
  if (count <= 0) return;
  out.push_back(static_cast<char>(screen::kCodeLead));
  out.push_back(static_cast<char>(screen::kCodeRepeat));
  out.push_back(static_cast<char>(count));
  out.push_back(static_cast<char>(c));
}

class FilePicker {
 public:
  FilePicker(Forms& forms, std::uint16_t include, std::uint16_t exclude, std::uint8_t help_colour,
             std::size_t capacity, screen::Window* window)
      : forms_(forms),
        windows_(forms.windows),
        keyboard_(forms.keyboard),
        files_(forms.platform.files),
        include_(include),
        exclude_(exclude),
        help_colour_(help_colour),
        capacity_(capacity),
        window_(window) {
    entries_.reserve(capacity_);
  }

  // Runs the dialog on `directory` (ending in "/") with the masks of
  // `file_part`. True when something was chosen; `chosen` is then the
  // entry's name.
  bool Run(std::string directory, std::string_view file_part, std::string& chosen);
  const std::string& directory() const { return directory_; }

 private:
  // Lists `directory` and rebuilds the entries. When the directory cannot
  // be read and `keep_on_failure` is set, reports the error and leaves the
  // current listing as it was (false); otherwise an unreadable directory
  // lists as empty.
  bool Scan(const std::string& directory, bool keep_on_failure);
  void AddFiles();
  void AddDirectories();
  void Arrange();
  void ResetView();

  void DrawGrid();
  void DrawTypeAhead();
  std::string CellText(std::size_t number) const;

  int Count() const { return static_cast<int>(entries_.size()); }
  const Entry& At(int number) const { return entries_[static_cast<std::size_t>(number - 1)]; }
  bool Full() const { return entries_.size() + kPickerListSlack >= capacity_; }

  void Move(int d);
  void MoveTimes(int d, int times) {
    for (int i = 0; i < times; ++i) Move(d);
  }
  void Home();
  void End();
  // A typed character (or Backspace) added to the text kept from the last
  // key; the highlight jumps to the first entry at or after the text.
  void TypeAhead(std::string typed, platform::KeyCode key);
  void Help();
  // Enter on a directory or the parent: lists it.
  void Enter(const Entry& entry);

  Forms& forms_;
  screen::WindowManager& windows_;
  screen::Keyboard& keyboard_;
  platform::Files& files_;
  const std::uint16_t include_;
  const std::uint16_t exclude_;
  const std::uint8_t help_colour_;
  const std::size_t capacity_;
  screen::Window* window_;

  std::vector<std::string> masks_;
  std::vector<platform::DirEntry> listing_;  // reused for every scan
  std::vector<Entry> entries_;               // reserved for the capacity once
  std::string directory_;

  int current_ = 1;   // entry number, from 1
  int column_ = 1;    // 1..4
  int row_ = 1;       // 1..13
  int first_ = 0;     // entries before the view's first cell; a multiple of 4
  bool redraw_ = true;
  std::string typed_;
};

bool FilePicker::Run(std::string directory, std::string_view file_part, std::string& chosen) {
  // The mask list: blanks removed, split at commas.
  const std::string list = util::StripSpaces(file_part);
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) masks_.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }

  Scan(directory, false);
  for (;;) {
    if (redraw_) DrawGrid();
    DrawTypeAhead();
    windows_.HighlightUntilKey((column_ - 1) * (kCellWidth + 1) + 2, row_, kCellWidth,
                               kHighlightAttr, 0, window_);
    const platform::KeyCode key = keyboard_.UpCaseChar(keyboard_.ReadKeyHook());
    const bool extended = keyboard_.ExtendedKey;
    const bool ctrl = keyboard_.CtrlDown;
    std::string typed = std::move(typed_);
    typed_.clear();

    if (!extended) {
      if (ctrl && key >= key::CtrlLetter('A') && key <= key::CtrlLetter('Z')) {
        // Drives do not exist here; the listing stays.
        forms_.ShowDosError(platform::dos::kInvalidDrive);
        continue;
      }
      if (key == key::kEsc) return false;
      if (key == key::kEnter) {
        if (Count() == 0) continue;
        const Entry& entry = At(current_);
        if (entry.kind == Kind::File) {
          chosen = entry.name;
          return true;
        }
        Enter(entry);
        continue;
      }
      TypeAhead(std::move(typed), key);
      continue;
    }

    switch (key) {
      case key::kF1: Help(); break;
      case key::kF2:
        if (Count() == 0) break;
        switch (At(current_).kind) {
          case Kind::File: chosen = At(current_).name; break;
          case Kind::Directory: chosen = At(current_).name + "/"; break;
          case Kind::Parent: chosen = std::string(kParentText); break;
          case Kind::Gap: break;
        }
        return true;
      case key::kLeft: Move(-1); break;
      case key::kRight: Move(+1); break;
      case key::kUp: Move(-kColumns); break;
      case key::kDown: Move(+kColumns); break;
      case key::kPgUp: MoveTimes(-kColumns, row_ > 1 ? row_ - 1 : kRows); break;
      case key::kPgDn: MoveTimes(+kColumns, row_ < kRows ? kRows - row_ : kRows); break;
      case key::kHome: Home(); break;
      case key::kEnd: End(); break;
      default: break;  // other extended keys do nothing
    }
  }
}

bool FilePicker::Scan(const std::string& directory, bool keep_on_failure) {
  windows_.WriteAt(util::CenterText(kSearching, kWindowWidth), kSearchingAttr, 1, kStatusRow,
                   window_);
  const int code = files_.ListDirectory(directory, listing_);
  if (code != platform::dos::kOk) {
    if (keep_on_failure) {
      forms_.ShowDosError(static_cast<unsigned>(code));
      redraw_ = true;  // the status row shows the old directory again
      return false;
    }
    listing_.clear();
  }
  directory_ = directory;
  entries_.clear();
  AddFiles();
  const bool exhausted = !Full();
  const bool with_directories = (exclude_ & platform::kAttrDirectory) == 0;
  if (with_directories && exhausted) AddDirectories();
  if (with_directories && directory_ != "/") entries_.push_back({Kind::Parent, {}, std::string(kParentText)});
  Arrange();
  ResetView();
  return true;
}

void FilePicker::AddFiles() {
  // A file search with the include attributes, the directory bit left out:
  // directories are not found, and hidden or system entries only when the
  // attributes ask for them.
  const std::uint16_t search = include_ & ~std::uint16_t{platform::kAttrDirectory};
  constexpr std::uint16_t kSpecial = platform::kAttrHidden | platform::kAttrSystem;
  for (const std::string& mask : masks_) {
    for (const platform::DirEntry& e : listing_) {
      const std::uint16_t attrs = e.attributes;
      if (attrs & platform::kAttrDirectory) continue;
      if ((attrs & kSpecial & ~search) != 0) continue;
      if (!platform::MatchMask(mask, e.name)) continue;
      if ((attrs & exclude_) != 0) continue;
      if ((attrs & include_) == 0 && attrs != 0) continue;
      if (Full()) return;
      entries_.push_back({Kind::File, e.name, UpperCase(e.name)});
    }
  }
}

void FilePicker::AddDirectories() {
  // A search for directories finds neither hidden nor system ones.
  constexpr std::uint16_t kSpecial = platform::kAttrHidden | platform::kAttrSystem;
  for (const platform::DirEntry& e : listing_) {
    if ((e.attributes & platform::kAttrDirectory) == 0 || (e.attributes & kSpecial) != 0) continue;
    if (Full()) return;
    entries_.push_back({Kind::Directory, e.name, UpperCase(e.name)});
  }
}

void FilePicker::Arrange() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.upper != b.upper) return a.upper < b.upper;
    return a.name < b.name;
  });
  // Between files and directories: the files end their row, then one empty
  // row follows.
  const auto files = static_cast<int>(std::count_if(
      entries_.begin(), entries_.end(), [](const Entry& e) { return e.kind == Kind::File; }));
  if (files > 0 && files < Count()) {
    int gap = kColumns - files % kColumns;
    if (gap < kColumns) gap += kColumns;
    entries_.insert(entries_.begin() + files, static_cast<std::size_t>(gap),
                    Entry{Kind::Gap, {}, {}});
  }
}

void FilePicker::ResetView() {
  current_ = 1;
  column_ = 1;
  row_ = 1;
  first_ = 0;
  typed_.clear();
  redraw_ = true;
}

std::string FilePicker::CellText(std::size_t number) const {
  std::string text;
  if (number > entries_.size()) {
    AppendRepeat(text, kCellWidth, ' ');
    return text;
  }
  const Entry& e = entries_[number - 1];
  std::string shown;
  switch (e.kind) {
    case Kind::File: shown = e.name.substr(0, kCellWidth); break;
    case Kind::Directory: shown = e.name.substr(0, kCellWidth - 1) + "/"; break;
    case Kind::Parent: shown = std::string(kParentText); break;
    case Kind::Gap: break;
  }
  AppendLiteral(text, shown);
  AppendRepeat(text, kCellWidth - static_cast<int>(shown.size()), ' ');
  return text;
}

void FilePicker::DrawGrid() {
  std::string line;
  AppendLiteral(line, util::CenterText(directory_.substr(0, kWindowWidth), kWindowWidth));
  windows_.WriteAt(line, kHighlightAttr, 1, kStatusRow, window_);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const auto number = static_cast<std::size_t>(first_ + (row - 1) * kColumns + column);
      windows_.WriteAt(CellText(number), 0, (column - 1) * (kCellWidth + 1) + 2, row, window_);
    }
  }
  redraw_ = false;
}

void FilePicker::DrawTypeAhead() {
  // On the bottom border, which keeps its colours.
  std::string text;
  AppendLiteral(text, typed_);
  AppendRepeat(text, window_->width - 2 - static_cast<int>(typed_.size()),
               window_->frame.BottomEdge());
  windows_.WriteAt(text, 0, window_->x + 1, window_->y + window_->height, nullptr);
}

void FilePicker::Move(int d) {
  const int last = Count();
  if (last == 0) return;
  do {
    if (current_ + d > last) d = last - current_;
    if (current_ + d < 1) d = 1 - current_;
    if (d == 0) return;
    current_ += d;
    column_ += d;
    if (column_ > kColumns) {
      column_ %= kColumns;
      if (column_ == 0) column_ = kColumns;
      if (++row_ > kRows) {
        row_ = kRows;
        first_ += kColumns;
        redraw_ = true;
      }
    } else if (column_ <= 0) {
      column_ = column_ % kColumns + kColumns;
      if (--row_ < 1) {
        row_ = 1;
        first_ -= kColumns;
        redraw_ = true;
      }
    }
  } while (At(current_).kind == Kind::Gap);
}

void FilePicker::Home() {
  if (Count() == 0) return;
  if (first_ != 0) redraw_ = true;
  current_ = 1;
  column_ = 1;
  row_ = 1;
  first_ = 0;
}

void FilePicker::End() {
  const int count = Count();
  if (count == 0) return;
  current_ = count;
  column_ = count % kColumns == 0 ? kColumns : count % kColumns;
  row_ = count / kColumns + (count % kColumns != 0 ? 1 : 0);
  first_ = 0;
  if (row_ > kRows) {
    first_ = (row_ - kRows) * kColumns;
    row_ = kRows;
  }
  redraw_ = true;
}

void FilePicker::TypeAhead(std::string typed, platform::KeyCode key) {
  if (key == key::kBackspace) {
    if (!typed.empty()) typed.pop_back();
  } else if (typed.size() < kMaxTyped) {
    typed.push_back(static_cast<char>(key));
  }
  if (typed.empty() || Count() == 0) {
    typed_ = std::move(typed);
    return;
  }
  // Forward to the first entry that begins with the text or sorts after it,
  // then back over entries before it that begin with the text too.
  const auto begins = [&typed](const std::string& name) { return name.starts_with(typed); };
  while (current_ < Count() && typed > At(current_).upper && !begins(At(current_).upper))
    Move(+1);
  while (current_ > 1 && typed < At(current_).upper && begins(At(current_ - 1).upper))
    Move(-1);
  typed_ = std::move(typed);
}

void FilePicker::Help() {
  screen::Window* help = forms_.OpenSelectFilesHelp();
  if (help && help_colour_ != 0) {
    help->frame_attr = help_colour_;
    windows_.SetWindowAttr(help_colour_, help);
  }
  forms_.ShowContextHelp(help);
  if (help) windows_.CloseWindow(help);
}

void FilePicker::Enter(const Entry& entry) {
  std::string target;
  switch (entry.kind) {
    case Kind::Directory: target = files_.ExpandPath(directory_ + entry.name); break;
    case Kind::Parent: target = files_.ExpandPath(directory_ + ".."); break;
    default: return;
  }
  Scan(platform::WithTrailingSlash(std::move(target)), true);
}

}  // namespace

std::string SelectDataFile(Forms& forms, std::string_view mask, std::uint16_t include_attrs,
                           std::uint16_t exclude_attrs, std::uint8_t colour,
                           std::uint8_t help_colour) {
  platform::Memory& memory = forms.platform.memory;
  if (memory.MaxAvail() <= kPickerMinHeap) return {};

  const std::string_view dir_part = platform::DirectoryPart(mask);
  const std::string_view file_part = platform::NamePart(mask);

  screen::WindowManager& windows = forms.windows;
  const std::uint8_t attr = colour != 0 ? colour : forms.DialogAttr;
  const std::uint8_t frame_attr = colour != 0 ? colour : forms.DialogFrameAttr;
  if (!windows.OpenWindow({.x = (forms.video.ScreenCols - 62) / 2, .y = kWindowRow,
                           .width = kWindowWidth, .height = kWindowHeight, .attr = attr,
                           .frame_attr = frame_attr, .title = file_part})) {
    return {};
  }
  screen::Window* window = windows.ActiveWindow;

  // The entry list's share of the heap; too little for even the gap and the
  // parent means no picker.
  const std::size_t avail = memory.MaxAvail();
  const std::size_t list_bytes = avail > kPickerListThreshold ? kPickerListBytes
                                 : avail > kPickerHeapReserve ? avail - kPickerHeapReserve
                                                              : 0;
  const std::size_t capacity = list_bytes / kPickerEntryBytes;
  if (capacity <= kPickerListSlack) {
    windows.CloseWindow(window);
    return {};
  }

  // The window and the list's memory go back however the dialog ends.
  struct Release {
    screen::WindowManager& windows;
    screen::Window*& window;
    platform::Memory& memory;
    std::size_t bytes;
    ~Release() {
      if (window) windows.CloseWindow(window);
      memory.Release(bytes);
    }
  };
  memory.Acquire(list_bytes);
  Release release{windows, window, memory, list_bytes};

  windows.SetWindowShown(true, window);
  windows.RefreshWindow(window);
  windows.WriteAt(util::CenterText(kFooter, kWindowWidth), 0, 1, kFooterRow, window);

  platform::Files& files = forms.platform.files;
  std::string directory;
  if (!dir_part.empty() && util::DirectoryExists(files, dir_part)) {
    directory = files.ExpandPath(std::string(dir_part));
  } else if (files.CurrentDirectory(directory) != platform::dos::kOk) {
    directory = "/";
  }

  FilePicker picker(forms, include_attrs, exclude_attrs, help_colour, capacity, window);
  std::string chosen;
  if (!picker.Run(platform::WithTrailingSlash(std::move(directory)), file_part, chosen)) return {};
  windows.CloseWindow(window);

  const std::string& dir = picker.directory();
  forms.DataPath = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  return dir + chosen;
}

}  // namespace adrfix::forms
