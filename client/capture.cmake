# The capture back-ends: GDI and the window manager, Direct3D 11 and DXGI.
if(WIN32 AND TARGET orv_client)
  target_link_libraries(orv_client PUBLIC d3d11 dxgi gdi32 user32)
endif()
