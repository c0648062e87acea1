# The main window's logic: portable, so the native build tests it under the
# sanitizers; the Windows build links it into the program.
add_library(orv_ui_logic STATIC ${CMAKE_SOURCE_DIR}/ui/main_logic.cpp)
target_include_directories(orv_ui_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orv_ui_logic PUBLIC orv_net orv_client orv_base)
