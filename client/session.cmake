# Winsock for the session's TCP connection and the latency probe's resolver.
if(WIN32 AND TARGET orv_client)
  target_link_libraries(orv_client PUBLIC ws2_32)
endif()
