#include "environment/environment.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/paths.h"

namespace adrfix::environment {

namespace gs = global_space;

Environment* Environment::heap_handler_owner_ = nullptr;

EnvironmentSettings SettingsFromProcessEnvironment() {
  EnvironmentSettings settings;
  if (const char* company = std::getenv("ADRFIX_COMPANY"); company && *company)
    settings.company_name = company;
  return settings;
}

Environment::Environment(platform::TextConsole& text, platform::Files& files,
                         platform::Memory& memory, platform::ExitChain& exit_chain,
                         platform::SharedBlock& shared, std::vector<std::string> params,
                         EnvironmentSettings settings)
    : text_(text),
      files_(files),
      memory_(memory),
      exit_chain_(exit_chain),
      shared_(shared),
      params_(std::move(params)),
      settings_(std::move(settings)) {}

Environment::~Environment() {
  if (heap_handler_installed_ && heap_handler_owner_ == this) {
    std::set_new_handler(previous_new_handler_);
    heap_handler_owner_ = nullptr;
  }
  if (attached_) shared_.Detach();
  if (own_block_) memory_.Release(own_block_size_);
}

// --- Global variable space and program path ------------------------------------

void Environment::SetUpEnvironment() {
  // 1. Locate the handed-over block or allocate a standalone one.
  if (!FindGlobalSpace(gs::kSignatureText, gs::kPayloadSize, GlobalBlock, SpaceAllocated)) {
    text_.WriteLine("Unable To Locate/Allocate The Requested Global Variable Space");
    platform::EndProgram(0);
  }
  // 2. The program's own path.
  FindProgramPath();
  // 3. Fill a standalone block, convert a handed-over one.
  InitGlobalSpace(GlobalBlock);
  // 4. The exit procedure.
  exit_chain_.Link("global variable space", [this] { ReleaseGlobalSpace(); });
}

bool Environment::FindGlobalSpace(std::string_view signature, std::size_t payload_size,
                                  std::uint8_t*& block, bool& allocated) {
  signature = signature.substr(0, 8);
  block = nullptr;
  const std::size_t block_size = payload_size + gs::kHeaderSize;

  for (std::size_t i = 1; i < params_.size() && block == nullptr; ++i) {
    const std::string& param = params_[i];
    if (param.compare(0, gs::kTagPrefix.size(), gs::kTagPrefix) != 0) continue;
    const std::string_view digits = std::string_view(param).substr(gs::kTagPrefix.size());
    // A tag needs all 8 characters; a shorter one names no block.
    if (digits.size() < gs::kTagDigits) continue;
    const std::uint32_t key = TagToPointer(digits);
    // Key 0 is IPC_PRIVATE, which would make a fresh segment: never a hand-over.
    if (key == 0) continue;
    // The segment must exist, be ours and hold a whole block.
    if (shared_.Attach(key, gs::kBlockSize) != platform::AttachResult::kOk) continue;
    std::uint8_t* candidate = shared_.Data();
    if (SignatureMatches(candidate, signature)) {
      block = candidate;
      attached_ = true;
      allocated = false;
    } else {
      shared_.Detach();
    }
  }

  if (block == nullptr) {
    // The memory budget and the heap both end in the heap exhaustion box
    // when the block cannot be had; a nothrow allocation without a handler
    // gives no block, reported by the caller.
    memory_.Acquire(block_size);
    own_block_.reset(new (std::nothrow) std::uint8_t[block_size]());
    if (own_block_) {
      own_block_size_ = block_size;
      block = own_block_.get();
      StoreCounted(block + gs::kSignature, gs::kSignatureArea, signature);
      const auto size32 = static_cast<std::uint32_t>(block_size);
      for (int b = 0; b < 4; ++b)
        block[gs::kBlockSizeField + b] = static_cast<std::uint8_t>(size32 >> (8 * b));
      allocated = true;
    } else {
      memory_.Release(block_size);
    }
  }
  return block != nullptr;
}

void Environment::FindProgramPath() {
  // The running program's file, as the kernel names it.
  std::string path;
  char buffer[4096];
  const ssize_t length = ::readlink(settings_.exe_link.c_str(), buffer, sizeof buffer);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    path.assign(buffer, static_cast<std::size_t>(length));
  } else {
    // Not found: the current directory followed by /UNKNOWN.EXE, without a
    // doubled separator in the root directory.
    std::string current;
    if (files_.CurrentDirectory(current) != platform::dos::kOk) current = "/";
    path = platform::WithTrailingSlash(current) + "UNKNOWN.EXE";
  }
  ProgramPath = path;

