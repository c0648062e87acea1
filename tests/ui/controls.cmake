# The custom controls' tests under Wine: each carries the program's own
# resources (templates, the title-bar PNGs, the GIF animations) and the
# test's resource script, whose pictures tests/ui/draw_test_pictures.sh
# draws into the build tree.
if(WIN32)
  set(_pictures_dir ${CMAKE_BINARY_DIR}/test-pictures)
  set(_pictures square.png square300.png alt.png anim3.gif fast.gif still.gif picture.bmp disposal.gif broken.gif)
  list(TRANSFORM _pictures PREPEND ${_pictures_dir}/ OUTPUT_VARIABLE _picture_paths)
  add_custom_command(OUTPUT ${_picture_paths}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/draw_test_pictures.sh ${_pictures_dir}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/draw_test_pictures.sh
    COMMENT "Drawing the controls' test pictures" VERBATIM)
  add_custom_target(orv_test_pictures DEPENDS ${_picture_paths})

  foreach(_t list_ctrl_extend gdip_button picture_ex key_dialog)
    if(TARGET ui_${_t}_wintest)
      set(_target ui_${_t}_wintest)
      target_sources(${_target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/controls_test.rc ${CMAKE_SOURCE_DIR}/res/orvicast.rc)
      target_include_directories(${_target} PRIVATE ${_pictures_dir})
      add_dependencies(${_target} orv_test_pictures)
      set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/controls_test.rc TARGET_DIRECTORY ${_target} APPEND PROPERTY
        OBJECT_DEPENDS ${_picture_paths})
      if(COMMAND orv_res_depends)
        orv_res_depends(${_target})
      endif()
      # Real mouse and keyboard input and pixels read from the screen: no
      # other test may put its windows on the display meanwhile.
      set_tests_properties(${_target} PROPERTIES RUN_SERIAL TRUE TIMEOUT 240)
    endif()
  endforeach()
endif()
