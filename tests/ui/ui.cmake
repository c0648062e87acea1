# The window layer's test carries its own small resource script.
if(WIN32 AND TARGET ui_wnd_wintest)
  target_sources(ui_wnd_wintest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wnd_test.rc)
endif()

# The program's own resource script, compiled into its test.
if(WIN32 AND TARGET ui_resources_wintest AND COMMAND orv_res_depends)
  target_sources(ui_resources_wintest PRIVATE ${CMAKE_SOURCE_DIR}/res/orvicast.rc)
  target_link_libraries(ui_resources_wintest PRIVATE version)
  orv_res_depends(ui_resources_wintest)
endif()

# The drawn pictures, read back by ImageMagick (no Wine needed).
if(WIN32 AND TARGET orv_art)
  add_test(NAME ui_art COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/art_check.sh ${ORV_ART_DIR})
endif()

# The program's command line, windows and languages under Wine, read back by
# our own probe (tests/ui/box_probe_win.cpp) in a private copy of the
# build's prefix, in a network namespace with loopback only (root).
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET orvicast)
  add_executable(orv-boxprobe ${CMAKE_CURRENT_LIST_DIR}/box_probe_win.cpp)
  target_link_libraries(orv-boxprobe PRIVATE shell32 user32)
  add_test(NAME ui_shell_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/shell_wine.sh ${CMAKE_SOURCE_DIR} ${ORV_WINEPREFIX}
            $<TARGET_FILE:orvicast> $<TARGET_FILE:orv-boxprobe> ${CMAKE_BINARY_DIR}/shell-wine)
  set_tests_properties(ui_shell_wine PROPERTIES TIMEOUT 600 LABELS "netns")
endif()

# "-ip" against the test projector inside a network namespace (root). The
# projector is the native one the session's end-to-end test builds.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET orvicast AND TARGET orv_native_tools)
  add_test(NAME ui_ip_netns
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ip_netns.sh ${CMAKE_SOURCE_DIR} ${ORV_WINEPREFIX}
            $<TARGET_FILE:orvicast> $<TARGET_FILE:orv-boxprobe>
            ${CMAKE_BINARY_DIR}/native-tools/tools/projector/orv-projector ${CMAKE_BINARY_DIR}/ip-netns)
  set_tests_properties(ui_ip_netns PROPERTIES TIMEOUT 600 LABELS "netns" RUN_SERIAL TRUE)
endif()
