# Discovery and ICMP end to end under Wine, each inside a network namespace
# made by discovery_netns.sh (root, iproute2, python3): the broadcaster and
# the pings must never reach a host outside it. Windows build only.
# The native build beside this one (as scripts/test.sh lays them out) brings
# the test projector, which then answers in the peer namespace too.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET orv_net)
  set(ORV_NATIVE_PROJECTOR "${CMAKE_BINARY_DIR}/../native/tools/projector/orv-projector"
      CACHE FILEPATH "The native test projector for the namespace tests")
  foreach(name discovery_netns ping_netns)
    add_executable(net_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    target_link_libraries(net_${name} PRIVATE orv_net orv_client zvq orv_test_common GTest::gtest_main)
    target_link_libraries(net_${name} PRIVATE ws2_32 iphlpapi)
    add_test(NAME net_${name}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/discovery_netns.sh ${CMAKE_SOURCE_DIR} ${ORV_WINEPREFIX}
              $<TARGET_FILE:net_${name}>)
    set_tests_properties(net_${name} PROPERTIES TIMEOUT 240 LABELS "netns" RUN_SERIAL TRUE
      ENVIRONMENT "ORV_PROJECTOR_BIN=${ORV_NATIVE_PROJECTOR}")
  endforeach()
endif()
