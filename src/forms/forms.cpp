// The forms layer's state, its start-up, the parameter setup file and the
// check of the first program argument.

#include "forms/forms.h"

#include <array>
#include <cstddef>

#include "platform/exit_chain.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"
#include "util/platform_helpers.h"
#include "util/text.h"

namespace adrfix::forms {

namespace {

// The picture characters that mark an entry position of a field.
constexpr std::string_view kEntryCharacters = "#ABLSUXZ";

// The command names of the parameter file, each with its "=" padded to 5.
constexpr std::string_view kParamCommands = "AV=  IV=  EV=  SNOW=";
constexpr std::size_t kParamNameWidth = 5;
constexpr std::size_t kParamValueWidth = 10;
constexpr std::size_t kParamLineWidth = 80;
// The attribute of the parameter file's report, written straight on the screen.
constexpr std::uint8_t kReportAttr = 0x0F;
// End of a DOS text file.
constexpr char kCtrlZ = '\x1A';

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

Forms::Forms(platform::Platform& platform_in, screen::Video& video_in,
             screen::WindowManager& windows_in, screen::Keyboard& keyboard_in,
             screen::Cursor& cursor_in, util::Dates& dates_in)
    : RuntimeError([](int code) { platform::EndProgram(code); }),
      platform(platform_in),
      video(video_in),
      windows(windows_in),
      keyboard(keyboard_in),
      cursor(cursor_in),
      dates(dates_in),
      sound_(platform_in.speaker, platform_in.clock),
      waits_(keyboard_in, platform_in.console, platform_in.clock) {
  for (char c : kEntryCharacters) EntryCharacters.set(static_cast<unsigned char>(c));
  saved_screen_.reserve(platform::kCellCount);
}

void Forms::InitForms() {
  // 1. The start values of every setting; the saver becomes the idle hook.
  AttrAV = 0x70;
  AttrIV = 0x07;
  AttrEV = 0x0F;
  BlankEmptyValues = true;
  SaverDelay = 150;
  SaverShow = [this] { ShowSaverBox(); };
  keyboard.KeyActivity = true;  // the idle clock starts at the first idle call
  keyboard.IdleHook = [this] { SaverIdle(); };

  // 2. The site's attributes.
  ReadParamFile(kParamFileName);

  // 3. Shown values take the prompt attribute.
  FieldAttr = AttrAV;

  // 4. The data directory starts as the current directory.
  std::string current;
  if (platform.files.CurrentDirectory(current) == platform::dos::kOk) DataPath = current;

  // 5. The field editor's entry characters and the picker's start cell.
  EntryCharacters.reset();
  for (char c : kEntryCharacters) EntryCharacters.set(static_cast<unsigned char>(c));
  PickerPosition = GridCell{8, 1};
}

// ---- Parameter setup file ---------------------------------------------------

void Forms::ReportParamError(std::string_view file_name, std::string_view row2,
                             std::string_view line) {
  // A repeat code of 80 blanks clears each of the top eight rows.
  const std::string blanks = std::string("\xFF\x01") + static_cast<char>(80) + ' ';
  for (int row = 1; row <= 8; ++row) windows.WriteAt(blanks, kReportAttr, 1, row, nullptr);
  std::string row1 = "****** ERROR in Parameter Setup File ";
  row1 += file_name;
  row1 += " ******";
  windows.WriteAt(row1, kReportAttr, 1, 1, nullptr);
  windows.WriteAt(row2, kReportAttr, 1, 2, nullptr);
  windows.WriteAt(line, kReportAttr, 1, 3, nullptr);
  keyboard.ReadKeyHook();
}

namespace {

// Reads a DOS text file in blocks and cuts it into lines ended by LF (a CR
// before it is dropped); a Ctrl-Z ends the text. A read error ends the
// reading and is kept in `error`.
class ParamLineReader {
 public:
  ParamLineReader(platform::Files& files, platform::FileHandle handle)
      : files_(files), handle_(handle) {}

