# The AVX2 kernels: only this file is built for AVX2; the table that holds
# them is chosen at run time, on processors that have it.
if(TARGET zvq AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|x86_64|AMD64|i.86)$")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/codec/simd_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
endif()
