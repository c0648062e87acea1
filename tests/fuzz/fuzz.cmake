# libFuzzer targets for the hostile-input side of the codec (the decode driver
# and both decompressors) and for the GIF layout reader of the picture control. Built only by clang with ORV_FUZZ=ON (scripts/test.sh
# does that in build/fuzz); scripts/fuzz-smoke.sh runs them.
if(ORV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT WIN32)
  set(_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The codec once more, instrumented for coverage.
  file(GLOB _codec_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/codec/*.cpp")
  add_library(zvq_fuzzlib STATIC ${_codec_srcs})
  target_include_directories(zvq_fuzzlib PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(zvq_fuzzlib PRIVATE ${_fuzz_flags})
  find_package(Threads REQUIRED)
  target_link_libraries(zvq_fuzzlib PUBLIC Threads::Threads)

  foreach(name decode lz rle)
    add_executable(zvq_${name}_fuzz ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp)
    target_compile_options(zvq_${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(zvq_${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(zvq_${name}_fuzz PRIVATE zvq_fuzzlib)
    set_target_properties(zvq_${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()

  # The GIF reader is portable and stands alone; its seeds are tests/fuzz/gif-seeds.
  add_executable(orv_gif_fuzz ${CMAKE_CURRENT_LIST_DIR}/gif_fuzz.cpp ${CMAKE_SOURCE_DIR}/ui/controls/gif_parser.cpp)
  target_include_directories(orv_gif_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(orv_gif_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(orv_gif_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(orv_gif_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)

  # Writes the seed corpora (encoder output) for the three targets.
  add_executable(zvq_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds.cpp)
  target_compile_options(zvq_fuzz_seeds PRIVATE -fsanitize=address,undefined)
  target_link_options(zvq_fuzz_seeds PRIVATE -fsanitize=address,undefined)
  target_link_libraries(zvq_fuzz_seeds PRIVATE zvq_fuzzlib)
  set_target_properties(zvq_fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
