# The whole program used as a person uses it: real X clicks on a private
# Xvfb display with a system tray, under Wine, inside a network namespace
# where the test projector answers as a LAN projector (acceptance.sh).
# Windows build only; needs root (namespaces), xdotool, trayer and
# ImageMagick, and the native test projector, which this build makes for
# itself (orv_native_tools, tests/client/session.cmake).
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET orv_client AND TARGET zvq)
  add_executable(win-query ${CMAKE_CURRENT_LIST_DIR}/win_query_win.cpp)
  add_executable(tray-probe WIN32 ${CMAKE_CURRENT_LIST_DIR}/tray_probe_win.cpp)
  target_link_options(tray-probe PRIVATE -municode)
  target_link_libraries(tray-probe PRIVATE shell32)
  add_dependencies(win-query orv_native_tools tray-probe)

  set(_acc_env
    "ACC_SRC=${CMAKE_SOURCE_DIR}"
    "ACC_BASE_PREFIX=${ORV_WINEPREFIX}"
    "ACC_PROJECTOR=${CMAKE_BINARY_DIR}/native-tools/tools/projector/orv-projector"
    "ACC_QUERY=$<TARGET_FILE:win-query>"
    "ACC_PROBE=$<TARGET_FILE:tray-probe>"
    "ACC_SHARED=${ORV_SHARED_DIR}")
  if(TARGET orvicast)
    list(APPEND _acc_env "ACC_PROGRAM=$<TARGET_FILE:orvicast>")
  endif()

  add_test(NAME acceptance_tray
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/acceptance.sh tray en_GB.UTF-8 ${CMAKE_BINARY_DIR}/acceptance/tray)
  foreach(lang en_GB zh_CN)
    add_test(NAME acceptance_${lang}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/acceptance.sh program ${lang}.UTF-8
              ${CMAKE_BINARY_DIR}/acceptance/${lang})
  endforeach()
  set_tests_properties(acceptance_tray acceptance_en_GB acceptance_zh_CN PROPERTIES
    ENVIRONMENT "${_acc_env}" LABELS "acceptance" RUN_SERIAL TRUE TIMEOUT 600)
endif()
