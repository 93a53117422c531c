#include "driver/entry.h"

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "driver/batch.h"
#include "driver/check_report.h"
#include "driver/exit_codes.h"
#include "driver/json.h"
#include "driver/run_report.h"
#include "platform/output.h"
#include "platform/clocks.h"
#include "platform/headless_console.h"
#include "platform/interrupts.h"
#include "platform/key_script.h"
#include "platform/posix_files.h"
#include "platform/shared_block.h"
#include "platform/speakers.h"
#include "platform/standard_streams.h"
#include "platform/terminal_console.h"

namespace adrfix::driver {

namespace {

// Runs the exit chain to its end. An exit procedure that ends the program
// again does not change the exit code; the chain goes on with the rest.
void RunExitChain(platform::ExitChain& chain) {
  while (!chain.Empty()) {
    try {
      chain.Run();
    } catch (const platform::ProgramEnd&) {
    }
  }
}

// Whether the command line asks for a JSON summary, looked for in the words
// themselves, so that a command line the options refuse still gets one.
bool AsksForJson(const std::vector<std::string>& args, const char*& mode) {
  bool json = false;
  mode = nullptr;
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--json") json = true;
    if (args[i] == "--batch") mode = "batch";
    if (args[i] == "--check") mode = "check";
  }
  return json;
}

// A command line that cannot be used: one line on standard error (and with
// --json the object on standard output), exit_code::kUsage.
int UsageError(const std::vector<std::string>& args, const std::string& error, std::ostream& out,
               std::ostream& err) {
  const std::string message = error + " (try --help)";
  err << "adrfix: " << message << "\n";
  const char* mode = nullptr;
  if (AsksForJson(args, mode)) {
    JsonObject json;
    if (mode != nullptr) json.String("mode", mode);
    json.String("result", "usage").Integer("exit_code", exit_code::kUsage).String("message", message);
    out << json.Text() << "\n";
  }
  return WithOutputChecked(exit_code::kUsage, out, err);
}

// The options; the exit code when they end the run here (a usage error,
// the help text, the version: a write of these that fails is a failure).
std::optional<int> ReadOptions(const std::vector<std::string>& args, Options& options,
                               std::ostream& out, std::ostream& err) {
  std::string error;
  if (!ParseOptions(args, options, error)) return UsageError(args, error, out, err);
  if (options.help || options.version) {
    out << (options.help ? HelpText() : VersionText() + "\n");
    return WithOutputChecked(exit_code::kDone, out, err);
  }
  return std::nullopt;
}

// The date order of --date-order or ADRFIX_DATE_ORDER (an empty variable
// counts as unset) into `country`; a variable that holds no date order is
// a usage error, whose exit code this gives.
std::optional<int> TakeDateOrder(const std::vector<std::string>& args, const Options& options,
                                 util::CountrySettings& country, std::ostream& out,
                                 std::ostream& err) {
  if (options.date_order) {
    country.date_order = *options.date_order;
    return std::nullopt;
  }
  const char* variable = std::getenv("ADRFIX_DATE_ORDER");
  if (variable == nullptr || *variable == '\0') return std::nullopt;
  if (!util::ParseDateOrder(variable, country.date_order))
    return UsageError(args,
                      "invalid date order '" + std::string(variable) +
                          "' in ADRFIX_DATE_ORDER (MDY, DMY or YMD)",
                      out, err);
  return std::nullopt;
}

// `adrfix --check PATH`: the read-only check, without a console.
int CheckMode(const Options& options, const PlatformOverrides& pieces, std::ostream& out,
              std::ostream& err) {
  platform::IgnoreBrokenPipe();
  std::unique_ptr<platform::Files> own_files;
  platform::Files* files = GivenOr<platform::PosixFiles>(pieces.files, own_files);
  return WithOutputChecked(
      RunCheck(*files, *pieces.country, options.params.at(1), out, err, options.json, options.quiet),
      out, err);
}

// Start-up step 1, the run time's own set-up: the console (headless, or the
// terminal taken over) unless the caller gave one, then the other platform
// pieces. A terminal run owns the interrupt signals from before the
// terminal is taken over until after it is given back. False, with the
// message on `err` and the exit code in `failure`, when the console cannot
// be had (a key script that cannot be used is a usage error).
bool MakePlatform(const Options& options, PlatformOverrides& pieces, OwnedPlatform& owned,
                  std::optional<platform::InterruptWatch>& interrupts,
                  platform::TerminalConsole*& terminal, std::ostream& err, int& failure) {
  failure = 1;
  std::string error;
  if (pieces.console == nullptr) {
    if (options.headless) {
      platform::KeyScript script;
      if (options.keys && !script.Load(*options.keys, error)) {
        err << "adrfix: key script " << *options.keys << ": " << error << "\n";
        failure = exit_code::kUsage;
        return false;
      }
      auto clock = std::make_unique<platform::VirtualClock>(
          options.clock.value_or(platform::DateTime{}));
      auto console = std::make_unique<platform::HeadlessConsole>(*clock, std::move(script));
      if (options.screens && !console->OpenSnapshotFile(*options.screens, options.attrs)) {
        err << "adrfix: cannot write the screen snapshots to " << *options.screens << "\n";
        return false;
      }
      pieces.headless = console.get();
      pieces.console = console.get();
      if (pieces.clock == nullptr) pieces.clock = clock.get();
      owned.clock = std::move(clock);
      owned.console = std::move(console);
    } else {
      auto console = std::make_unique<platform::TerminalConsole>();
      if (interrupts.emplace().Active()) {
        console->WatchInterrupts(&*interrupts);
        pieces.interrupts = &*interrupts;
      }
      if (!console->Start(error)) {
        err << "adrfix: " << error << "\n";
        return false;
      }
      terminal = console.get();
      pieces.console = console.get();
      owned.console = std::move(console);
    }
  }
  pieces.clock = GivenOr<platform::RealClock>(pieces.clock, owned.clock);
  pieces.files = GivenOr<platform::PosixFiles>(pieces.files, owned.files);
  pieces.speaker =
      GivenOr<platform::ConsoleSpeaker>(pieces.speaker, owned.speaker, *pieces.console);
  pieces.memory = GivenOr<platform::Memory>(pieces.memory, owned.memory);
  pieces.shared = GivenOr<platform::SysVSharedBlock>(pieces.shared, owned.shared);
  return true;
}

// The interactive run: start-up, the main flow, then the exit chain in
// reverse order and what is reported after it; the exit code.
int RunProgram(Program& program, platform::TerminalConsole* terminal,
               const PlatformOverrides& overrides, std::ostream& err) {
  // The console's shutdown is the first exit procedure, so it runs last and
  // the terminal is restored after everything else has let go.
  program.exit_chain.Link("console", [terminal] {
    if (terminal != nullptr) terminal->Shutdown();
  });

  int code = 0;
  try {
    StartUp(program);
    if (overrides.after_start_up) overrides.after_start_up(program);
    MainFlow(program);
  } catch (const platform::ProgramEnd& end) {
    code = end.code;
  } catch (...) {
    // Whatever else escapes, the terminal is restored before it goes on.
    RunExitChain(program.exit_chain);
    throw;
  }
  if (overrides.before_exit_chain) overrides.before_exit_chain(program.exit_chain);
  RunExitChain(program.exit_chain);
  if (program.headless != nullptr) program.headless->Finish();
  // What a run that could not do its job came to, now that the screen is
  // closed: the line a batch run writes.
  for (const auto& failure : {program.failure, program.fatal_reporter.Failure()}) {
    if (failure) ReportFailure(err, failure->file, failure->what, failure->reason);
  }
  if (program.run_time_error) err << RunTimeErrorLine(*program.run_time_error) << "\n";
  for (const std::string& warning : program.warnings) err << warning << "\n";
  if (!program.backup_dir.empty()) program.out << BackupLine(program.backup_dir) << "\n";
  return code;
}

}  // namespace

