# The sound player against a private sound server (PulseAudio, then PipeWire): what it plays is recorded from the
# null sink's monitor and compared with what was played.
add_executable(player_test
    ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_monitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_monitor.h
)
target_link_libraries(player_test PRIVATE dd_services dd_test_support PkgConfig::PULSE
                                          GTest::gtest_main)
dd_discover_sound_tests(player_test 120 NO_PRETTY_VALUES)
