// The check of the first program argument, which may name the data directory.

#include <string>
#include <vector>

#include "driver/startup.h"
#include "forms/dialogs_fixture.h"

namespace adrfix::driver {
namespace {

using forms::testing::DialogsRig;

class StartPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.dir.MakeDir("Data");
    rig.settings.DataPath = "/kept";
  }
  bool Check(const std::vector<std::string>& args) {
    return CheckStartPath(rig.files, rig.keyboard, args, rig.settings.DataPath);
  }
  DialogsRig rig;
};

TEST_F(StartPathTest, NoArgumentOptionsAndTheGlobalSpaceTagChangeNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-X"}, {"-lcd", "/tmp"}, {"MXGV12345678"}, {"abcmxgv12345678"}, {""}};
  for (const auto& args : cases) {
    EXPECT_TRUE(Check(args)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(rig.settings.DataPath, "/kept");
  }
}

TEST_F(StartPathTest, AnExistingDirectoryBecomesTheDataPath) {
  const std::string data = rig.dir.path() + "/Data";
  const struct {
    std::string argument;
    std::string data_path;
  } cases[] = {
      {data, data},                              // absolute: "/" starts a path, not an option
      {data + "/", data},                        // with the trailing "/"
      {"Data", data},                            // relative to the current directory
      {"./Data/../Data", data},                  // normalised
      {rig.dir.path() + "/Data/NEW", data + "/NEW"},  // the directory part exists
  };
  for (const auto& c : cases) {
    rig.settings.DataPath = "/kept";
    EXPECT_TRUE(Check({c.argument})) << c.argument;
    EXPECT_EQ(rig.settings.DataPath, c.data_path) << c.argument;
  }
}

TEST_F(StartPathTest, ADirectoryWhoseDirectoryPartIsMissingFails) {
  EXPECT_FALSE(Check({"/nonexistent-adrfix-dir/sub"}));
  EXPECT_FALSE(Check({rig.dir.path() + "/Missing/sub"}));
  // With a trailing "/", the named directory itself must exist.
  EXPECT_FALSE(Check({rig.dir.path() + "/Missing/"}));
  // A file is no directory to search.
  rig.dir.Write("plain", "x");
  EXPECT_FALSE(Check({rig.dir.path() + "/plain/"}));
}

}  // namespace
}  // namespace adrfix::driver
