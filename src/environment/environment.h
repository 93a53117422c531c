#pragma once
// The program environment: the global variable space shared with the menu
// program, the program's own path, the heap exhaustion handler and the
// open-file limit.
//
// Start-up calls, in the program's start-up order:
//   InstallHeapHandler()   step 2: failed allocations end in the
//                          "NOT ENOUGH MEMORY" box
//   SetUpEnvironment()     step 3: locate (MXGV tag) or allocate the global
//                          variable space, find the program path, link
//                          ReleaseGlobalSpace into the exit chain
//   ExtendHandles()        step 5: raise the soft open-file limit to 255,
//                          link RestoreHandles into the exit chain

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "environment/global_space.h"
#include "platform/exit_chain.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/shared_block.h"
#include "platform/text_console.h"

namespace adrfix::environment {

// The company name of a standalone block, unless the settings or the
// environment variable ADRFIX_COMPANY give another.
inline constexpr std::string_view kDefaultCompanyName = "Address Database";
inline constexpr int kWantedHandles = 255;

struct EnvironmentSettings {
  // The company-name text written into a standalone block (cut to 40).
  std::string company_name = std::string(kDefaultCompanyName);
  // The link that names the running program's file.
  std::string exe_link = "/proc/self/exe";
};

// The settings with ADRFIX_COMPANY (when set and not empty) as company name.
EnvironmentSettings SettingsFromProcessEnvironment();

class Environment {
 public:
  // `params` are the command-line parameters, params[0] the program name.
  // `shared` attaches a block handed over by the menu program.
  Environment(platform::TextConsole& text, platform::Files& files, platform::Memory& memory,
              platform::ExitChain& exit_chain, platform::SharedBlock& shared,
              std::vector<std::string> params, EnvironmentSettings settings = {});
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // --- Global variable space and program path -------------------------------

  // Start-up step: may end the program (exit code 0) with "Unable To
  // Locate/Allocate The Requested Global Variable Space".
  void SetUpEnvironment();
  // Locates the block through the first MXGV tag whose segment passes the
  // checks and the signature test, else allocates payload_size + 13 bytes and
  // writes the signature and block size. False when there is no block.
  bool FindGlobalSpace(std::string_view signature, std::size_t payload_size,
                       std::uint8_t*& block, bool& allocated);
  // Fills ProgramPath and ProgramBase.
  void FindProgramPath();
  // Sets Globals and StartedFromMenu and fills (standalone) or converts
  // (handed over, text form 'C') the block.
  void InitGlobalSpace(std::uint8_t* block);
  // The exit procedure: frees a block we allocated, detaches a handed-over one.
  void ReleaseGlobalSpace();

  // --- Heap exhaustion and file handles ---------------------------------------

  // Makes HeapExhausted the handler of failed allocations (std::set_new_handler).
  void InstallHeapHandler();
  // Size 0: returns 0. Otherwise shows the "NOT ENOUGH MEMORY" box, waits for a
  // key and ends the program with HeapExhaustedExitCode; never returns.
  int HeapExhausted(std::size_t size);
  // Links RestoreHandles, then raises the soft RLIMIT_NOFILE to at least 255
  // (as far as the hard limit allows) when it is lower.
  void ExtendHandles();
  // The exit procedure: gives the soft limit its old value back.
  void RestoreHandles();

  // --- State ----------------------------------------------------------------
  std::uint8_t* GlobalBlock = nullptr;  // the block in use
  std::uint8_t* Globals = nullptr;      // GlobalBlock + 13, the payload
  bool SpaceAllocated = false;          // we allocated the block (standalone)
  bool StartedFromMenu = false;         // the block came through the MXGV tag
  std::string ProgramPath;              // the running program's full file name
  std::string ProgramBase;              // its name without directory and extension

  // The exit code after the "NOT ENOUGH MEMORY" box (the program's own
  // choice; 0 unless it sets one).
  int HeapExhaustedExitCode = 0;

  bool HandleTableInUse = false;        // the raised open-file limit is in effect
  std::uint64_t SavedHandleCount = 0;   // the soft open-file limit before

 private:
  static void NewHandler();

  platform::TextConsole& text_;
  platform::Files& files_;
  platform::Memory& memory_;
  platform::ExitChain& exit_chain_;
  platform::SharedBlock& shared_;
  std::vector<std::string> params_;
  EnvironmentSettings settings_;

  std::unique_ptr<std::uint8_t[]> own_block_;  // a standalone block
  std::size_t own_block_size_ = 0;
  bool attached_ = false;                      // shared_ holds the block
  bool in_heap_exhausted_ = false;
  std::new_handler previous_new_handler_ = nullptr;
  bool heap_handler_installed_ = false;

  // std::set_new_handler takes a plain function, so the handler finds its
  // environment through this one pointer, set while the handler is installed.
  static Environment* heap_handler_owner_;
  // The thread that installed the handler, the one that may show the box; on
  // any other thread a failed allocation throws std::bad_alloc, and that
  // thread's owner reports it here.
  std::thread::id heap_handler_thread_;
};

}  // namespace adrfix::environment