  // The name part without directory and extension.
  std::string name(platform::NamePart(ProgramPath));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  ProgramBase = name;
}

void Environment::InitGlobalSpace(std::uint8_t* block) {
  Globals = block + gs::kHeaderSize;
  if (SpaceAllocated) {
    StoreCounted(block + gs::kOpaqueText8, gs::kOpaqueText8Area, "********");
    StoreCounted(block + gs::kProgramName, gs::kProgramNameArea, ProgramBase);
    block[gs::kAccessLevel] = 0;
    StoreCounted(block + gs::kCompanyName, gs::kCompanyNameArea, settings_.company_name);
    StoreCounted(block + gs::kOpaqueText79, gs::kOpaqueText79Area, "");
    block[gs::kTextForm] = gs::kCountedForm;
    StartedFromMenu = false;
    return;
  }
  StartedFromMenu = true;
  if (block[gs::kTextForm] == gs::kNulForm) {
    NulToCounted(block + gs::kOpaqueText8, gs::kOpaqueText8Area);
    NulToCounted(block + gs::kProgramName, gs::kProgramNameArea);
    NulToCounted(block + gs::kCompanyName, gs::kCompanyNameArea);
    NulToCounted(block + gs::kOpaqueText79, gs::kOpaqueText79Area);
    block[gs::kTextForm] = gs::kCountedForm;
  }
}

void Environment::ReleaseGlobalSpace() {
  if (SpaceAllocated && own_block_) {
    own_block_.reset();
    memory_.Release(own_block_size_);
    own_block_size_ = 0;
  }
  // A handed-over block belongs to the menu program: only let go of it.
  if (attached_) {
    shared_.Detach();
    attached_ = false;
  }
  GlobalBlock = nullptr;
  Globals = nullptr;
}

// --- Heap exhaustion and file handles --------------------------------------------

void Environment::NewHandler() {
  if (heap_handler_owner_ != nullptr &&
      std::this_thread::get_id() == heap_handler_owner_->heap_handler_thread_) {
    heap_handler_owner_->HeapExhausted(1);
  }
  throw std::bad_alloc();
}

void Environment::InstallHeapHandler() {
  previous_new_handler_ = std::set_new_handler(&Environment::NewHandler);
  heap_handler_owner_ = this;
  heap_handler_thread_ = std::this_thread::get_id();
  heap_handler_installed_ = true;
}

int Environment::HeapExhausted(std::size_t size) {
  if (size == 0) return 0;
  // A failure while the box itself is shown ends the program at once.
  if (in_heap_exhausted_) platform::EndProgram(HeapExhaustedExitCode);
  in_heap_exhausted_ = true;

  static constexpr std::string_view kMessage = "NOT ENOUGH MEMORY Press Any Key to Continue";
  static constexpr int kColumn = (platform::kScreenCols - static_cast<int>(kMessage.size())) / 2;
  char top[kMessage.size() + 4];
  char bottom[kMessage.size() + 4];
  std::memset(top, '\xC4', sizeof top);
  std::memset(bottom, '\xC4', sizeof bottom);
  top[0] = '\xDA';
  top[sizeof top - 1] = '\xBF';
  bottom[0] = '\xC0';
  bottom[sizeof bottom - 1] = '\xD9';

  text_.ClearScreen();
  text_.SetAttr(0x70);
  text_.GotoXY(kColumn, 10);
  text_.WriteLine(std::string_view(top, sizeof top));
  text_.GotoXY(kColumn, 11);
  text_.Write("\xB3 ");
  text_.Write(kMessage);
  text_.WriteLine(" \xB3");
  text_.GotoXY(kColumn, 12);
  text_.WriteLine(std::string_view(bottom, sizeof bottom));
  text_.SetAttr(0x07);
  text_.ReadKey();
  text_.ClearScreen();
  platform::EndProgram(HeapExhaustedExitCode);
}

void Environment::ExtendHandles() {
  HandleTableInUse = false;
  exit_chain_.Link("file handles", [this] { RestoreHandles(); });

  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= static_cast<rlim_t>(kWantedHandles))
    return;
  if (limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t saved = limit.rlim_cur;
  rlim_t wanted = kWantedHandles;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) wanted = limit.rlim_max;
  if (wanted <= saved) return;
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  SavedHandleCount = saved;
  HandleTableInUse = true;
}

void Environment::RestoreHandles() {
  if (!HandleTableInUse) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = static_cast<rlim_t>(SavedHandleCount);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  HandleTableInUse = false;
}

}  // namespace adrfix::environment
