# The SSSE3 and AVX2 kernels: only these files are built for those
# instruction sets; the tables that hold them are chosen at run time, on
# processors that have them. Every target that
# compiles the codec's sources (the library, the fuzz build's instrumented
# copy) calls zvq_simd_flags on itself, since a source property holds only in
# the folder of the target that compiles it.
function(zvq_simd_flags target)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|x86_64|AMD64|i.86)$")
    set_source_files_properties(${CMAKE_SOURCE_DIR}/codec/simd_ssse3.cpp
      TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mssse3")
    set_source_files_properties(${CMAKE_SOURCE_DIR}/codec/simd_avx2.cpp
      TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mavx2")
  endif()
endfunction()

if(TARGET zvq)
  zvq_simd_flags(zvq)
endif()
