# Capture and display-mode tests that need more than one GoogleTest
# executable: ImageMagick reading the same X screen as Wine, and mode
# switches inside a Wine virtual desktop. Windows build only; the whole
# Windows ctest run happens inside one xvfb-run.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(ORV_IMPORT import)
  find_program(ORV_IM_COMPARE compare)
  add_executable(capture_import_probe ${CMAKE_CURRENT_LIST_DIR}/capture_import_probe_win.cpp)
  target_link_libraries(capture_import_probe PRIVATE orv_client)
  if(ORV_IMPORT AND ORV_IM_COMPARE)
    add_test(NAME client_capture_import
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/capture_import.sh $<TARGET_FILE:capture_import_probe>
                     ${ORV_WINEPREFIX} ${CMAKE_BINARY_DIR}/capture_import ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
    # Alone on the X screen: another test's window between the capture and
    # the import would differ for reasons of its own.
    set_tests_properties(client_capture_import PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  endif()
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  add_executable(display_desktop_probe ${CMAKE_CURRENT_LIST_DIR}/display_desktop_probe_win.cpp)
  target_link_libraries(display_desktop_probe PRIVATE orv_client orv_test_common GTest::gtest_main)
  add_test(NAME client_display_desktop
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/display_desktop.sh $<TARGET_FILE:display_desktop_probe>
                   ${ORV_WINEPREFIX} ${CMAKE_BINARY_DIR}/display_desktop ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
  # The mode switch is seen by every Wine program of the prefix while it lasts.
  set_tests_properties(client_display_desktop PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
