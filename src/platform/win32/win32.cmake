# The Windows target (32-bit, cross-built with mingw-w64): the Win32 adapters
# and the programs built on them. Included from src/CMakeLists.txt.

# The Win32 services behind the core's interfaces.
add_library(veltrax_win32 STATIC
    platform/win32/guarded.cpp
    platform/win32/system_error.cpp
    platform/win32/text_encoding.cpp
    platform/win32/win32_file_sharing.cpp
    platform/win32/win32_paths.cpp
    platform/win32/win32_event_watch.cpp
    platform/win32/win32_overlapped_pipe.cpp
    platform/win32/win32_pipe_links.cpp
    platform/win32/win32_private_pipe.cpp
    platform/win32/win32_files.cpp
    platform/win32/win32_keyboard.cpp
    platform/win32/win32_registry.cpp
    platform/win32/win32_runtime.cpp
    platform/win32/win32_socket_watch.cpp
    platform/win32/win32_sound.cpp
    platform/win32/win32_single_instance.cpp
    platform/win32/win32_timer.cpp
    platform/win32/win32_tray.cpp
    platform/win32/win32_user.cpp
)

# The two windows: Win32 controls and Common Controls 6, in a look of our own.
add_library(veltrax_win32_windows STATIC
    platform/win32/win32_controls.cpp
    platform/win32/win32_placement.cpp
    platform/win32/win32_skin.cpp
    platform/win32/win32_windows.cpp
)
target_link_libraries(veltrax_win32_windows PUBLIC veltrax_core veltrax_win32 comctl32 gdi32 msimg32
    PRIVATE veltrax_warnings)
target_include_directories(veltrax_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Nothing newer than Windows Vista (GetTickCount64) is used.
target_compile_definitions(veltrax_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)
target_link_libraries(veltrax_win32 PUBLIC advapi32 shell32 user32 winmm ole32 ws2_32 PRIVATE veltrax_warnings)

# The browser windows through the shell's automation (ShellWindows, COM).
add_library(veltrax_com STATIC platform/win32/com_automation.cpp)
target_include_directories(veltrax_com PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(veltrax_com PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)
target_link_libraries(veltrax_com PUBLIC veltrax_shellwindows ole32 oleaut32 uuid PRIVATE veltrax_warnings)

# Our icons, linked into every program that shows them.
add_library(veltrax_win32_icons OBJECT platform/win32/veltrax.rc)

# Header-only libraries from the host's Debian packages, reached through a
# folder of our own that holds nothing else: /usr/include itself must never be
# on the cross compiler's path, or the host's C library headers would be used.
set(VELTRAX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELTRAX_HOST_HEADERS})
foreach(folder boost nlohmann)
    if(EXISTS /usr/include/${folder} AND NOT EXISTS ${VELTRAX_HOST_HEADERS}/${folder})
        file(CREATE_LINK /usr/include/${folder} ${VELTRAX_HOST_HEADERS}/${folder} SYMBOLIC)
    endif()
endforeach()
add_library(veltrax_host_headers INTERFACE)
target_include_directories(veltrax_host_headers SYSTEM INTERFACE ${VELTRAX_HOST_HEADERS})

# The browser through Chromium's DevTools protocol and the scripted session:
# built only when a program needs them.
find_package(Threads REQUIRED)
add_library(veltrax_cdp STATIC EXCLUDE_FROM_ALL
    platform/cdp/cdp_browser.cpp
    platform/cdp/devtools_source.cpp
    platform/cdp/document_type.cpp
    platform/cdp/net_socket.cpp
    platform/cdp/stream_transport.cpp
    platform/cdp/target_table.cpp
    platform/cdp/user_action.cpp
    platform/cdp/websocket_transport.cpp
)
target_include_directories(veltrax_cdp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_cdp PUBLIC veltrax_host_headers Threads::Threads ws2_32 mswsock
    PRIVATE veltrax_warnings)
target_link_libraries(veltrax_script PUBLIC veltrax_host_headers)

# Veltrax's browser extension: the framing its bridge speaks and the
# browsers' tabs as Veltrax keeps them (any system).
add_library(veltrax_extension STATIC
    platform/extension/extension_source.cpp
    platform/extension/message_frame.cpp
    platform/extension/tab_table.cpp
)
target_include_directories(veltrax_extension PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_extension PUBLIC veltrax_host_headers PRIVATE veltrax_warnings)

# veltrax-bridge.exe, the extension's native-messaging host: the same checked
# relay as on Linux, on standard input and output and a private named pipe.
add_executable(veltrax-bridge tools/bridge/veltrax_bridge_win32.cpp)
target_link_libraries(veltrax-bridge PRIVATE veltrax_bridge_core veltrax_win32 veltrax_warnings)

# The window sources: VELTRAX_BROWSER's choice, with the browsers that reach
# Veltrax through its extension and the shell's windows as the program's own.
add_library(veltrax_window_source STATIC platform/win32/win32_window_source.cpp)
target_include_directories(veltrax_window_source PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltrax_window_source PUBLIC veltrax_com veltrax_sources veltrax_extension
    veltrax_win32 PRIVATE veltrax_warnings)

# veltrax.exe: the composition on the message loop, and the program itself.
add_library(veltrax_win32_app STATIC platform/win32/win32_app.cpp platform/win32/win32_face.cpp)
target_link_libraries(veltrax_win32_app PUBLIC veltrax_win32_windows veltrax_core PRIVATE veltrax_warnings)

add_executable(veltrax WIN32 platform/win32/win32_main.cpp)
target_link_libraries(veltrax PRIVATE veltrax_win32_app veltrax_win32_icons veltrax_window_source
    ole32 veltrax_warnings)
set_property(SOURCE platform/win32/veltrax.rc APPEND PROPERTY OBJECT_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/veltrax.manifest)

add_executable(veltrax-settings tools/veltrax_settings_win32.cpp)
target_link_libraries(veltrax-settings PRIVATE veltrax_settings_tool veltrax_win32 veltrax_warnings)

# The files that tell browsers where the bridge is (native-messaging host
# manifests, the bridge named relative to them, as Windows browsers allow),
# and the unpacked extension for "Load unpacked" and about:debugging, with
# our icons drawn by the Linux build (make_icons).
set(VELTRAX_WIN_EXTRAS ${CMAKE_BINARY_DIR}/package-extras)
set(VELTRAX_HOST_DESCRIPTION "Veltrax: tells Veltrax about this browser's windows")
set(VELTRAX_HOST_ALLOWED_chromium "allowed_origins" "chrome-extension://${VELTRAX_EXTENSION_ID}/")
set(VELTRAX_HOST_ALLOWED_firefox "allowed_extensions" "bridge@veltrax")
foreach(kind chromium firefox)
    list(GET VELTRAX_HOST_ALLOWED_${kind} 0 allowed_key)
    list(GET VELTRAX_HOST_ALLOWED_${kind} 1 allowed)
    file(WRITE ${VELTRAX_WIN_EXTRAS}/veltrax_bridge-${kind}.json "{
  \"name\": \"veltrax_bridge\",
  \"description\": \"${VELTRAX_HOST_DESCRIPTION}\",
  \"path\": \"veltrax-bridge.exe\",
  \"type\": \"stdio\",
  \"${allowed_key}\": [
    \"${allowed}\"
  ]
}
")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/extension/manifest.json.in
    ${VELTRAX_WIN_EXTRAS}/extension/manifest.json @ONLY)
