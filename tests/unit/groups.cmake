# Unit-test files compiled together, one translation unit per line: the headers (gtest,
# gmock, the standard library, the core's) are parsed and their templates compiled once per
# group. A file in no group, a new one included, compiles on its own. Files of a group share
# one scope: file-local helpers of one must not share a name with another's (the groups were
# chosen so none do); -DQUORVEX_TEST_GROUPS=OFF compiles every file on its own.
set(QUORVEX_TEST_GROUP_LIST
  "apng/apng_route_test.cpp apng/apng_test.cpp"
  "assets/embed_tool_test.cpp assets/window_icon_test.cpp"
  "common/base64_test.cpp common/files_read_fd_test.cpp common/files_test.cpp common/http_test.cpp common/json_read_test.cpp common/json_write_test.cpp"
  "common/block_cache_test.cpp common/kept_blocks_test.cpp common/runtime_test.cpp common/text_test.cpp common/url_test.cpp"
  "engine/animation_fit_test.cpp engine/compression_test.cpp engine/format_writers_test.cpp engine/heif_test.cpp engine/image_fixtures.cpp engine/jpeg_rows_test.cpp"
  "engine/animation_gif_test.cpp engine/neuquant_gif_test.cpp engine/resize_test.cpp engine/settings_test.cpp engine/svg_test.cpp engine/svg_text_test.cpp"
  "engine/animation_webp_test.cpp engine/watermark_test.cpp engine/xml_test.cpp"
  "engine/decode_test.cpp engine/webp_encode_test.cpp"
  "image_clipboard/image_type_test.cpp image_clipboard/pasteboard_monitor_test.cpp image_clipboard/pasteboard_types_test.cpp"
  "lib/app_context_test.cpp lib/command_table_test.cpp lib/crop_edit_test.cpp lib/desktop_preferences_test.cpp lib/dispatcher_test.cpp lib/dropzone_corner_test.cpp"
  "lib/external_links_test.cpp lib/floating_window_test.cpp lib/font_file_test.cpp lib/global_shortcuts_test.cpp lib/image_entries_test.cpp lib/imported_fonts_test.cpp"
  "lib/profile_test.cpp lib/reveal_open_test.cpp lib/tray_menu_test.cpp lib/update_check_test.cpp lib/update_install_test.cpp"
  "mcp/compress_settings_test.cpp mcp/cover_render_test.cpp mcp/server_test.cpp"
  "platform/accelerator_test.cpp platform/desktop_entry_test.cpp platform/dirs_test.cpp platform/fake_geometry_test.cpp platform/file_dialog_patterns_test.cpp platform/file_dialogs_fake_test.cpp"
  "platform/fake_pasteboard_test.cpp platform/file_manager_test.cpp platform/fs_notify_fake_test.cpp platform/fs_notify_inotify_test.cpp platform/fs_watch_tree_test.cpp platform/permissions_table_test.cpp"
  "platform/result_addresses_test.cpp platform/single_instance_test.cpp platform/svg_fonts_test.cpp platform/tray_icon_test.cpp platform/updater_test.cpp"
  "upload/ftp_test.cpp upload/profile_test.cpp upload/s3_oss_test.cpp upload/sftp_test.cpp upload/upload_test.cpp"
)
