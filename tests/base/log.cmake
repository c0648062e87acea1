# A log lock left owned by a terminated thread shows as a hang: fail fast.
if(TARGET base_log_wintest)
  set_tests_properties(base_log_wintest PROPERTIES TIMEOUT 120)
endif()
