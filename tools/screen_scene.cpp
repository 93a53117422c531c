// screen_scene: draws one fixed scene through the screen layer and waits for
// a key, so that what a real terminal shows can be compared with what the
// headless console records for the same cells.
//
//   screen_scene                                  on the terminal; any key ends it (exit 0)
//   screen_scene --headless --screens=FILE [--attrs]
//                                                 headless; the key wait finds the empty
//                                                 key script, the snapshot is written and
//                                                 the run ends with exit code 99
//
// The scene: a backdrop of light shade, a status line that leaves the rest of
// its row blank, four overlapping framed windows with shadows (single, double
// and double-top frames; attributes 1Fh, 4Eh, 2Fh/2Eh, 70h) with titles on
// different frame lines, text with attribute and repeat codes, a line of the
// code page's shade, block, pointer and arrow glyphs and accented letters,
// and the hint line.
//
// The screen layer is started as the program starts it: the console's
// shutdown linked first into the exit chain, then the cursor shapes, the
// keyboard and the video layer with the window manager. Every end (the key,
// the end of the headless script, a lost terminal) goes through the exit
// chain, which gives the terminal back last.

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clocks.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/headless_console.h"
#include "platform/key_script.h"
#include "platform/memory.h"
#include "platform/terminal_console.h"
#include "platform/text_console.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"

namespace {

using adrfix::screen::FrameSet;
using adrfix::screen::Window;
using adrfix::screen::WindowManager;

// Double lines all round: top edge, top-right, right edge, bottom-right,
// bottom edge, bottom-left, left edge, top-left.
constexpr FrameSet kDoubleFrame{{0xCD, 0xBB, 0xBA, 0xBC, 0xCD, 0xC8, 0xBA, 0xC9}};

constexpr char kCodeLead = '\xFF';

// The text code that gives the following characters attribute `attr`.
std::string AttrCode(std::uint8_t attr) {
  return std::string{kCodeLead, '\x02', static_cast<char>(attr)};
}

// The text code for `count` copies of `ch`.
std::string RepeatCode(std::uint8_t count, char ch) {
  return std::string{kCodeLead, '\x01', static_cast<char>(count), ch};
}

// Opens a window, writes its lines from row 1 and shows it; nullptr when the
// window manager refuses it.
Window* OpenShown(WindowManager& windows, int x, int y, int width, int height, std::uint8_t attr,
                  std::uint8_t frame_attr, const FrameSet& frame, std::uint8_t title_pos,
                  std::string_view title, const std::vector<std::string>& lines) {
  constexpr std::uint8_t kShadow = 0x08;
  if (!windows.OpenWindow(x, y, width, height, attr, frame_attr, kShadow, frame, title_pos,
                          title)) {
    return nullptr;
  }
  Window* window = windows.ActiveWindow;
  int row = 1;
  for (const std::string& line : lines) windows.WriteAt(line, attr, 1, row++, window);
  windows.SetWindowShown(true, window);
  return window;
}

// Draws the scene. False when a window could not be opened.
bool DrawScene(WindowManager& windows) {
  windows.RedrawScreen();

  // Backdrop: rows 1-23 of light shade, written with the repeat code; rows
  // 24 and 25 stay the desktop's blanks.
  if (!windows.OpenWindow(1, 1, 80, 23, 0x17, 0x17, 0, adrfix::screen::kNoFrame, 1, {}))
    return false;
  Window* backdrop = windows.ActiveWindow;
  for (int row = 1; row <= 23; ++row) windows.WriteAt(RepeatCode(80, '\xB0'), 0, 1, row, backdrop);
  windows.SetWindowShown(true, backdrop);

  // Status line on row 25; the rest of the row is blank.
  if (!windows.OpenWindow(1, 25, 34, 1, 0x30, 0x30, 0, adrfix::screen::kNoFrame, 1, {}))
    return false;
  Window* status = windows.ActiveWindow;
  windows.WriteAt(" Screen scene " + AttrCode(0x3F) + "\x18\x19\x1A\x1B" + AttrCode(0x30) +
                      " any key ends ",
                  0x30, 1, 1, status);
  windows.SetWindowShown(true, status);

  // Blue, single frame, title top centre: the glyph lines.
  Window* blue = OpenShown(
      windows, 4, 3, 38, 10, 0x1F, 0x1E, adrfix::screen::kSingleFrame, 1, "Customers",
      {
          " Shades  \xB0\xB1\xB2\xDB \xB0\xB1\xB2\xDB",
          " Marks   \x10 \x11  Arrows \x18 \x19 \x1A \x1B",
          " Accents \x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
          "         \x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\xA0\xA1\xA2\xA3\xA4\xA5\xE1",
          " M\x81ller, Fran\x87ois, Ni\xA4o, Stra\xE1" "e",
          " " + RepeatCode(36, '\xC4'),
          " Line 7 of the blue window",
          " Line 8",
          " Line 9",
          " Line 10 (the last)",
      });
  // Red, double frame all round, title top left.
  Window* red = OpenShown(windows, 30, 8, 40, 8, 0x4E, 0x4F, kDoubleFrame, 0, "Details",
                          {
                              " Yellow on red, double frame",
                              " " + AttrCode(0x4F) + "White" + AttrCode(0x4E) + " and " +
                                  AttrCode(0x4A) + "green" + AttrCode(0x4E) + " words",
                              " \xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0 \x10\x10 \x11\x11",
                              "",
                              " Row 5",
                              " Row 6",
                              " Row 7",
                              " Row 8 (the last)",
                          });
  // Green, double top and bottom, title bottom centre.
  Window* green = OpenShown(windows, 10, 15, 34, 5, 0x2F, 0x2E, adrfix::screen::kDoubleTopFrame,
                            4, "Status",
                            {
                                " Mode: " + AttrCode(0x2E) + "READY",
                                " Records " + RepeatCode(5, '.') + " 12345",
                                " \xAE" "\xAB" "\xAC \xF8 \xF1 \xFB \xFE \xAF",
                                "",
                                " Row 5 (the last)",
                            });
  // Grey, single frame, title top right.
  Window* grey = OpenShown(windows, 56, 4, 20, 4, 0x70, 0x70, adrfix::screen::kSingleFrame, 2,
                           "Note",
                           {
                               " Black on grey",
                               " \x84\x94\x81 \x8E\x99\x9A \xE1",
                               "",
                               " Row 4",
                           });
  if (!blue || !red || !green || !grey) return false;

  windows.ShowHint(grey, "Press any key to end");
  return true;
}

// Runs the exit chain to its end; an exit procedure that ends the program
// again does not stop the rest.
void RunExitChain(adrfix::platform::ExitChain& chain) {
  while (!chain.Empty()) {
    try {
      chain.Run();
    } catch (const adrfix::platform::ProgramEnd&) {
    }
  }
}

constexpr const char* kUsage =
    "usage: screen_scene [--headless --screens=FILE [--attrs]]\n";

}  // namespace

