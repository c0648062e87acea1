# The Wi-Fi profile documents judged by xmllint (Debian's libxml2-utils), an
# outside XML parser; native only, since the judge is a Linux program.
if(NOT WIN32)
  find_program(ORV_XMLLINT xmllint REQUIRED)
  orv_add_gtest(net_wlan_profile_xml_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wlan_profile_xml.cpp
    LIBS orv_net orv_client zvq)
  target_compile_definitions(net_wlan_profile_xml_test PRIVATE ORV_XMLLINT="${ORV_XMLLINT}")
endif()
