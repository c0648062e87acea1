# libFuzzer targets for the hostile-input side of the codec (the decode driver
# and both decompressors) and for the GIF layout reader of the picture control. Built only by clang with ORV_FUZZ=ON (scripts/test.sh
# does that in build/fuzz); scripts/fuzz-smoke.sh runs them.
if(ORV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT WIN32)
  set(_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The codec once more, instrumented for coverage.
  file(GLOB _codec_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/codec/*.cpp")
  add_library(zvq_fuzzlib STATIC ${_codec_srcs})
  zvq_simd_flags(zvq_fuzzlib)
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

  # The discovery reply parser reads datagrams from any host of the LAN.
  add_executable(orv_discovery_fuzz ${CMAKE_CURRENT_LIST_DIR}/discovery_fuzz.cpp ${CMAKE_SOURCE_DIR}/net/discovery.cpp
                 ${CMAKE_SOURCE_DIR}/base/config.cpp ${CMAKE_SOURCE_DIR}/base/config_posix.cpp)
  target_include_directories(orv_discovery_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(orv_discovery_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(orv_discovery_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(orv_discovery_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)

  # Writes the seed corpora (encoder output) for the three targets.
  add_executable(zvq_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds.cpp)
  target_compile_options(zvq_fuzz_seeds PRIVATE -fsanitize=address,undefined)
  target_link_options(zvq_fuzz_seeds PRIVATE -fsanitize=address,undefined)
  target_link_libraries(zvq_fuzz_seeds PRIVATE zvq_fuzzlib)
  set_target_properties(zvq_fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()

# Every build replays the checked-in corpus of each target (inputs that once
# crashed included) as an ordinary test, under the native sanitizers and Wine.
foreach(name decode lz rle)
  add_executable(codec_fuzz_replay_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_include_directories(codec_fuzz_replay_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(codec_fuzz_replay_${name} PRIVATE zvq)
  add_test(NAME codec_fuzz_replay_${name}
           COMMAND codec_fuzz_replay_${name} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
endforeach()

add_executable(net_fuzz_replay_discovery ${CMAKE_CURRENT_LIST_DIR}/discovery_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
target_include_directories(net_fuzz_replay_discovery PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(net_fuzz_replay_discovery PRIVATE orv_net)
add_test(NAME net_fuzz_replay_discovery COMMAND net_fuzz_replay_discovery ${CMAKE_CURRENT_LIST_DIR}/corpus/discovery)
