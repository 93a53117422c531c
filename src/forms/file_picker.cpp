// The data-file picker.

#include "forms/file_picker.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "forms/help.h"
#include "forms/messages.h"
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
constexpr std::string_view kListCut = "* Not Enough Memory - Not Every Entry Can Be Listed *";
// Heap left free when the list grows past its first share: room for the
// help window and the message boxes the picker opens.
constexpr std::size_t kPickerGrowthReserve = kPickerListThreshold - kPickerListBytes;

// List order: files, the gap, directories, the parent.
enum class Kind : std::uint8_t { File, Gap, Directory, Parent };

// A name is kept three ways: its bytes open the file; what the screen
// shows of it (code page 437, see util::NameForScreen) sorts it and is what
// the typed text matches; its cell is what the grid shows, at most 14
// cells, different from every other entry's cell.
struct Entry {
  Kind kind;
  std::string name;   // bare name as listed; empty for the gap and the parent
  std::string shown;  // the name as the screen shows it
  std::string upper;  // `shown` in upper case: sort key and type-ahead match
  std::string cell;   // the grid cell's text
};

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = static_cast<char>(platform::kUpCaseTable[static_cast<std::uint8_t>(c)]);
  return result;
}

Entry MakeEntry(Kind kind, const std::string& name) {
  std::string shown = util::NameForScreen(name);
  std::string upper = UpperCase(shown);
  return Entry{kind, name, std::move(shown), std::move(upper), {}};
}

bool ListOrder(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.upper != b.upper) return a.upper < b.upper;
  if (a.shown != b.shown) return a.shown < b.shown;
  return a.name < b.name;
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
  // `list_bytes`: the heap the entry list holds, already taken; the picker
  // takes more when a directory needs it and keeps the count up to date.
  FilePicker(const FilePickerParts& parts, std::uint16_t include, std::uint16_t exclude,
             std::uint8_t help_colour, std::size_t& list_bytes, screen::Window* window)
      : messages_(parts.messages),
        help_(parts.help),
        windows_(parts.screen.windows),
        keyboard_(parts.screen.keyboard),
        files_(parts.files),
        memory_(parts.memory),
        include_(include),
        exclude_(exclude),
        help_colour_(help_colour),
        list_bytes_(list_bytes),
        window_(window) {}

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
  void AddDirectories(std::vector<Entry>& directories) const;
  // The number of entries the list has room for when it is to hold
  // `wanted`: it grows while the heap allows.
  std::size_t Capacity(std::size_t wanted);
  void Arrange();
  void AssignCells();
  void ResetView();

  void DrawGrid();
  void DrawTypeAhead();
  std::string CellText(std::size_t number) const;

  int Count() const { return static_cast<int>(entries_.size()); }
  const Entry& At(int number) const { return entries_[static_cast<std::size_t>(number - 1)]; }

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

  MessageBoxes& messages_;
  HelpWindows& help_;
  screen::WindowManager& windows_;
  screen::Keyboard& keyboard_;
  platform::Files& files_;
  platform::Memory& memory_;
  const std::uint16_t include_;
  const std::uint16_t exclude_;
  const std::uint8_t help_colour_;
  std::size_t& list_bytes_;
  screen::Window* window_;

  std::vector<std::string> masks_;
  std::vector<platform::DirEntry> listing_;  // reused for every scan
  std::vector<Entry> entries_;
  std::vector<Entry> directories_;           // reused for every scan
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
        messages_.ShowDosError(platform::dos::kInvalidDrive);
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
      messages_.ShowDosError(static_cast<unsigned>(code));
      redraw_ = true;  // the status row shows the old directory again
      return false;
    }
    listing_.clear();
  }
  directory_ = directory;
  entries_.clear();
  directories_.clear();
  AddFiles();
  const bool with_directories = (exclude_ & platform::kAttrDirectory) == 0;
  if (with_directories) AddDirectories(directories_);

  // Every entry is listed while the heap allows. When it does not, the
  // directories go first (they lead on), then the files in name order, and
  // the user is told that some are missing.
  const std::size_t found = entries_.size() + directories_.size();
  const std::size_t room = Capacity(found + kPickerListSlack) - kPickerListSlack;
  if (found > room) {
    std::sort(entries_.begin(), entries_.end(), ListOrder);
    std::sort(directories_.begin(), directories_.end(), ListOrder);
    directories_.resize(std::min(directories_.size(), room));
    entries_.resize(std::min(entries_.size(), room - directories_.size()));
  }
  for (Entry& e : directories_) entries_.push_back(std::move(e));
  if (with_directories && directory_ != "/") {
    entries_.push_back(Entry{Kind::Parent, {}, std::string(kParentText), std::string(kParentText),
                             std::string(kParentText)});
  }
  if (found > room) messages_.ShowMessage("", kListCut, 4);
  Arrange();
  ResetView();
  return true;
}

