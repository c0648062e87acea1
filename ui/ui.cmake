# The user interface: one library orv_ui (the window layer under ui/wnd/, the
# controls, the main window, the shell's parts) and the program orvicast.exe.
# The native build gets the portable part of the same library (every file not
# named *_win.cpp), which the native tests use. ui/app/winmain_win.cpp is the
# program's entry and goes only into the program.
file(GLOB_RECURSE _ui_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ui/*.cpp")
list(FILTER _ui_srcs EXCLUDE REGEX "/ui/app/winmain_win\\.cpp$")
if(NOT WIN32)
  list(FILTER _ui_srcs EXCLUDE REGEX "_win\\.cpp$")
endif()
add_library(orv_ui STATIC ${_ui_srcs})
target_include_directories(orv_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orv_ui PUBLIC orv_client orv_net orv_base zvq)
if(WIN32)
  target_link_libraries(orv_ui PUBLIC user32 gdi32 comctl32 shell32 ole32 oleaut32 gdiplus dbghelp wtsapi32)
endif()

if(WIN32)
  enable_language(RC)
  # The resource script is UTF-8 (Chinese texts, font names).
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --codepage=65001")
  include(${CMAKE_SOURCE_DIR}/res/res.cmake OPTIONAL)
  if(EXISTS "${CMAKE_SOURCE_DIR}/ui/app/winmain_win.cpp" AND EXISTS "${CMAKE_SOURCE_DIR}/res/orvicast.rc")
    add_executable(orvicast WIN32 ${CMAKE_SOURCE_DIR}/ui/app/winmain_win.cpp ${CMAKE_SOURCE_DIR}/res/orvicast.rc)
    target_link_libraries(orvicast PRIVATE orv_ui)
    if(COMMAND orv_res_depends)
      orv_res_depends(orvicast)
    endif()
  endif()
endif()
