# The test projector's protocol side, driven over loopback by a plain socket client.
if(NOT WIN32 AND TARGET zvq AND TARGET orv_client)  # the same condition as tools/projector
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME tools_projector_smoke
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/projector_smoke.py $<TARGET_FILE:orv-projector>
                     $<TARGET_FILE:zvqtool> ${CMAKE_CURRENT_BINARY_DIR}/projector-smoke)
    set_tests_properties(tools_projector_smoke PROPERTIES TIMEOUT 60)
  endif()
endif()
