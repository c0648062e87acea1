# Winsock start-up and the pumping thread join; the log's clock and folders.
if(WIN32 AND TARGET orv_base)
  target_link_libraries(orv_base PUBLIC ws2_32 user32)
endif()