  // The next line, at most 80 characters kept (the rest is skipped); false
  // at the end of the text. `more` is false when the line ended the text.
  bool NextLine(std::string& line, bool& more) {
    line.clear();
    bool got_any = false;
    char c = 0;
    while ((more = NextChar(c))) {
      got_any = true;
      if (c == '\n') break;
      if (line.size() < kParamLineWidth) line.push_back(c);
    }
    if (!got_any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  int error = platform::dos::kOk;

 private:
  bool NextChar(char& c) {
    if (pos_ == have_) {
      if (at_end_) return false;
      std::size_t done = 0;
      error = files_.ReadAt(handle_, offset_, block_.data(), block_.size(), done);
      if (error != platform::dos::kOk) {
        at_end_ = true;
        return false;
      }
      offset_ += static_cast<std::int64_t>(done);
      have_ = done;
      pos_ = 0;
      if (done < block_.size()) at_end_ = true;
      if (done == 0) return false;
    }
    c = block_[pos_++];
    if (c == kCtrlZ) {
      at_end_ = true;
      have_ = pos_ = 0;
      return false;
    }
    return true;
  }

  platform::Files& files_;
  platform::FileHandle handle_;
  std::array<char, 512> block_{};
  std::int64_t offset_ = 0;
  std::size_t have_ = 0;
  std::size_t pos_ = 0;
  bool at_end_ = false;
};

}  // namespace

void Forms::ApplyParamLine(std::string_view name, const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) {
    ReportParamError(name, "Unknown Command In Line : ", line);
    return;
  }
  const std::string value = line.substr(equals + 1, kParamValueWidth);
  std::string command = line.substr(0, equals + 1).substr(0, kParamNameWidth);
  command.resize(kParamNameWidth, ' ');
  const std::size_t at = kParamCommands.find(command);
  if (at == std::string_view::npos) {
    ReportParamError(name, "Unknown Command In Line : ", line);
    return;
  }
  const std::string invalid = "Invalid Parameter : " + value + ", " + "In Line" + " : ";
  switch (at / kParamNameWidth + 1) {
    case 1:
    case 2:
    case 3: {
      const auto attr = static_cast<std::uint8_t>(util::TextToLong(value) & 0xFF);
      std::uint8_t& target = at == 0 ? AttrAV : at == 5 ? AttrIV : AttrEV;
      target = attr;
      if (attr == 0) ReportParamError(name, invalid, line);
      break;
    }
    default:
      if (!value.empty() && value[0] == 'Y') {
        video.AvoidSnow = true;
      } else if (!value.empty() && value[0] == 'N') {
        video.AvoidSnow = false;
      } else {
        ReportParamError(name, invalid, line);
      }
      break;
  }
}

void Forms::ReadParamFile(std::string_view name) {
  platform::Files& files = platform.files;
  platform::FileHandle handle = platform::kNoHandle;
  if (files.Open(std::string(name), handle) != platform::dos::kOk) return;

  ParamLineReader reader(files, handle);
  std::string line;
  bool more = false;
  for (;;) {
    const bool got_line = reader.NextLine(line, more);
    if (reader.error != platform::dos::kOk) {
      files.Close(handle);
      // The run-time error exit does not come back; should a caller's
      // replacement return, the rest of the file stays unread.
      RuntimeError(reader.error);
      return;
    }
    if (!got_line) break;
    line = UpperAscii(util::StripSpaces(line));
    if (!line.empty()) ApplyParamLine(name, line);
    if (!more) break;
  }
  files.Close(handle);
}

// ---- First program argument -------------------------------------------------

bool Forms::CheckStartPath(const std::vector<std::string>& args) {
  const std::string argument = args.empty() ? std::string("-") : args.front();
  // Options and the global-space tag are looked for in the upper-cased
  // text; the path itself keeps its letter case (POSIX names are
  // case-sensitive). A leading "/" starts an absolute path, not an option.
  const std::string upper = keyboard.UpCaseText(argument);
  if (upper.empty() || upper.front() == '-' || upper.find("MXGV") != std::string::npos) {
    return true;
  }
  DataPath = platform.files.ExpandPath(argument);
  // The directory part runs up to and including the last "/". An argument
  // given with a trailing "/" names the directory itself, which must then
  // exist; the full path keeps no trailing "/" (but "/" itself).
  const std::string directory = argument.back() == '/'
                                    ? platform::WithTrailingSlash(DataPath)
                                    : std::string(platform::DirectoryPart(DataPath));
  return !directory.empty() && util::DirectoryExists(platform.files, directory);
}

}  // namespace adrfix::forms
