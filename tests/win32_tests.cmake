# The tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# Included from tests/CMakeLists.txt.

# GoogleTest from Debian's sources, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Discovery runs each test program once under Wine.
set(VELTRAX_DISCOVERY_TIMEOUT 60)

add_executable(veltrax_core_tests
    ${VELTRAX_CORE_TESTS}
    store/registry_store_contract.cpp
    store/registry_store_test.cpp
    settings/whitelist_file_test.cpp
)
target_include_directories(veltrax_core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_core_tests PRIVATE veltrax_core veltrax_fake veltrax_script veltrax_win32 veltrax_shellwindows
    veltrax_warnings
    GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(veltrax_core_tests DISCOVERY_TIMEOUT ${VELTRAX_DISCOVERY_TIMEOUT})

# The Win32 adapters against the real system calls.
add_executable(veltrax_win32_tests
    store/registry_store_contract.cpp
    platform/win32_files_test.cpp
    platform/win32_registry_test.cpp
    platform/win32_desktop_test.cpp
    platform/win32_com_test.cpp
    platform/win32_placement_test.cpp
    platform/win32_windows_test.cpp
)
target_include_directories(veltrax_win32_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_win32_tests PRIVATE veltrax_core veltrax_fake veltrax_win32 veltrax_win32_windows veltrax_com veltrax_win32_icons
    veltrax_settings_tool veltrax_warnings GTest::gtest GTest::gmock GTest::gtest_main)
# The tray and the keyboard share the desktop (its notification area, the
# focus): those cases run alone.
set(desktop_cases "Win32TrayTest.*:Win32KeyboardHookTest.*")
gtest_discover_tests(veltrax_win32_tests DISCOVERY_TIMEOUT ${VELTRAX_DISCOVERY_TIMEOUT}
    TEST_FILTER "-${desktop_cases}")
gtest_discover_tests(veltrax_win32_tests DISCOVERY_TIMEOUT ${VELTRAX_DISCOVERY_TIMEOUT}
    TEST_FILTER "${desktop_cases}" PROPERTIES RUN_SERIAL ON LABELS desktop)

# The program on the real windows, timers and boxes, its browser and keyboard
# in memory.
add_executable(veltrax_win32_app_tests platform/win32_app_test.cpp)
target_include_directories(veltrax_win32_app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_win32_app_tests PRIVATE veltrax_win32_app veltrax_fake veltrax_script
    veltrax_win32_icons veltrax_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(veltrax_win32_app_tests DISCOVERY_TIMEOUT ${VELTRAX_DISCOVERY_TIMEOUT}
    PROPERTIES RUN_SERIAL ON LABELS desktop)

# What other programs and the system send the main window, for the session test.
add_executable(veltrax_send_message platform/win32_send_message.cpp)
target_link_libraries(veltrax_send_message PRIVATE user32 shell32 veltrax_warnings)
set_target_properties(veltrax_send_message PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src)

# veltrax.exe on a scripted session: pop-ups closed, tray Exit, WM_CLOSE and
# the session end (the Linux program's verdicts on the same file compared when
# build/ holds it). Wants the stage's display with trayer.
add_test(NAME win32_session
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/win32_session.sh ${CMAKE_BINARY_DIR}/src
        ${PROJECT_SOURCE_DIR}/build/src)
set_tests_properties(win32_session PROPERTIES RUN_SERIAL ON LABELS "desktop;e2e" TIMEOUT 120)

# veltrax-setup.exe installed, run, upgraded and uninstalled under Wine.
add_test(NAME win32_installer
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/win32_installer.sh ${CMAKE_BINARY_DIR})
set_tests_properties(win32_installer PROPERTIES RUN_SERIAL ON LABELS "desktop;e2e" TIMEOUT 180
    SKIP_RETURN_CODE 77)

# The window sources VELTRAX_BROWSER chooses, and the DevTools link on the
# message loop.
add_executable(veltrax_win32_source_tests
    platform/win32_socket_watch_test.cpp
    platform/win32_window_source_test.cpp
)
target_include_directories(veltrax_win32_source_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_win32_source_tests PRIVATE veltrax_window_source veltrax_win32 veltrax_core veltrax_warnings
    GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(veltrax_win32_source_tests DISCOVERY_TIMEOUT ${VELTRAX_DISCOVERY_TIMEOUT})

# The DevTools source under Wine against a native headless Chromium: a real
# pop-up closed, its opener spared. Skipped when Chromium is not installed.
add_executable(veltrax_win32_chromium_tests platform/win32_devtools_chromium_test.cpp)
target_include_directories(veltrax_win32_chromium_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(veltrax_win32_chromium_tests PRIVATE veltrax_window_source veltrax_win32 veltrax_core
    veltrax_fake veltrax_warnings GTest::gtest GTest::gmock GTest::gtest_main)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME win32_devtools_chromium
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32_devtools_chromium.sh
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:veltrax_win32_chromium_tests>)
    set_tests_properties(win32_devtools_chromium PROPERTIES
        LABELS "integration;chromium" TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# veltrax-bridge.exe started as a browser starts it, against a pipe served in
# Veltrax's place and against Veltrax's own side on the message loop; the
# private pipe's access list and checks.
add_executable(veltrax_win32_bridge_tests tools/win32_bridge_test.cpp)
target_include_directories(veltrax_win32_bridge_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_win32_bridge_tests PRIVATE veltrax_extension veltrax_win32 veltrax_core veltrax_warnings
    GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(veltrax_win32_bridge_tests PRIVATE
    VELTRAX_BRIDGE_PROGRAM="$<TARGET_FILE:veltrax-bridge>")
add_dependencies(veltrax_win32_bridge_tests veltrax-bridge)
gtest_discover_tests(veltrax_win32_bridge_tests DISCOVERY_TIMEOUT ${VELTRAX_DISCOVERY_TIMEOUT}
    PROPERTIES TIMEOUT 120)

# veltrax.exe and veltrax-bridge.exe under Wine watching native headless
# Chromiums through the extension of the program folder, and Firefox ESR
# beside them when build/ holds the Linux build's .xpi. Skipped when Chromium
# is not installed.
add_test(NAME win32_extension
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/win32_extension.sh ${CMAKE_BINARY_DIR}/src
        ${CMAKE_BINARY_DIR}/package-extras/extension ${PROJECT_SOURCE_DIR}/build/extension/veltrax.xpi)
set_tests_properties(win32_extension PROPERTIES RUN_SERIAL ON LABELS "desktop;e2e;chromium;firefox"
    TIMEOUT 300 SKIP_RETURN_CODE 77)
