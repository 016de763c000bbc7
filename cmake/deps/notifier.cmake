# Desktop notifications through libnotify; its probe sends one notification and prints
# the outcome.
pkg_check_modules(QV_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
quorvex_late_library(quorvex_core QV_LIBNOTIFY notify NOTIFY platform/late_notify.cpp)
add_executable(notify-probe ${CMAKE_SOURCE_DIR}/tests/probes/notify_probe.cpp)
target_link_libraries(notify-probe PRIVATE quorvex_core)
