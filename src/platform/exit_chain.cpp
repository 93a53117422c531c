/*
 * Ends the program by exception and keeps a stack of named procedures, run last linked first.
 */
#include "platform/exit_chain.h"

namespace adrfix::platform {

void EndProgram(int code) { throw ProgramEnd{code}; }

void ExitChain::Link(std::string name, Procedure procedure) {
  links_.push_back({std::move(name), std::move(procedure)});
}

void ExitChain::Run() {
  while (!links_.empty()) {
    // Moved out before pop_back, which destroys the element that holds it.
    Procedure procedure = std::move(links_.back().procedure);
    links_.pop_back();
    if (procedure) procedure();
  }
}

std::vector<std::string> ExitChain::Names() const {
  std::vector<std::string> names;
  for (auto it = links_.rbegin(); it != links_.rend(); ++it) names.push_back(it->name);
  return names;
}

}  // namespace adrfix::platform
