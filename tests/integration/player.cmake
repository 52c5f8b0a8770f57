# The sound player against a private sound server (PulseAudio, then PipeWire): what it plays is recorded from the
# null sink's monitor and compared with what was played.

# The sounds the player tests play, shared with the Wine player test (tests/wine). They are made
# by the program's own WAV writer, so they link dd_common, which the rest of dd_test_support
# has no need of.
add_library(dd_playback_sounds STATIC ${PROJECT_SOURCE_DIR}/tests/support/playback_sounds.cpp)
dd_headers(dd_playback_sounds BASE ${PROJECT_SOURCE_DIR}/tests/support PUBLIC playback_sounds.h)
target_link_libraries(dd_playback_sounds PRIVATE dd_common)

add_executable(player_test
    ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_monitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_monitor.h
)
target_link_libraries(player_test PRIVATE dd_services dd_playback_sounds dd_test_support
                                          PkgConfig::PULSE GTest::gtest_main)
dd_discover_sound_tests(player_test 120 NO_PRETTY_VALUES)
