// The parameter setup file: its lines read in blocks and carried out one by
// one.

#include "forms/param_file.h"

#include <array>
#include <cstddef>

#include "platform/exit_chain.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/text.h"
#include "platform/paths.h"

namespace adrfix::forms {

namespace {

// The command names of the parameter file, each with its "=" padded to 5.
constexpr std::string_view kParamCommands = "AV=  IV=  EV=  SNOW=";
constexpr std::size_t kParamNameWidth = 5;
constexpr std::size_t kParamValueWidth = 10;
constexpr std::size_t kParamLineWidth = 80;
// The attribute of the parameter file's report, written straight on the screen.
constexpr std::uint8_t kReportAttr = 0x0F;
// End of a DOS text file.
constexpr char kCtrlZ = '\x1A';


}  // namespace

ParamFileReader::ParamFileReader(platform::Files& files, screen::WindowManager& windows,
                                 screen::Keyboard& keyboard, screen::Video& video)
    : RuntimeError([](int code) { platform::EndProgram(code); }),
      files_(files),
      windows_(windows),
      keyboard_(keyboard),
      video_(video) {}

void ParamFileReader::ReportError(std::string_view file_name, std::string_view row2,
                                  std::string_view line) {
  // A repeat code of 80 blanks clears each of the top eight rows.
  const std::string blanks = std::string("\xFF\x01") + static_cast<char>(80) + ' ';
  for (int row = 1; row <= 8; ++row) windows_.WriteAt(blanks, kReportAttr, 1, row, nullptr);
  std::string row1 = "****** ERROR in Parameter Setup File ";
  row1 += file_name;
  row1 += " ******";
  windows_.WriteAt(row1, kReportAttr, 1, 1, nullptr);
  windows_.WriteAt(row2, kReportAttr, 1, 2, nullptr);
  windows_.WriteAt(line, kReportAttr, 1, 3, nullptr);
  keyboard_.ReadKeyHook();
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

void ParamFileReader::ApplyLine(std::string_view name, const std::string& line,
                                Settings& settings) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) {
    ReportError(name, "Unknown Command In Line : ", line);
    return;
  }
  const std::string value = line.substr(equals + 1, kParamValueWidth);
  std::string command = line.substr(0, equals + 1).substr(0, kParamNameWidth);
  command.resize(kParamNameWidth, ' ');
  const std::size_t at = kParamCommands.find(command);
  if (at == std::string_view::npos) {
    ReportError(name, "Unknown Command In Line : ", line);
    return;
  }
  const std::string invalid = "Invalid Parameter : " + value + ", " + "In Line" + " : ";
  switch (at / kParamNameWidth + 1) {
    case 1:
    case 2:
    case 3: {
      const auto attr = static_cast<std::uint8_t>(util::TextToLong(value) & 0xFF);
      std::uint8_t& target = at == 0   ? settings.AttrAV
                             : at == 5 ? settings.AttrIV
                                       : settings.AttrEV;
      target = attr;
      if (attr == 0) ReportError(name, invalid, line);
      break;
    }
    default:
      if (!value.empty() && value[0] == 'Y') {
        video_.AvoidSnow = true;
      } else if (!value.empty() && value[0] == 'N') {
        video_.AvoidSnow = false;
      } else {
        ReportError(name, invalid, line);
      }
      break;
  }
}

void ParamFileReader::Read(std::string_view name, Settings& settings) {
  platform::Files& files = files_;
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
    line = platform::UpperAscii(util::StripSpaces(line));
    if (!line.empty()) ApplyLine(name, line, settings);
    if (!more) break;
  }
  files.Close(handle);
}

}  // namespace adrfix::forms
