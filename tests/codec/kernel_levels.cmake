# The codec forced to a lower kernel level through ZVQ_KERNELS, as a user on a
# faulty processor would: the start-up choice honours it, and the fixed
# script still hashes to the same bytes on the scalar, SSE2 and SSSE3 tables.
foreach(level scalar sse2 ssse3)
  if(TARGET codec_simd_kernels_test)
    add_test(NAME codec_kernel_choice_${level}
      COMMAND codec_simd_kernels_test --gtest_filter=SimdChoice.StartUpChoiceFollowsTheEnvironment)
    set_tests_properties(codec_kernel_choice_${level} PROPERTIES ENVIRONMENT "ZVQ_KERNELS=${level}" TIMEOUT 120)
  endif()
  if(TARGET codec_determinism_test)
    add_test(NAME codec_determinism_${level} COMMAND codec_determinism_test)
    set_tests_properties(codec_determinism_${level} PROPERTIES ENVIRONMENT "ZVQ_KERNELS=${level}" TIMEOUT 600)
  endif()
endforeach()
