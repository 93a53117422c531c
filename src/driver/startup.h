#pragma once
// The program object and its start-up order.
//
// `Program` owns every subsystem object of a run (no globals): the platform
// pieces it builds (or borrows from a test), the exit chain, the plain
// console output, the environment, the cursor, engine, keyboard, video,
// windows, dates and forms. It is built in Run() (entry.h), started by
// StartUp() and then runs MainFlow().

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/fatal_reporters.h"
#include "driver/options.h"
#include "engine/engine.h"
#include "environment/environment.h"
#include "forms/forms.h"
#include "platform/clocks.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/files.h"
#include "platform/headless_console.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/shared_block.h"
#include "platform/speaker.h"
#include "platform/text_console.h"
#include "repair/address_definition.h"
#include "repair/run_view.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/video.h"
#include "screen/windows.h"
#include "util/dates.h"
#include "util/sound.h"

namespace adrfix::driver {

class Program;

// The platform pieces a caller (a test) hands in instead of the ones the
// options would build. Each that is null is built by Run().
struct PlatformOverrides {
  platform::Console* console = nullptr;
  // Set together with a headless console given as `console`: the console's
  // final snapshot is taken at program end.
  platform::HeadlessConsole* headless = nullptr;
  platform::Clock* clock = nullptr;
  platform::Files* files = nullptr;
  platform::Speaker* speaker = nullptr;
  platform::Memory* memory = nullptr;
  platform::SharedBlock* shared = nullptr;
  std::optional<environment::EnvironmentSettings> environment;
  std::ostream* out = nullptr;  // standard output (help, version)
  std::ostream* err = nullptr;  // standard error (usage errors, run-time error line)
  // The database the main flow works on; the Address definition when none.
  const repair::DatabaseDefinition* definition = nullptr;
  // The country settings (date order, separators); when none, Run() reads
  // those of the process's locale once, for every mode alike.
  std::optional<util::CountrySettings> country;
  // The watch that owns SIGINT, SIGTERM, SIGHUP and SIGQUIT for the whole
  // run (a terminal run); none: the pass watches them itself.
  platform::InterruptWatch* interrupts = nullptr;

  // Test hooks: called after the start-up order, before the main flow; and
  // with the exit chain just before it runs at program end.
  std::function<void(Program&)> after_start_up;
  std::function<void(const platform::ExitChain&)> before_exit_chain;
};

// The platform piece a caller handed in, or else a `Real` one that `owned`
// keeps for the run.
template <class Real, class Piece, class... Args>
Piece* GivenOr(Piece* given, std::unique_ptr<Piece>& owned, Args&&... args) {
  if (given != nullptr) return given;
  owned = std::make_unique<Real>(std::forward<Args>(args)...);
  return owned.get();
}

// The platform pieces a run owns; the rest are borrowed from the overrides.
struct OwnedPlatform {
  std::unique_ptr<platform::Clock> clock;
  std::unique_ptr<platform::Console> console;
  std::unique_ptr<platform::Files> files;
  std::unique_ptr<platform::Speaker> speaker;
  std::unique_ptr<platform::Memory> memory;
  std::unique_ptr<platform::SharedBlock> shared;
};

class Program {
 public:
  // `pieces` names the platform pieces in use, every one set (owned by
  // `owned` or by the caller). options.params are the parameters left after
  // the long options, params[0] the program name.
  Program(Options options, OwnedPlatform owned, const PlatformOverrides& pieces,
          environment::EnvironmentSettings environment_settings);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The parameters after the program name (what CheckStartPath examines).
  std::vector<std::string> Arguments() const;

  Options options;
  OwnedPlatform owned;
  platform::Console& console;
  platform::HeadlessConsole* headless;  // the headless console, when it is one
  platform::Clock& clock;
  platform::Files& files;
  platform::Speaker& speaker;
  platform::Memory& memory;
  platform::SharedBlock& shared;
  std::ostream& out;
  std::ostream& err;
  const repair::DatabaseDefinition& definition;
  util::CountrySettings country;  // what the dates take at start-up step 9
  platform::InterruptWatch* interrupts;  // may be null

  platform::ExitChain exit_chain;
  platform::TextConsole text;
  // The engine's fatal report and lock question, on the screen.
  ScreenFatalReporter fatal_reporter;
  util::Sound sound;
  environment::Environment environment;

  // The subsystems, each built in its own step of the start-up order (so
  // that what they allocate is covered by the heap exhaustion handler).
  std::optional<screen::Cursor> cursor;          // step 4
  std::optional<engine::Engine> engine;          // step 6
  std::optional<screen::Keyboard> keyboard;      // step 7
  std::optional<screen::Video> video;            // step 8
  std::optional<screen::WindowManager> windows;  // step 8
  std::optional<util::Dates> dates;              // step 9
  // The forms layer (step 10): its settings, the message boxes, the help
  // windows and the screen saver.
  forms::Settings settings;
  std::optional<forms::MessageBoxes> messages;
  std::optional<forms::HelpWindows> help;
  std::optional<forms::ScreenSaver> saver;

  // The screen layer's objects, once step 8 has built them.
  forms::ScreenParts Screen() { return {*video, *windows, *keyboard, *cursor}; }

  // Driver state for the whole run.
  static constexpr bool MenuRequired = false;  // the menu-only guard is off
  std::int32_t MemoMarker = 0;

  // Set by the run-time error exit: the code whose one-line report is
  // written to standard error once the exit chain has run.
  std::optional<int> run_time_error;
  // Why the run could not do its job, written to standard error as
  // "adrfix: FILE: what (reason)" once the exit chain has closed the screen:
  // the line a batch run gives for the same failure.
  std::optional<repair::FileFailure> failure;
  // Where a completed run kept the old files (--backup), told on standard
  // output once the screen is closed.
  std::string backup_dir;
  // Warnings the screen showed, written to standard error once it is closed.
  std::vector<std::string> warnings;
};

// Runs the start-up order: each step initialises one subsystem and links
// its exit procedure into the exit chain.
void StartUp(Program& program);

// The main flow after start-up. Always ends the program (ProgramEnd).
[[noreturn]] void MainFlow(Program& program);

// The second start guard: examines the first program argument (`args`
// holds the arguments without the program name and without the program's
// own "--" options). True when there is none, when it is an option (begins
// with "-"), when it carries the global-space tag "MXGV", or when the
// directory part of its full path (up to and including the last "/")
// exists and can be searched; in that last case `data_path` has become the
// full path.
bool CheckStartPath(platform::Files& files, screen::Keyboard& keyboard,
                    const std::vector<std::string>& args, std::string& data_path);

// The run-time error exit for a fatal input/output failure: the exit chain
// runs, then "Runtime error <code>: <text>" goes to standard error and the
// program ends with `code`.
[[noreturn]] void RunTimeErrorExit(Program& program, int code);

// The text of the run-time error line for a DOS error code.
std::string RunTimeErrorLine(int code);

}  // namespace adrfix::driver