int main(int argc, char** argv) {
  namespace platform = adrfix::platform;
  namespace screen = adrfix::screen;

  bool headless = false;
  bool attrs = false;
  std::string screens;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--attrs") {
      attrs = true;
    } else if (arg.substr(0, 10) == "--screens=" && arg.size() > 10) {
      screens = std::string(arg.substr(10));
    } else if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "screen_scene: unknown argument " << arg << "\n" << kUsage;
      return 1;
    }
  }
  if (!headless && (attrs || !screens.empty())) {
    std::cerr << "screen_scene: --screens and --attrs go with --headless\n" << kUsage;
    return 1;
  }

  // The console: a headless one on a virtual clock with an empty key script,
  // or the terminal.
  platform::VirtualClock clock;
  std::unique_ptr<platform::HeadlessConsole> headless_console;
  std::unique_ptr<platform::TerminalConsole> terminal;
  platform::Console* console = nullptr;
  if (headless) {
    headless_console = std::make_unique<platform::HeadlessConsole>(clock, platform::KeyScript{});
    if (!screens.empty() && !headless_console->OpenSnapshotFile(screens, attrs)) {
      std::cerr << "screen_scene: cannot write the screen snapshots to " << screens << "\n";
      return 1;
    }
    console = headless_console.get();
  } else {
    terminal = std::make_unique<platform::TerminalConsole>();
    std::string error;
    if (!terminal->Start(error)) {
      std::cerr << "screen_scene: " << error << "\n";
      return 1;
    }
    console = terminal.get();
  }

  platform::ExitChain exit_chain;
  // First linked, so it runs last: the terminal is given back after the
  // screen layer has let go.
  platform::TerminalConsole* shown_on = terminal.get();
  exit_chain.Link("console", [shown_on] {
    if (shown_on != nullptr) shown_on->Shutdown();
  });

  // Built in the start-up order; their exit procedures refer to them, so
  // they outlive the chain's run below.
  platform::Memory memory;
  platform::TextConsole text(*console);
  screen::Cursor cursor(*console);
  screen::Keyboard keyboard(*console);
  screen::Video video(*console, &text);
  screen::WindowManager windows(video, cursor, keyboard, memory);
  const std::vector<std::string> args;

  int code = 0;
  bool refused = false;
  try {
    cursor.Start(exit_chain);
    keyboard.Start(args, exit_chain);
    windows.Start(args, exit_chain);
    if (!DrawScene(windows)) {
      refused = true;
      platform::EndProgram(1);
    }
    keyboard.ReadKeyHook();
    platform::EndProgram(0);
  } catch (const platform::ProgramEnd& end) {
    code = end.code;
  }
  RunExitChain(exit_chain);
  if (headless_console) headless_console->Finish();
  if (refused) std::cerr << "screen_scene: a window of the scene could not be opened\n";
  return code;
}
