# The resources: res/art/draw.sh draws every picture into the build tree at
# build time; the resource script finds them there and its manifest here.
# orv_res_depends(target) makes a target that compiles res/orvicast.rc wait
# for the pictures and see both folders.
set(ORV_ART_DIR ${CMAKE_BINARY_DIR}/res/art)
set(ORV_ART_FILES
  icon128.ico icon136.ico bitmap152.bmp bitmap153.bmp bitmap165.bmp bitmap167.bmp
  png150.png png175.png png176.png png177.png png178.png gif172.gif gif179.gif)
list(TRANSFORM ORV_ART_FILES PREPEND ${ORV_ART_DIR}/ OUTPUT_VARIABLE ORV_ART_PATHS)
add_custom_command(OUTPUT ${ORV_ART_PATHS}
  COMMAND bash ${CMAKE_SOURCE_DIR}/res/art/draw.sh ${ORV_ART_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/art/draw.sh
  COMMENT "Drawing the program's pictures" VERBATIM)
add_custom_target(orv_art ALL DEPENDS ${ORV_ART_PATHS})

function(orv_res_depends target)
  add_dependencies(${target} orv_art)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/res ${ORV_ART_DIR})
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/res/orvicast.rc TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
    ${ORV_ART_PATHS} ${CMAKE_SOURCE_DIR}/res/resource.h ${CMAKE_SOURCE_DIR}/res/orvicast.manifest)
endfunction()
