# The notification layer needs only glibc's inotify. Its test probe prints one stream's
# notifications as JSON lines.
add_executable(fsnotify-probe ${CMAKE_SOURCE_DIR}/tests/probes/fsnotify_probe.cpp)
target_link_libraries(fsnotify-probe PRIVATE quorvex_core)