int Run(const std::vector<std::string>& args, const PlatformOverrides& overrides) {
  std::ostream& out = overrides.out ? *overrides.out : std::cout;
  std::ostream& err = overrides.err ? *overrides.err : std::cerr;

  // 1. The options.
  Options options;
  if (const std::optional<int> code = ReadOptions(args, options, out, err)) return *code;

  // 2. The country settings, taken once and the same way in every mode, so
  //    that the date keys of a batch run, a check and an interactive run
  //    agree.
  //    A date order given by --date-order, else by ADRFIX_DATE_ORDER, takes
  //    the locale's place, so that every user and every cron job of a set
  //    builds and checks its date keys in the one order.
  PlatformOverrides pieces = overrides;
  if (!pieces.country) pieces.country = util::CountryFromLocale();
  if (const std::optional<int> code = TakeDateOrder(args, options, *pieces.country, out, err))
    return *code;

  // 3. The modes without a screen.
  if (options.batch) return RunBatch(options, pieces, out, err);
  if (options.check) return CheckMode(options, pieces, out, err);

  // 4. The platform.
  std::optional<platform::InterruptWatch> interrupts;
  OwnedPlatform owned;
  pieces.out = &out;
  pieces.err = &err;
  platform::TerminalConsole* terminal = nullptr;
  int failure = 0;
  if (!MakePlatform(options, pieces, owned, interrupts, terminal, err, failure)) return failure;
  environment::EnvironmentSettings settings =
      overrides.environment ? *overrides.environment : environment::SettingsFromProcessEnvironment();

  // 5. The program: start-up, the main flow, the exit chain.
  Program program(std::move(options), std::move(owned), pieces, std::move(settings));
  return RunProgram(program, terminal, overrides, err);
}

int Main(int argc, char** argv) {
  // Before any file is opened: a standard stream closed by the caller would
  // otherwise be the first file the program opens, and its output (batch
  // progress, a report) would land in that file.
  platform::OpenMissingStandardStreams();
  platform::IgnoreFileSizeLimitSignal();
  // The locale of the environment, for every mode: the country settings
  // (date order, separators) and the terminal's character set come from it.
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv, argv + argc);
  return Run(args);
}

}  // namespace adrfix::driver
