// DOS paths found on the host: drives, separators and case.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/host_paths.h"
#include "test_support.h"

namespace orvane::test {
namespace {

class HostPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& r = root_.path();
    for (const char* d : {"/c", "/c/PCB", "/c/PCB/MAIN", "/c/Clash", "/elsewhere"}) {
      ::mkdir((r + d).c_str(), 0755);
    }
    for (const char* f :
         {"/c/PCB/MAIN/USERS", "/c/PCB/MAIN/users.inf", "/c/Clash/abc", "/c/Clash/ABC"}) {
      sample::write_file(r + f, "x");
    }
    host_.vars["ORVANE_DRIVE_C"] = r + "/c/";  // a trailing slash is allowed
    host_.cwd = r + "/elsewhere";
  }

  TempDir root_;
  TestHost host_;
};

TEST_F(HostPathsTest, ResolvesDrivesSeparatorsAndCase) {
  const std::string r = root_.path();
  struct {
    std::string path;
    std::string cwd;  // empty: outside the drive
    std::optional<std::string> expected;
  } cases[] = {
      {"C:\\PCB\\MAIN\\USERS", "", r + "/c/PCB/MAIN/USERS"},
      {"c:/pcb/main/Users", "", r + "/c/PCB/MAIN/USERS"},
      {"C:\\PCB\\MAIN\\USERS.INF", "", r + "/c/PCB/MAIN/users.inf"},
      {"C:\\PCB\\\\MAIN\\USERS", "", r + "/c/PCB/MAIN/USERS"},
      // Drive-relative: from the current directory when it lies on the drive...
      {"C:USERS", r + "/c/PCB/MAIN", r + "/c/PCB/MAIN/USERS"},
      {"C:MAIN\\USERS", r + "/c/PCB", r + "/c/PCB/MAIN/USERS"},
      // ...else from the drive's directory.
      {"C:PCB\\MAIN\\USERS", "", r + "/c/PCB/MAIN/USERS"},
      {"C:USERS", r + "/cx", r + "/c/USERS"},
      // Host paths: relative to the current directory, "\" a separator too.
      {"MAIN\\USERS", r + "/c/PCB", "./MAIN/USERS"},
      {r + "/C/pcb/MAIN/users", "", r + "/c/PCB/MAIN/USERS"},
      // A name that is not there is the name as spelled.
      {"C:\\PCB\\NONE\\USERS", "", r + "/c/PCB/NONE/USERS"},
      // Several names match ignoring case and none exactly: nothing.
      {"C:\\CLASH\\Abc", "", std::nullopt},
      {"C:\\Clash\\abc", "", r + "/c/Clash/abc"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    host_.cwd = c.cwd.empty() ? r + "/elsewhere" : c.cwd;
    HostPaths paths(host_);
    EXPECT_EQ(paths.resolve(c.path), c.expected) << c.path << " from " << host_.cwd;
  }
  EXPECT_EQ(host_.err_text, "orvane: " + r + "/c/Clash: several entries match Abc ignoring case " +
                                "(ABC, abc) and none matches exactly\n");
}

TEST_F(HostPathsTest, OpensAndTestsThroughTheMapping) {
  HostPaths paths(host_);
  EXPECT_TRUE(paths.open("c:\\pcb\\main\\users.INF").file);
  EXPECT_TRUE(paths.exists("C:\\PCB\\MAIN"));
  EXPECT_FALSE(paths.exists("C:\\PCB\\MAIN\\PCBNDX.A"));
  EXPECT_FALSE(paths.open("C:\\PCB\\MAIN\\PCBNDX.A").file);
}

TEST_F(HostPathsTest, AnUnmappedDriveNamesNothingAndIsToldOncePerDrive) {
  host_.vars["ORVANE_DRIVE_E"] = "";
  HostPaths paths(host_);
  EXPECT_FALSE(paths.exists("D:\\PCB\\USERS"));
  EXPECT_FALSE(paths.open("d:\\PCB\\USERS").file);
  EXPECT_FALSE(paths.open("E:USERS").file);
  EXPECT_EQ(host_.err_text,
            "orvane: drive D: is not mapped to a host directory; set ORVANE_DRIVE_D\n"
            "orvane: drive E: is not mapped to a host directory; set ORVANE_DRIVE_E\n");
}

}  // namespace
}  // namespace orvane::test
