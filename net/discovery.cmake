# Winsock and IP Helper for discovery and the ICMP echo class.
if(WIN32 AND TARGET orv_net)
  target_link_libraries(orv_net PUBLIC ws2_32 iphlpapi)
endif()
