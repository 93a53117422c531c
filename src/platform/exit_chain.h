#pragma once
// The chain of exit procedures and the single way to end the program.
//
// A subsystem that holds a resource links its exit procedure when it starts.
// Every way out (normal end, start guard, fatal engine report, heap exhaustion,
// failed rename, end of a headless key script) throws ProgramEnd; the entry
// point (driver::Run) catches it, runs the chain from its head, and ends
// with the code.

#include <functional>
#include <string>
#include <vector>

namespace adrfix::platform {

// Thrown to end the program. Besides the entry point (and tests), only code
// that must let go of something on the way out catches it, and then throws
// it on or ends the program with the same code: the pass (its temporary
// files), the screen flow's signal guard, the exit chain's own run (an exit
// procedure that ends the program again), --batch (its summary), and a tree
// builder's thread, whose end the reading thread repeats.
struct ProgramEnd {
  int code;
};

// Ends the program with the given exit code through the exit chain.
[[noreturn]] void EndProgram(int code);

class ExitChain {
 public:
  using Procedure = std::function<void()>;

  // Installs `procedure` as the new head; the previous head runs after it.
  void Link(std::string name, Procedure procedure);

  // Runs the linked procedures from the head, i.e. in reverse order of
  // linking. Each is unlinked before it runs, so a procedure that ends the
  // program again cannot run twice.
  void Run();

  // The names of the linked procedures, head first (for tests).
  std::vector<std::string> Names() const;

  bool Empty() const { return links_.empty(); }

 private:
  struct Link_ {
    std::string name;
    Procedure procedure;
  };
  std::vector<Link_> links_;  // back() is the head
};

}  // namespace adrfix::platform
