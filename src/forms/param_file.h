#pragma once
// The parameter setup file MXATTR.SET: the site's dialog attributes and the
// snow setting of the video layer.

#include <functional>
#include <string>
#include <string_view>

#include "forms/settings.h"
#include "platform/files.h"

namespace adrfix::forms {

// The name of the parameter setup file, looked for in the current directory.
inline constexpr std::string_view kParamFileName = "MXATTR.SET";

class ParamFileReader {
 public:
  // A bad line is reported through `windows` and waits for a key on
  // `keyboard`; SNOW= sets the video layer's AvoidSnow.
  ParamFileReader(platform::Files& files, screen::WindowManager& windows,
                  screen::Keyboard& keyboard, screen::Video& video);

  // Reads a parameter setup file into `settings`: lines "AV=n", "IV=n",
  // "EV=n", "SNOW=Y|N", blanks ignored, any letter case. A file that cannot
  // be opened changes nothing. A bad line is reported on screen rows 1-3 and
  // waits for a key. A read error in the middle of the file ends the
  // program through RuntimeError with the error code.
  void Read(std::string_view name, Settings& settings);

  // The run-time error exit for a read error inside the file. Must not
  // return; the program installs its exit (which reports "Runtime error N:
  // ..."); by default it ends the program with the code.
  std::function<void(int code)> RuntimeError;

 private:
  void ReportError(std::string_view file_name, std::string_view row2, std::string_view line);
  // Carries out one upper-cased, non-empty line of the file.
  void ApplyLine(std::string_view file_name, const std::string& line, Settings& settings);

  platform::Files& files_;
  screen::WindowManager& windows_;
  screen::Keyboard& keyboard_;
  screen::Video& video_;
};

}  // namespace adrfix::forms