include(${PROJECT_SOURCE_DIR}/extension/files.cmake)
foreach(file ${VELTRAX_EXTENSION_FILES})
    get_filename_component(folder ${file} DIRECTORY)
    file(COPY ${PROJECT_SOURCE_DIR}/extension/${file} DESTINATION ${VELTRAX_WIN_EXTRAS}/extension/${folder})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/extension/${file})
endforeach()
file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/icons/extension/
    DESTINATION ${VELTRAX_WIN_EXTRAS}/extension/icons)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/extension/manifest.json.in ${PROJECT_SOURCE_DIR}/extension/files.cmake)

# The program folder as a user gets it: veltrax-win32.zip holds a folder
# "Veltrax" with the programs, the bridge and its manifests, the extension,
# the sound and the README.
set(VELTRAX_ZIP_FOLDER ${CMAKE_BINARY_DIR}/package/Veltrax)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/veltrax-win32.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELTRAX_ZIP_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELTRAX_ZIP_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:veltrax> $<TARGET_FILE:veltrax-settings>
        $<TARGET_FILE:veltrax-bridge> "${CMAKE_CURRENT_BINARY_DIR}/Utopia Minimize.wav"
        ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/README.txt
        ${VELTRAX_WIN_EXTRAS}/veltrax_bridge-chromium.json
        ${VELTRAX_WIN_EXTRAS}/veltrax_bridge-firefox.json ${VELTRAX_ZIP_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELTRAX_WIN_EXTRAS}/extension
        ${VELTRAX_ZIP_FOLDER}/extension
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
        ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/veltrax-win32.zip --format=zip Veltrax
    DEPENDS veltrax veltrax-settings veltrax-bridge "${CMAKE_CURRENT_BINARY_DIR}/Utopia Minimize.wav"
        ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/README.txt
        ${VELTRAX_WIN_EXTRAS}/extension/manifest.json
    COMMENT "Packing veltrax-win32.zip")
add_custom_target(veltrax_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/veltrax-win32.zip)

# veltrax-setup.exe: that program folder as a per-user installer (NSIS), built
# when makensis is at hand (Debian's nsis).
find_program(VELTRAX_MAKENSIS makensis)
if(VELTRAX_MAKENSIS)
    set(VELTRAX_SETUP ${CMAKE_BINARY_DIR}/veltrax-setup.exe)
    set(VELTRAX_NSI ${PROJECT_SOURCE_DIR}/packaging/windows/veltrax.nsi)
    set(VELTRAX_SETUP_ICON ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/icons/enabled.ico)
    add_custom_command(
        OUTPUT ${VELTRAX_SETUP}
        COMMAND ${VELTRAX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
            -DPROGRAM_FOLDER=${VELTRAX_ZIP_FOLDER} -DICON=${VELTRAX_SETUP_ICON}
            -DOUTFILE=${VELTRAX_SETUP} ${VELTRAX_NSI}
        DEPENDS ${CMAKE_BINARY_DIR}/veltrax-win32.zip ${VELTRAX_NSI} ${VELTRAX_SETUP_ICON}
        COMMENT "Building veltrax-setup.exe")
    add_custom_target(veltrax_setup ALL DEPENDS ${VELTRAX_SETUP})
else()
    message(STATUS "makensis not found: veltrax-setup.exe is not built")
endif()
