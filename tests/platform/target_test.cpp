// The Windows build is the 32-bit x86 program with SSE2 that the codec's
// kernels assume (the program as it ships), or the x86-64 build of the same
// sources that machines without 32-bit support test; the native build only
// has to be the host.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <string>

#include "test_paths.h"

TEST(Target, WindowsBuildIsTheArchitectureItWasBuiltFor) {
#ifdef _WIN32
#if defined(__i386__)
  EXPECT_EQ(sizeof(void*), 4u);
  // The shipped build must not have become a 64-bit one on its way.
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) EXPECT_TRUE(wow64);
#elif defined(__x86_64__)
  EXPECT_EQ(sizeof(void*), 8u);
  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64) << "an x86-64 program runs natively";
#else
  ADD_FAILURE() << "the Windows build is for i686 or x86_64 only";
#endif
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
