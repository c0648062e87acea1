# The custom controls' tests under Wine carry one resource script of their own.
foreach(_t list_ctrl_extend gdip_button picture_ex key_dialog)
  if(WIN32 AND TARGET ui_${_t}_wintest)
    target_sources(ui_${_t}_wintest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/controls_test.rc)
  endif()
endforeach()
