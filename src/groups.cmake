# The core's sources compiled together, one translation unit per line: the headers (the
# standard library's, the codecs', the core's own) are parsed once per group. A file in no
# group, a new one included, compiles alone; -DQUORVEX_CORE_GROUPS=OFF compiles every file
# alone. scripts/core-groups chose the groups and `scripts/core-groups --check` checks them
# against the rule, which is:
#   - files of one folder only, none with flags or definitions of its own;
#   - none with a using-directive or using-declaration at namespace scope (it would change
#     the lookup of every later file without an error), a #pragma, or a #define above an
#     #include; none with a class outside its anonymous namespace (GCC warns of such a
#     class's file-local members once the file is included);
#   - no file-level name of one (anonymous-namespace or static helper, file-scope type,
#     alias, constant, variable, macro) appears as any identifier in another of its group.
# Groups hold at most six files and about 60 kB of text, so both cores stay busy to the end.
set(QUORVEX_CORE_GROUP_LIST
  "apng/chunks.cpp apng/palette.cpp"
  "apng/reencode.cpp apng/rewrite.cpp"
  "common/app_settings.cpp common/base64.cpp common/clock.cpp common/files.cpp common/json_read.cpp common/memory_reuse.cpp"
  "common/json_write.cpp common/os_error.cpp common/thread.cpp common/url.cpp"
  "common/panic.cpp common/text.cpp"
  "engine/codec/avif_rows.cpp engine/codec/avif_write.cpp engine/codec/bmp_write.cpp engine/codec/decode.cpp"
  "engine/compress/candidates.cpp engine/compress/commands.cpp"
  "engine/codec/exif.cpp engine/codec/heif.cpp engine/codec/image_writers.cpp"
  "engine/codec/encode.cpp engine/codec/formats.cpp engine/codec/jpeg_recompress.cpp engine/codec/png_write.cpp"
  "engine/pixels/neuquant.cpp engine/pixels/pixel.cpp"
  "engine/codec/ico_write.cpp engine/codec/jpeg_rows.cpp engine/codec/jpeg_write.cpp engine/codec/pnm_write.cpp"
  "engine/pixels/posterize.cpp engine/pixels/premultiplied.cpp"
  "engine/codec/png_encode.cpp engine/codec/qoi_write.cpp engine/codec/raster_header.cpp engine/codec/tga_write.cpp"
  "engine/codec/recognise.cpp engine/codec/tiff_write.cpp engine/codec/webp_write.cpp"
  "engine/codec/avif_read.cpp engine/codec/bmp.cpp engine/codec/header_only.cpp engine/codec/source.cpp engine/codec/webp_read.cpp"
  "engine/codec/ico.cpp engine/codec/jpeg_read.cpp engine/codec/pnm.cpp engine/codec/tiff_read.cpp"
  "engine/codec/probe.cpp engine/codec/raster.cpp"
  "image_clipboard/copies_folder.cpp image_clipboard/file_copy.cpp image_clipboard/image_type.cpp"
  "jobs/cleanup.cpp jobs/watch_pool.cpp jobs/watch_settings.cpp"
  "jobs/paths.cpp jobs/rename_apply.cpp"
  "lib/app_context.cpp lib/command_table.cpp lib/crop_requests.cpp lib/desktop_startup.cpp lib/dropzone_window.cpp lib/entry.cpp"
  "lib/commands.cpp lib/font_file.cpp lib/handoff_queues.cpp lib/image_entries.cpp lib/lifecycle.cpp lib/monitor_pause.cpp"
  "lib/desktop_preferences.cpp lib/dispatcher.cpp lib/image_intake.cpp lib/reveal_open.cpp lib/system_info.cpp lib/tray_actions.cpp"
  "lib/external_links.cpp lib/file_compression.cpp lib/system_fonts.cpp lib/tray_menu.cpp lib/update_install.cpp lib/window_commands.cpp"
  "mcp/cover_render.cpp mcp/tool_compress.cpp mcp/tool_info.cpp mcp/tools.cpp"
  "platform/accelerator.cpp platform/assets.cpp platform/dirs.cpp platform/event_sink.cpp platform/file_dialogs.cpp platform/file_manager.cpp"
  "platform/desktop_entry.cpp platform/file_dialog_patterns.cpp platform/fs_notify.cpp platform/fs_watch_tree.cpp platform/mapped_buffer.cpp platform/notifier_libnotify.cpp"
  "platform/login_items.cpp platform/permissions.cpp platform/private_folder.cpp platform/secret_store.cpp platform/services.cpp platform/shortcuts.cpp"
  "platform/shortcuts_keybinder.cpp platform/single_instance.cpp platform/svg_fonts.cpp platform/webview_rules.cpp"
  "upload/endpoint.cpp upload/http_upload.cpp upload/known_hosts.cpp upload/links.cpp upload/payload.cpp upload/sigv4.cpp"
  "upload/ftp.cpp upload/oss.cpp upload/profile.cpp upload/run_upload.cpp upload/s3.cpp"
  "upload/sftp.cpp upload/webdav.cpp"
)
