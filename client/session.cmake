# Winsock for the session's TCP connection and the latency probe's resolver;
# the multimedia timer for the send thread's 1 ms waits.
if(WIN32 AND TARGET orv_client)
  target_link_libraries(orv_client PUBLIC ws2_32 winmm)
endif()
