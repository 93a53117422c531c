#include "driver/startup.h"

#include <exception>
#include <optional>
#include <utility>

#include "driver/exit_codes.h"
#include "driver/run_report.h"
#include "driver/screen_view.h"
#include "forms/field_editor.h"
#include "forms/file_picker.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/paths.h"
#include "repair/address_definition.h"
#include "repair/recovery.h"
#include "screen/windows.h"
#include "util/platform_helpers.h"

namespace adrfix::driver {

using repair::AddressDefinition;
using repair::DefaultJobs;
using repair::DefaultMemoryBudget;
using repair::kMemoMarker;
using repair::MakeDataDir;
using repair::Recovery;

Program::Program(Options options_in, OwnedPlatform owned_in, const PlatformOverrides& pieces,
                 environment::EnvironmentSettings environment_settings)
    : options(std::move(options_in)),
      owned(std::move(owned_in)),
      console(*pieces.console),
      headless(pieces.headless),
      clock(*pieces.clock),
      files(*pieces.files),
      speaker(*pieces.speaker),
      memory(*pieces.memory),
      shared(*pieces.shared),
      out(*pieces.out),
      err(*pieces.err),
      definition(pieces.definition != nullptr ? *pieces.definition : AddressDefinition()),
      country(pieces.country.value_or(util::CountrySettings{})),
      interrupts(pieces.interrupts),
      text(console),
      fatal_reporter(console),
      sound(speaker, clock),
      environment(text, files, memory, exit_chain, shared, options.params,
                  std::move(environment_settings)) {}

std::vector<std::string> Program::Arguments() const {
  if (options.params.empty()) return {};
  return {options.params.begin() + 1, options.params.end()};
}

void StartUp(Program& p) {
  const std::vector<std::string> args = p.Arguments();

  // 1. The run time's own set-up: the platform pieces (console, clock,
  //    files, memory, speaker) are built by Run(); the console's shutdown is
  //    already linked as the first exit procedure.

  // 2. Heap exhaustion handler: every later allocation is covered. The run
  //    has not done its job then, and its exit code says so.
  p.environment.HeapExhaustedExitCode = exit_code::kFatal;
  p.environment.InstallHeapHandler();

  // 3. Global variable space (MXGV tag or standalone) and program path;
  //    links ReleaseGlobalSpace. May end the program.
  p.environment.SetUpEnvironment();

  // 4. Cursor shapes saved; the exit procedure restores the start shape.
  p.cursor.emplace(p.console);
  p.cursor->Start(p.exit_chain);

  // 5. Open-file limit raised to 255, RestoreHandles linked.
  p.environment.ExtendHandles();

  // 6. Database engine defaults, work buffer and page cache (InitEngine).
  p.engine.emplace(p.files, p.clock, p.fatal_reporter);

  // 7. Keyboard, mouse and idle hooks (options K, NOIDLE); exit procedure.
  p.keyboard.emplace(p.console);
  p.keyboard->Start(args, p.exit_chain);

  // 8. Video layer (options LCD, CS) and window manager; exit procedure.
  p.video.emplace(p.console, &p.text);
  p.windows.emplace(*p.video, *p.cursor, *p.keyboard, p.memory);
  p.windows->Start(args, p.exit_chain);

  // 9. Dates and country settings.
  p.dates.emplace(p.clock);
  p.dates->InitDates(p.country);

  // 10. Forms and dialogs: defaults, screen saver, MXATTR.SET, DataPath :=
  //     current directory. A read error in MXATTR.SET is a run-time error.
  p.messages.emplace(p.Screen(), p.console, p.clock, p.sound);
  p.help.emplace(*p.windows, *p.keyboard);
  p.saver.emplace(p.settings, p.Screen(), *p.dates, p.console, p.clock, p.memory);
  forms::ParamFileReader params(p.files, *p.windows, *p.keyboard, *p.video);
  params.RuntimeError = [&p](int code) { RunTimeErrorExit(p, code); };
  forms::InitForms(p.settings, *p.saver, params, p.files);

  // 11. The driver's own step.
  p.MemoMarker = kMemoMarker;
}

namespace {

// A start guard's message: an error beep, then the message box for 4
// seconds or until a key.
void ShowGuardMessage(Program& p, std::string_view text) {
  p.sound.Beep(1);
  p.messages->ShowMessage("ERROR", text, 4);
}

// Step 18: clear the whole screen and end with `code`: 0 at the end of a
// run that did its job or that the user ended, the code of the batch table
// when the run could not be done (so that a menu or a script that started
// it does not see success); 128 + the signal when a signal from outside
// stopped the pass.
[[noreturn]] void EndRun(Program& p, int code = exit_code::kDone) {
  p.text.SetAttr(0x07);
  p.text.ClearScreen();
  p.console.Present();
  const int signal = p.interrupts != nullptr ? p.interrupts->Signal() : 0;
  platform::EndProgram(signal != 0 ? 128 + signal : code);
}

// While it lives, a program end by a signal from outside (the console's
// wait ends the program then), or by the user's end at the console's size
// notice, takes the run's temporary files with it.
class TemporariesOnSignal {
 public:
  TemporariesOnSignal(Recovery& recovery, platform::InterruptWatch* interrupts)
      : recovery_(recovery), interrupts_(interrupts) {}
  TemporariesOnSignal(const TemporariesOnSignal&) = delete;
  TemporariesOnSignal& operator=(const TemporariesOnSignal&) = delete;
  ~TemporariesOnSignal() {
    if (interrupts_ == nullptr || !interrupts_->Stopping() || std::uncaught_exceptions() == 0) return;
    try {
      recovery_.DropTemporaries();
    } catch (const platform::ProgramEnd&) {
    }
  }

