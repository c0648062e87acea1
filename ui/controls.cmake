# The custom controls (ui/controls): the GIF layout reader is portable and
# built and tested in both builds; the controls themselves (*_win.cpp) only
# in the Windows build.
orv_module_library(orv_controls ui/controls)
if(TARGET orv_controls)
  target_link_libraries(orv_controls PUBLIC orv_base)
endif()
