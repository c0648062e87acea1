# The real main window under Wine against the test projector, in a network
# namespace, in both languages (root, iproute2, Xvfb). Windows build only;
# the projector is the one this tree builds natively (native-tools), as for
# the other namespace tests, so the test needs no other build beside it.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET orv_ui AND COMMAND orv_res_depends AND TARGET orv_native_tools)
  add_executable(orv_main_window_wine ${CMAKE_CURRENT_LIST_DIR}/main_window_wine.cpp ${CMAKE_SOURCE_DIR}/res/orvicast.rc)
  target_link_libraries(orv_main_window_wine PRIVATE orv_ui orv_test_common)
  orv_res_depends(orv_main_window_wine)
  add_dependencies(orv_main_window_wine orv_native_tools)
  set(ORV_NATIVE_PROJECTOR "${CMAKE_BINARY_DIR}/native-tools/tools/projector/orv-projector")
  foreach(lang en zh)
    add_test(NAME ui_main_window_${lang}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/once_more.sh
              ${CMAKE_CURRENT_LIST_DIR}/main_window_netns.sh ${CMAKE_SOURCE_DIR} ${ORV_WINEPREFIX}
              $<TARGET_FILE:orv_main_window_wine> ${lang} ${CMAKE_BINARY_DIR}/shots ${ORV_NATIVE_PROJECTOR})
    set_tests_properties(ui_main_window_${lang} PROPERTIES TIMEOUT 600 LABELS "netns" RUN_SERIAL TRUE)
  endforeach()
endif()