 private:
  Recovery& recovery_;
  platform::InterruptWatch* interrupts_;
};

// Steps 4 and 5, the start guards: the module may be restricted to starts
// from the menu program, and a first parameter must name a usable
// directory (which becomes the data path).
void GuardStart(Program& p) {
  if (Program::MenuRequired && !p.environment.StartedFromMenu) {
    ShowGuardMessage(p, "*** You Must enter the system via a menu - Program Aborted ***");
    EndRun(p);
  }
  if (!CheckStartPath(p.files, *p.keyboard, p.Arguments(), p.settings.DataPath)) {
    ShowGuardMessage(p, "*** You have supplied an invalid path - Program Aborted ***");
    EndRun(p);
  }
}

// Step 6: the user picks the data file in the data path.
std::string PickDataFile(Program& p) {
  const std::string wildcard = platform::WithTrailingSlash(p.settings.DataPath) + "*.ADR";
  const forms::FilePickerParts picker{p.Screen(), p.files, p.memory, p.settings, *p.messages,
                                      *p.help};
  return forms::SelectDataFile(picker, wildcard, 0xB1, 0x0E, 0, 0);
}

// How the screen ends a run that came to `outcome`: the box it shows (none
// where the view has shown what happened), and the exit code, or the DOS
// code of a run-time error exit, and a line for after the program where
// the box cannot say what it was. `picked`: the user picked a file (Esc in
// the picker leaves files that cannot be opened, and ends with 0).
struct ScreenEnd {
  std::string title;
  std::string text;
  int code = exit_code::kDone;
  bool run_time_error = false;
};

ScreenEnd ScreenEndOf(const Recovery::FixOutcome& outcome, bool picked) {
  using Result = Recovery::FixResult;
  switch (outcome.result) {
    case Result::Completed:
    case Result::Aborted: break;
    case Result::PendingUnfinished:
      return {"ERROR", outcome.problem.Text(), outcome.code, true};
    case Result::InUse:
      // Its own box, since nothing is missing and the disk may be fine.
      return {"* ERROR - Files In Use *",
              "* These Files Are In Use By Another Run - Try Again When It Ends *",
              exit_code::kInUse, false};
    case Result::CannotLock:
    case Result::CannotOpen:
    case Result::ImplausibleLength:
      return {"* ERROR - Cannot Open or Create All Files Needed By The System *",
              "* Check if Any Files Are Missing and That The Disk Is not Full *",
              picked ? exit_code::kCannotOpen : exit_code::kDone, false};
    case Result::CannotCreateTemporary: return {"", "", exit_code::kCannotOpen, false};
    // The view showed the box of a temporary file that cannot be made.
    case Result::NoRoom: return {"", "", exit_code::kCannotOpen, false};
    case Result::RenameFailed: return {"", "", outcome.code, true};
  }
  return {};
}

// A run that could not do its job (an end whose code is not 0) leaves the
// line a batch run writes for the same outcome, for the program to write
// once the screen is closed; the box or the view keeps its own text.
void KeepFailureLine(Program& p, const Recovery::FixOutcome& outcome, const ScreenEnd& end) {
  if (end.code != exit_code::kDone) p.failure = outcome.problem;
}

// Step 9: the data file opened and the new index files created behind the
// initialising box; without memory for the box nothing is opened. What an
// earlier run left half done was finished meanwhile: the user hears of it.
Recovery::FixOutcome OpenFiles(Program& p, Recovery& recovery) {
  screen::WindowManager& windows = *p.windows;
  Recovery::FixOutcome opened{Recovery::FixResult::CannotOpen, 0, {}};
  if (screen::ScopedWindow box{windows, {.x = 21, .y = 12, .width = 37, .height = 1, .attr = 0x1F}}) {
    box.Show();
    windows.WriteAt("*** Initializing, Please Wait ... ***", 0, 1, 1, box.get());
    // Opening a large file set takes a while and draws nothing meanwhile.
    p.console.Present();
    opened = recovery.OpenAllFiles();
  }
  if (!recovery.EarlierRunNote().empty()) {
    p.sound.Beep(2);
    p.messages->ShowMessage("", recovery.EarlierRunNote(), 4);
  }
  return opened;
}

// Step 10: nothing to work on: the box of what opening came to, and the
// end.
[[noreturn]] void RefuseRun(Program& p, const Recovery::FixOutcome& opened, ScreenView& view,
                            bool picked) {
  const ScreenEnd end = ScreenEndOf(opened, picked);
  KeepFailureLine(p, opened, end);
  p.sound.Beep(1);
  p.messages->ShowMessage(end.title, end.text, 4);
  if (view.StatusWin != nullptr) p.windows->CloseWindow(view.StatusWin);
  if (end.run_time_error) RunTimeErrorExit(p, end.code);
  EndRun(p, end.code);
}

// Step 12: the status window, titled and shown.
void ShowStatusWindow(screen::WindowManager& windows, screen::Window* status) {
  if (status != nullptr) status->title = "Fix Module for Address";
  windows.ClearWindow(status);
  windows.SetWindowShown(true, status);
}

// Before step 13: bytes after the data file's last whole record are shown
// in a box and told again once the screen is closed.
void WarnOfPartialRecord(Program& p, const Recovery& recovery) {
  if (recovery.PartialRecordBytes() == 0) return;
  p.sound.Beep(2);
  p.messages->ShowMessage("WARNING", "The Data File Ends In A Partial Record - A Purge Drops It", 4);
  p.warnings.push_back("adrfix: " + MakeDataDir(p.settings.DataPath) + recovery.Names()[0] + ": " +
                       PartialRecordWarning(recovery.PartialRecordBytes()));
}

// Step 13: the purge question; Esc keeps the default "N".
bool AskPurge(Program& p) {
  forms::FieldEditor editor(p.Screen(), p.settings, *p.messages, *p.help, *p.dates, p.sound);
  return forms::AskPurgeDeleted(editor);
}

// Step 15: the pass over the selected data file; what it came to.
// The program's own watch (a terminal run) or one for the pass alone:
// during the pass a signal stops it as Esc at the abort question would,
// also while the question is open. New files that could not all take their
// names end the run as a run-time error with the DOS code (the view has
// said what happened).
Recovery::FixOutcome RunThePass(Program& p, Recovery& recovery, ScreenView& view) {
  if (!recovery.IsSelected()) return {Recovery::FixResult::Completed, 0, {}};
  std::optional<platform::InterruptWatch> own;
  platform::InterruptWatch* interrupts = p.interrupts;
  if (interrupts == nullptr) interrupts = &own.emplace();
  interrupts->AsAbortKey = true;
  view.Interrupts = interrupts;
  const Recovery::FixOutcome outcome = recovery.FixFile(view);
  const ScreenEnd end = ScreenEndOf(outcome, true);
  KeepFailureLine(p, outcome, end);
  if (end.run_time_error) RunTimeErrorExit(p, end.code);
  view.Interrupts = nullptr;
  interrupts->AsAbortKey = false;
  return outcome;
}

// Step 16, completion: the abort hint goes, the screen saver comes back,
// one key ends the run.
void AwaitClosingKey(Program& p, screen::Window* status, std::int16_t saver_delay) {
  screen::WindowManager& windows = *p.windows;
  const int width = status != nullptr ? status->width : 78;
  const char blank_row[] = {'\xFF', '\x01', static_cast<char>(width), ' '};
  windows.WriteAt(std::string_view(blank_row, sizeof blank_row), 0, 1, 23, status);
  p.sound.Beep(2);
  windows.ShowHint(nullptr, "Process Completed - Press Any Key to Continue");
  p.settings.SaverDelay = saver_delay;
  p.keyboard->ReadKeyHook();
  windows.ShowHint(nullptr, "");
}

}  // namespace

void MainFlow(Program& p) {
  // 1. Clear the whole screen.
  p.text.SetAttr(0x07);
  p.text.ClearScreen();

  // 2. StatusRow starts at 1 (the recovery's state): the first file's line
  //    is row 2 of the status window.

  // 3. Data files are opened with the definition's record size even when
  //    their status record says otherwise.
  p.engine->AllowRecordSizeChange = true;

  // 4.-5. The start guards.
  GuardStart(p);

  Recovery recovery(p.definition, *p.engine, p.files, *p.dates);
  recovery.SetMemoMarker(p.MemoMarker);
  recovery.SetMemoryBudget(p.options.memory.value_or(DefaultMemoryBudget()));
  recovery.SetJobs(p.options.jobs.value_or(DefaultJobs()));
  recovery.SetBackup(p.options.backup);
  ScreenView view(p.Screen(), p.console, *p.messages, p.sound);

  // 6. The user picks the data file; every file name is derived from it.
  const std::string picked = PickDataFile(p);
  recovery.ChooseDataFile(picked);

  // 7. The run's main window, not shown yet.
  view.StatusWin = OpenRecoveryWindow(*p.windows);

  // 8. Every file name the run uses begins with DataDir.
  recovery.SetDataDir(MakeDataDir(p.settings.DataPath));

  // 9. Open the data file and create the new index files; an earlier run's
  //    replacement is finished first.
  const Recovery::FixOutcome opened = OpenFiles(p, recovery);

  // 10. Nothing to work on ends the run here.
  if (opened.result != Recovery::FixResult::Completed) RefuseRun(p, opened, view, !picked.empty());
  const TemporariesOnSignal temporaries(recovery, p.interrupts);

  // 11. No screen saver during the run.
  const std::int16_t saved_saver_delay = p.settings.SaverDelay;
  p.settings.SaverDelay = 0;

  // 12. The status window, titled and shown.
  ShowStatusWindow(*p.windows, view.StatusWin);

  // 13. The purge question, after a warning of a partial last record, which
  //     a purge would drop.
  WarnOfPartialRecord(p, recovery);
  recovery.SetPurge(AskPurge(p));

  // 14. The column headings.
  p.windows->WriteAt(
      "Data File    Processed        Status..........................................", 0, 1, 1,
      view.StatusWin);

  // 15. The pass over each selected data file.
  const Recovery::FixOutcome outcome = RunThePass(p, recovery, view);
  p.backup_dir = recovery.BackupDirectory();

  // 16. Completion: one key ends the run.
  if (outcome.result == Recovery::FixResult::Completed)
    AwaitClosingKey(p, view.StatusWin, saved_saver_delay);

  // 17. Hide the status window.
  p.windows->SetWindowShown(false, view.StatusWin);
  p.windows->CloseWindow(view.StatusWin);

  // 18. Clear the whole screen and end the program: exit code 0 when it
  //     completed or the user aborted it, 1 when its new data file could
  //     not be made.
  EndRun(p, ScreenEndOf(outcome, true).code);
}

bool CheckStartPath(platform::Files& files, screen::Keyboard& keyboard,
                    const std::vector<std::string>& args, std::string& data_path) {
  const std::string argument = args.empty() ? std::string("-") : args.front();
  // Options and the global-space tag are looked for in the upper-cased
  // text; the path itself keeps its letter case (POSIX names are
  // case-sensitive). A leading "/" starts an absolute path, not an option.
  const std::string upper = keyboard.UpCaseText(argument);
  if (upper.empty() || upper.front() == '-' || upper.find("MXGV") != std::string::npos) {
    return true;
  }
  data_path = files.ExpandPath(argument);
  // The directory part runs up to and including the last "/". An argument
  // given with a trailing "/" names the directory itself, which must then
  // exist; the full path keeps no trailing "/" (but "/" itself).
  const std::string directory = argument.back() == '/'
                                    ? platform::WithTrailingSlash(data_path)
                                    : std::string(platform::DirectoryPart(data_path));
  return !directory.empty() && util::DirectoryExists(files, directory);
}

std::string RunTimeErrorLine(int code) {
  const std::string_view text =
      platform::dos::ErrorText(code, platform::dos::ErrorReader::kRunTime)
          .value_or("INPUT/OUTPUT ERROR");
  return "Runtime error " + std::to_string(code) + ": " + std::string(text);
}

void RunTimeErrorExit(Program& p, int code) {
  p.run_time_error = code;
  platform::EndProgram(code);
}

}  // namespace adrfix::driver