std::size_t FilePicker::Capacity(std::size_t wanted) {
  const std::size_t want = wanted * kPickerEntryBytes;
  if (want > list_bytes_) {
    const std::size_t avail = memory_.MaxAvail();
    const std::size_t extra =
        avail > kPickerGrowthReserve ? std::min(want - list_bytes_, avail - kPickerGrowthReserve)
                                     : 0;
    memory_.Acquire(extra);
    list_bytes_ += extra;
  }
  return list_bytes_ / kPickerEntryBytes;
}

void FilePicker::AddFiles() {
  // A file search with the include attributes, the directory bit left out:
  // directories are not found, and hidden or system entries only when the
  // attributes ask for them. A file that several masks match is listed once.
  const std::uint16_t search = include_ & ~std::uint16_t{platform::kAttrDirectory};
  constexpr std::uint16_t kSpecial = platform::kAttrHidden | platform::kAttrSystem;
  for (const platform::DirEntry& e : listing_) {
    const std::uint16_t attrs = e.attributes;
    if (attrs & platform::kAttrDirectory) continue;
    if ((attrs & kSpecial & ~search) != 0) continue;
    if ((attrs & exclude_) != 0) continue;
    if ((attrs & include_) == 0 && attrs != 0) continue;
    const bool matches = std::any_of(masks_.begin(), masks_.end(), [&e](const std::string& mask) {
      return platform::MatchMask(mask, e.name);
    });
    if (matches) entries_.push_back(MakeEntry(Kind::File, e.name));
  }
}

void FilePicker::AddDirectories(std::vector<Entry>& directories) const {
  // A search for directories finds neither hidden nor system ones.
  constexpr std::uint16_t kSpecial = platform::kAttrHidden | platform::kAttrSystem;
  for (const platform::DirEntry& e : listing_) {
    if ((e.attributes & platform::kAttrDirectory) == 0 || (e.attributes & kSpecial) != 0) continue;
    directories.push_back(MakeEntry(Kind::Directory, e.name));
  }
}

void FilePicker::Arrange() {
  std::sort(entries_.begin(), entries_.end(), ListOrder);
  AssignCells();
  // Between files and directories: the files end their row, then one empty
  // row follows.
  const auto files = static_cast<int>(std::count_if(
      entries_.begin(), entries_.end(), [](const Entry& e) { return e.kind == Kind::File; }));
  if (files > 0 && files < Count()) {
    int gap = kColumns - files % kColumns;
    if (gap < kColumns) gap += kColumns;
    entries_.insert(entries_.begin() + files, static_cast<std::size_t>(gap),
                    Entry{Kind::Gap, {}, {}, {}, {}});
  }
}

