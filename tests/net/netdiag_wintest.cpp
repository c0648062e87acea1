// The diagnostics' command runners under Wine: cmd.exe from the system
// folder, the report file in the temporary folder written anew, every handle
// closed. Only local commands run here; nothing is sent anywhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/netdiag.h"
#include "test_env.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NetDiag : public testing::Test {
 protected:
  orv_test::PrivateTempFolder temp_{"orv-netdiag"};
  const std::string& folder_ = temp_.path();
};

TEST_F(NetDiag, ReportFileIsInTheTemporaryFolder) {
  char path[MAX_PATH];
  int n = NetStatusPath(path, sizeof path);
  EXPECT_EQ(folder_ + "\\NetStatus.txt", std::string(path));
  EXPECT_EQ(static_cast<int>(folder_.size() + 14), n);
  EXPECT_EQ(0, NetStatusPath(path, folder_.size() + 14)) << "too small an area";
}

// An older, longer report must not leave its tail behind the new one, and
// the report is complete when the call returns.
TEST_F(NetDiag, CommandToFileWritesTheReportAnew) {
  char path[MAX_PATH];
  ASSERT_GT(NetStatusPath(path, sizeof path), 0);
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(300, 'o');
  }
  ASSERT_EQ(1, RunCommandToFile("echo report-1"));
  EXPECT_EQ("report-1\r\n", ReadAll(path));
  // The file is closed: it can be deleted at once.
  EXPECT_TRUE(DeleteFileA(path));
}

TEST_F(NetDiag, CommandTooLongIsRefused) {
  EXPECT_EQ(0, RunCommandToFile(("echo " + std::string(1100, 'x')).c_str()));
  EXPECT_EQ(0, RunHiddenCommand(("echo " + std::string(1100, 'x')).c_str()));
  EXPECT_EQ(0, RunHiddenCommand(nullptr));
}

TEST_F(NetDiag, HiddenCommandRuns) {
  std::string marker = folder_ + "\\hidden.txt";
  ASSERT_EQ(1, RunHiddenCommand(("echo done> \"" + marker + "\"").c_str()));
  // It does not wait for the command.
  for (int i = 0; i < 100 && ReadAll(marker).empty(); ++i) Sleep(50);
  EXPECT_EQ("done\r\n", ReadAll(marker));
}

// Wine's netsh has no Chinese wireless section: the output stays as it was.
TEST_F(NetDiag, WlanReportWithoutAWirelessSection) {
  char out[64] = "kept";
  ReadWlanInterfaceText(out, sizeof out);
  EXPECT_STREQ("kept", out);
}

}  // namespace
