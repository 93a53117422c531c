// The paths of the failure lines as the user gave the data file.

#include "driver/run_report.h"

#include <gtest/gtest.h>

namespace adrfix::driver {
namespace {

TEST(ShownPathsTest, NamesTheDataFilesDirectoryAsItWasTyped) {
  struct Case {
    const char* typed;
    const char* expanded;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"demo/A.ADR", "/w/demo/A.ADR", "/w/demo/MXFIX.A-C", "demo/MXFIX.A-C"},
      {"demo/A.ADR", "/w/demo/A.ADR", "/w/demo/", "demo/"},
      {"demo/A.ADR", "/w/demo/A.ADR", "/w/demo-old/A.A1", "/w/demo-old/A.A1"},  // a link's target
      {"A.ADR", "/w/A.ADR", "/w/MXFIX.JNL", "MXFIX.JNL"},
      {"A.ADR", "/w/A.ADR", "/w/", "./"},
      {"../up/A.ADR", "/up/A.ADR", "/up/MXIOERR.OR", "../up/MXIOERR.OR"},
      {"./x/../d/A.ADR", "/w/d/A.ADR", "/w/d/A.A7", "./x/../d/A.A7"},
      {"/abs/A.ADR", "/abs/A.ADR", "/abs/A.A2", "/abs/A.A2"},
      // In the root directory every path lies below the data file's.
      {"A.ADR", "/A.ADR", "/etc/x", "etc/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownPaths(c.typed, c.expanded)(c.path), c.shown) << c.typed << " " << c.path;
  }
  EXPECT_EQ(ShownPaths()("/w/A.ADR"), "/w/A.ADR");
}

}  // namespace
}  // namespace adrfix::driver
