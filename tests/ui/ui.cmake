# The window layer's test carries its own small resource script.
if(WIN32 AND TARGET ui_wnd_wintest)
  target_sources(ui_wnd_wintest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wnd_test.rc)
endif()
