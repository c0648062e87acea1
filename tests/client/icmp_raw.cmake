# The raw ICMP probe against the kernel's ICMP, in a namespace of its own.
if(NOT WIN32 AND TARGET client_icmp_raw_test)
  add_test(NAME client_icmp_raw_netns
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/netns-run.sh -- $<TARGET_FILE:client_icmp_raw_test>
                   --gtest_filter=IcmpRaw.KernelAnswersOnLoopback)
  set_tests_properties(client_icmp_raw_netns PROPERTIES TIMEOUT 60)
endif()
