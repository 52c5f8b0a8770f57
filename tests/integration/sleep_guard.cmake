# The sleep guard's D-Bus side (platform/services/sleep_guard_linux.cpp) against python3-dbusmock
# services on private buses of each test's own (tests/support/private_bus.h): the desktop portal
# on one standing for the session bus, logind on one standing for the system bus.
# sleep_guard_child holds through the program's own SleepGuard, on the buses its environment
# names, for the tests that kill it while it holds.
add_executable(sleep_guard_child ${CMAKE_CURRENT_LIST_DIR}/sleep_guard_child.cpp)
target_link_libraries(sleep_guard_child PRIVATE dd_services Qt6::Core)

add_executable(sleep_guard_test ${CMAKE_CURRENT_LIST_DIR}/sleep_guard_test.cpp)
# The guard's inside (sleep_guard_dbus.h), over connections the test makes.
target_link_libraries(sleep_guard_test PRIVATE dd_services_internals dd_test_support Qt6::DBus
                                               GTest::gtest)
target_compile_definitions(sleep_guard_test
    PRIVATE DD_SLEEP_GUARD_CHILD="$<TARGET_FILE:sleep_guard_child>")
add_dependencies(sleep_guard_test sleep_guard_child)
gtest_discover_tests(sleep_guard_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 LABELS dbus)
