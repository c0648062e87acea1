# The session end to end under Wine against the native test projector. The
# projector is a Linux program, so the Windows build makes it with the host
# compiler from this same tree.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET orv_client AND TARGET zvq)
  add_executable(client_session_e2e ${CMAKE_CURRENT_LIST_DIR}/session_e2e.cpp)
  target_link_libraries(client_session_e2e PRIVATE orv_client zvq orv_test_common GTest::gtest_main)
  add_executable(fake_ping ${CMAKE_CURRENT_LIST_DIR}/fake_ping.cpp)

  include(ExternalProject)
  ExternalProject_Add(orv_native_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/native-tools
    CMAKE_ARGS -DORV_BENCH=OFF -DCMAKE_BUILD_TYPE=Release -DORV_SHARED_DIR=${ORV_SHARED_DIR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target orv-projector
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  add_dependencies(client_session_e2e orv_native_tools fake_ping)
  if(TARGET orv_corpus)
    add_dependencies(client_session_e2e orv_corpus)
  endif()

  add_test(NAME client_session_e2e
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/session_e2e.sh
      ${CMAKE_BINARY_DIR}/native-tools/tools/projector/orv-projector
      $<TARGET_FILE:client_session_e2e> $<TARGET_FILE:fake_ping>
      ${CMAKE_BINARY_DIR}/wineprefix-session ${CMAKE_BINARY_DIR}/session-e2e
      ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
  set_tests_properties(client_session_e2e PROPERTIES TIMEOUT 900)
endif()
