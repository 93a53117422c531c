/*
 * Checks how the program ends and how it runs out of memory, both of which travel as a thrown
 * ProgramEnd with an exit code. Exit procedures run newest first, and the memory budget calls the
 * installed new handler when a request does not fit.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/exit_chain.h"
#include "platform/memory.h"

namespace adrfix::platform {
namespace {

TEST(ExitChainTest, RunsInReverseOrderAndEachProcedureOnce) {
  ExitChain chain;
  std::vector<std::string> ran;
  chain.Link("cursor", [&] { ran.push_back("cursor"); });
  chain.Link("keyboard", [&] {
    ran.push_back("keyboard");
    // An exit procedure that ends the program again: the chain goes on from
    // the next procedure, never back into this one.
    try {
      // The nested Run does only \"cursor\", and the outer one then finds the chain empty. That
      // works only if a procedure is unlinked before it is called.
      EndProgram(3);
    } catch (const ProgramEnd&) {
      chain.Run();
    }
  });
  chain.Link("windows", [&] { ran.push_back("windows"); });
  EXPECT_EQ(chain.Names(), (std::vector<std::string>{"windows", "keyboard", "cursor"}));
  chain.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"windows", "keyboard", "cursor"}));
  EXPECT_TRUE(chain.Empty());
}

TEST(ExitChainTest, EndProgramCarriesTheCode) {
  try {
    EndProgram(99);
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 99);
  }
}

TEST(MemoryTest, BudgetCallsTheNewHandler) {
  Memory memory;
  EXPECT_EQ(memory.MaxAvail(), Memory::kUnlimited);
  memory.SetBudget(1000);
  memory.Acquire(600);
  EXPECT_EQ(memory.MaxAvail(), 400u);

  // Static because a new handler is a plain function pointer, so the lambda cannot capture a
  // local.
  static int calls = 0;
  calls = 0;
  std::new_handler previous = std::set_new_handler([] {
    ++calls;
    throw ProgramEnd{8};
  });
  int code = 0;
  try {
    memory.Acquire(401);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  // The handler is global to the process, so it is put back before any check.
  std::set_new_handler(previous);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(code, 8);
  // 600 and 401 would exceed 1000 by one; the refused request must not be charged.
  EXPECT_EQ(memory.Used(), 600u);
  memory.Release(600);
  // A request that fills the budget exactly is still granted.
  memory.Acquire(1000);
  EXPECT_EQ(memory.MaxAvail(), 0u);
}

}  // namespace
}  // namespace adrfix::platform
