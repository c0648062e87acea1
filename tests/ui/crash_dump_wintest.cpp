// The crash-dump filter with real exception pointers: a vectored handler
// catches an exception raised in this process, hands its pointers to the
// filter, and lets the program go on. The dump is read back by its own
// layout: signature, and the exception stream naming our thread and code.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ui/app/crash_dump.h"

namespace {

const DWORD kTestCode = 0xE0C0FFEE;
LONG g_filter_result = 0;
DWORD g_seen_thread = 0;

LONG CALLBACK CatchTestException(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != kTestCode) return EXCEPTION_CONTINUE_SEARCH;
  g_seen_thread = GetCurrentThreadId();
  g_filter_result = CrashDumpFilter(pointers);
  return EXCEPTION_CONTINUE_EXECUTION;  // a continuable exception: RaiseException returns
}

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::string& data, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= data.size()) memcpy(&v, data.data() + at, 4);
  return v;
}

class CrashDump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CrashDumpPath(path_, sizeof(path_)));
    DeleteFileA(path_);
    handler_ = AddVectoredExceptionHandler(1, CatchTestException);
  }
  void TearDown() override {
    RemoveVectoredExceptionHandler(handler_);
    DeleteFileA(path_);
  }
  void Raise() {
    g_filter_result = 0;
    ULONG_PTR argument = 42;
    RaiseException(kTestCode, 0, 1, &argument);
  }
  char path_[MAX_PATH];
  void* handler_ = nullptr;
};

TEST_F(CrashDump, WritesTheExceptionOfTheFaultingThread) {
  std::string path(path_);
  EXPECT_NE(path.find("\\OrvicastCrash.dmp"), std::string::npos);
  Raise();
  EXPECT_EQ(g_filter_result, EXCEPTION_EXECUTE_HANDLER);
  std::string dump = ReadAll(path_);
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  uint32_t streams = U32(dump, 8), directory = U32(dump, 12);
  bool found = false;
  for (uint32_t i = 0; i < streams; ++i) {
    size_t entry = directory + 12 * i;
    if (U32(dump, entry) != 6) continue;  // the exception stream
    size_t at = U32(dump, entry + 8);
    EXPECT_EQ(U32(dump, at), g_seen_thread);
    EXPECT_EQ(U32(dump, at + 8), kTestCode);  // after the thread id and its alignment word
    found = true;
  }
  EXPECT_TRUE(found) << "no exception stream";
}

TEST_F(CrashDump, KeepsTheFirstDump) {
  HANDLE file = CreateFileA(path_, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "earlier", 7, &written, nullptr);
  CloseHandle(file);
  Raise();
  EXPECT_EQ(g_filter_result, EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(ReadAll(path_), "earlier");
}

// A dump that fails half-way (a full disk, a process that cannot be read)
// leaves nothing behind: the next crash writes its own.
bool FailHalfWay(HANDLE file, EXCEPTION_POINTERS*) {
  DWORD written = 0;
  WriteFile(file, "MDMP partial", 12, &written, nullptr);
  return false;
}

TEST_F(CrashDump, AFailedDumpLeavesNoFileAndTheNextCrashIsDumped) {
  EXCEPTION_POINTERS none = {};
  EXPECT_FALSE(WriteCrashDump(path_, &none, FailHalfWay));
  EXPECT_EQ(GetFileAttributesA(path_), INVALID_FILE_ATTRIBUTES) << "the partial dump is deleted";
  Raise();
  EXPECT_EQ(g_filter_result, EXCEPTION_EXECUTE_HANDLER);
  std::string dump = ReadAll(path_);
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  EXPECT_NE(dump.substr(0, 12), "MDMP partial");
}

}  // namespace
