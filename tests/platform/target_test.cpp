// The Windows build must be the 32-bit x86 program with SSE2 that the codec's
// kernels assume; the native build only has to be the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_paths.h"

TEST(Target, WindowsBuildIs32BitWithSse2) {
#ifdef _WIN32
  EXPECT_EQ(sizeof(void*), 4u);
#if !defined(__SSE2__)
  ADD_FAILURE() << "the Windows build must be compiled with -msse2";
#endif
  EXPECT_TRUE(__builtin_cpu_supports("sse2"));
#else
  GTEST_SKIP() << "native build";
#endif
}

TEST(Target, SharedFolderIsReachable) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(orv_test::ReadFile(orv_test::SharedDir() + "/vectors/quicklz/abcd_x10.in", &bytes));
  EXPECT_EQ(bytes.size(), 40u);
}
