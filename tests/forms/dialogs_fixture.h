#pragma once
// A whole forms layer over the headless console and a virtual clock (files
// through FaultFiles), and a fresh temporary directory that is the current
// directory while the rig lives (the parameter file is looked for there).

#include "common/temp_dir.h"
#include "forms_stack.h"

namespace adrfix::forms::testing {

// Made first and removed last, around the whole stack.
struct InTempCurrentDir {
  testkit::TempCurrentDir dir{"dialogs"};
};

struct DialogsRig : InTempCurrentDir, FormsStack<> {
  DialogsRig() : FormsStack(StackOptions{/*redraw=*/false, /*text_console=*/true}) {}
};

}  // namespace adrfix::forms::testing