void FilePicker::AssignCells() {
  // A file shows in all 14 cells, a directory in 13 and a "/". A name too
  // long for them, or one that would show the same as another entry (two
  // names whose characters have no glyph, say), is cut and ends in "~" and
  // the lowest number that no other cell shows: two different entries never
  // look the same.
  auto room = [](const Entry& e) {
    return static_cast<std::size_t>(e.kind == Kind::Directory ? kCellWidth - 1 : kCellWidth);
  };
  auto finish = [](const Entry& e, std::string text) {
    if (e.kind == Kind::Directory) text.push_back('/');
    return text;
  };
  std::unordered_map<std::string, int> fitting;  // a cell as the name gives it -> entries
  for (const Entry& e : entries_)
    if (e.kind != Kind::Parent && e.shown.size() <= room(e)) ++fitting[finish(e, e.shown)];
  std::unordered_set<std::string> taken{std::string(kParentText)};
  for (Entry& e : entries_) {
    if (e.kind == Kind::Parent || e.shown.size() > room(e)) continue;
    std::string cell = finish(e, e.shown);
    if (fitting[cell] == 1 && taken.insert(cell).second) e.cell = std::move(cell);
  }
  std::unordered_map<std::string, int> last_number;  // per head: the last number given
  for (Entry& e : entries_) {
    if (!e.cell.empty() || e.kind == Kind::Parent) continue;
    const std::size_t width = room(e);
    int& n = last_number[finish(e, e.shown.substr(0, width))];
    std::string cell;
    do {
      const std::string tail = "~" + std::to_string(++n);
      cell = finish(e, e.shown.substr(0, width - tail.size()) + tail);
    } while (!taken.insert(cell).second);
    e.cell = std::move(cell);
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
  // Names are written cell for cell: no byte of theirs acts as a text code.
  if (number > entries_.size()) {
    std::string blank;
    AppendRepeat(blank, kCellWidth, ' ');
    return blank;
  }
  const std::string& cell = entries_[number - 1].cell;
  std::string text = screen::LiteralText(cell);
  AppendRepeat(text, kCellWidth - static_cast<int>(cell.size()), ' ');
  return text;
}

void FilePicker::DrawGrid() {
  const std::string shown = util::NameForScreen(directory_);
  windows_.WriteAt(screen::LiteralText(util::CenterText(
                       std::string_view(shown).substr(0, kWindowWidth), kWindowWidth)),
                   kHighlightAttr, 1, kStatusRow, window_);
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
  std::string text = screen::LiteralText(typed_);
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
  help_.ShowAndClose(help_.OpenSelectFilesHelp(), help_colour_);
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

std::string SelectDataFile(const FilePickerParts& parts, std::string_view mask,
                           std::uint16_t include_attrs, std::uint16_t exclude_attrs,
                           std::uint8_t colour, std::uint8_t help_colour) {
  platform::Memory& memory = parts.memory;
  if (memory.MaxAvail() <= kPickerMinHeap) return {};

  const std::string_view dir_part = platform::DirectoryPart(mask);
  const std::string_view file_part = platform::NamePart(mask);

  screen::WindowManager& windows = parts.screen.windows;
  const std::uint8_t attr = colour != 0 ? colour : parts.settings.DialogAttr;
  const std::uint8_t frame_attr = colour != 0 ? colour : parts.settings.DialogFrameAttr;
  if (!windows.OpenWindow({.x = (parts.screen.video.ScreenCols - 62) / 2, .y = kWindowRow,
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
  if (list_bytes / kPickerEntryBytes <= kPickerListSlack) {
    windows.CloseWindow(window);
    return {};
  }

  // The window and the list's memory (which may grow) go back however the
  // dialog ends.
  struct Release {
    screen::WindowManager& windows;
    screen::Window*& window;
    platform::Memory& memory;
    std::size_t& bytes;
    ~Release() {
      if (window) windows.CloseWindow(window);
      memory.Release(bytes);
    }
  };
  std::size_t held_bytes = list_bytes;
  memory.Acquire(held_bytes);
  Release release{windows, window, memory, held_bytes};

  windows.SetWindowShown(true, window);
  windows.RefreshWindow(window);
  windows.WriteAt(util::CenterText(kFooter, kWindowWidth), 0, 1, kFooterRow, window);

  platform::Files& files = parts.files;
  std::string directory;
  if (!dir_part.empty() && util::DirectoryExists(files, dir_part)) {
    directory = files.ExpandPath(std::string(dir_part));
  } else if (files.CurrentDirectory(directory) != platform::dos::kOk) {
    directory = "/";
  }

  FilePicker picker(parts, include_attrs, exclude_attrs, help_colour, held_bytes, window);
  std::string chosen;
  if (!picker.Run(platform::WithTrailingSlash(std::move(directory)), file_part, chosen)) return {};
  windows.CloseWindow(window);

  const std::string& dir = picker.directory();
  parts.settings.DataPath = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  return dir + chosen;
}

}  // namespace adrfix::forms
