# The sound-recording component. recorder_test runs against a private sound server each test
# starts (PulseAudio, then PipeWire; for the full disk, a small tmpfs of its own too, in a mount
# namespace of its own, and for an ordinary user in a user namespace of its own as well);
# recorder_spool_test checks the path from the audio thread to the disk, and recovery, on its own. recorder_child is a recorder in a
# process of its own, which the crash test kills. Labelled "audio": where the threads are, for
# the ThreadSanitizer run.
add_executable(recorder_child ${CMAKE_CURRENT_LIST_DIR}/recorder_child.cpp)
target_link_libraries(recorder_child PRIVATE dd_recorder)

# The tests Windows runs too are in tests/recorder, one source for both platforms;
# recorder_rig.h here is what they need of Linux.
add_executable(recorder_test
    ${PROJECT_SOURCE_DIR}/tests/recorder/recording_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/recorder/durability_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorder_rig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorder_capture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorder_durability_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorder_format_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorder_reconnect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorder_main.cpp
)
target_include_directories(recorder_test
    PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder ${CMAKE_CURRENT_LIST_DIR})
# It looks inside the recorder (its recovery, its spool writer and ring buffer), and runs the
# application over the real recorder for the cork and uncork that fail. Its main is its own
# (recorder_main.cpp): it enters the namespace the full-disk tests mount their disk in.
target_link_libraries(recorder_test PRIVATE dd_recorder_internals dd_app_fakes dd_test_support
                                            GTest::gtest)
target_compile_definitions(recorder_test
    PRIVATE DD_RECORDER_CHILD="$<TARGET_FILE:recorder_child>")
add_dependencies(recorder_test recorder_child)
dd_discover_sound_tests(recorder_test 120)

# recovery_child is the start-up recovery in a process of its own, which a test kills part way.
add_executable(recovery_child ${CMAKE_CURRENT_LIST_DIR}/recovery_child.cpp)
target_link_libraries(recovery_child PRIVATE dd_recorder_internals)

add_executable(recorder_spool_test ${CMAKE_CURRENT_LIST_DIR}/recorder_spool_test.cpp)
target_link_libraries(recorder_spool_test PRIVATE dd_recorder_internals dd_test_support
                                                  GTest::gtest_main)
target_compile_definitions(recorder_spool_test
    PRIVATE DD_RECOVERY_CHILD="$<TARGET_FILE:recovery_child>")
add_dependencies(recorder_spool_test recovery_child)
gtest_discover_tests(recorder_spool_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS audio)
