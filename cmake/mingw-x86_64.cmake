# 64-bit Windows. The program a user is given is the 32-bit build
# (mingw-i686.cmake); this one builds the same sources so that a machine that
# runs no 32-bit x86 code can still run and test them, under 64-bit Wine.
set(ORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
