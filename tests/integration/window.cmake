# The window layer against real Qt widgets on a private X server. Each test runs in a process
# of its own, which starts its own Xvfb (see window_main.cpp); the window-manager tests start
# openbox on that server themselves. Needs Xvfb, xdotool, wmctrl and openbox; X properties are
# read through Xlib (window_x11.cpp).
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
find_package(X11 REQUIRED)

add_executable(window_test
    ${CMAKE_CURRENT_LIST_DIR}/window_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_support.h
    ${CMAKE_CURRENT_LIST_DIR}/window_x11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_ui_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_scale_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_start_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_wm_test.cpp
    # Shared with the Win32 window layer's test (tests/win32).
    ${PROJECT_SOURCE_DIR}/tests/window/window_before_load_test.cpp
    # The application's icon, which the window layer picks up when it is there.
    ${CMAKE_CURRENT_LIST_DIR}/../../resources/resources.qrc
)
set_target_properties(window_test PROPERTIES AUTORCC ON)
# dd_app for the real main window's definition, plain data: nothing else of the application is
# linked in, since nothing else of it is used. The Qt window's own classes through
# dd_window_internals.
target_link_libraries(window_test PRIVATE dd_app dd_window_internals dd_test_support Qt6::Widgets
                                          Qt6::Test X11::X11 GTest::gtest)

# The lock keeps them apart from other tests that drive X servers and the pointer.
gtest_discover_tests(window_test
    DISCOVERY_MODE PRE_TEST
    PROPERTIES RESOURCE_LOCK xvfb TIMEOUT 120
)
