# The form check of the updater public key setting: empty (no in-app updates) or the base64
# text of a two-line minisign public-key file. Its length varies: minisign writes the key ID in
# the comment line without leading zeros. The key line itself is checked again when the
# updater is built.
#   include(cmake/updater_pubkey.cmake); quorvex_check_updater_pubkey("${key}")
#   cmake -DQUORVEX_UPDATER_PUBKEY=... -P cmake/updater_pubkey.cmake   (the check alone)
function(quorvex_check_updater_pubkey key)
  if(key STREQUAL "")
    return()
  endif()
  string(LENGTH "${key}" length)
  # "dW50cnVzdGVkIGNvbW1lbnQ6" is the base64 of "untrusted comment:". The shortest file is
  # that comment alone and the 56-character key line: 76 bytes, 104 base64 characters.
  math(EXPR rest "${length} % 4")
  if(length LESS 104 OR length GREATER 1024 OR NOT rest EQUAL 0 OR NOT key MATCHES "^dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]*=?=?$")
    message(FATAL_ERROR "QUORVEX_UPDATER_PUBKEY must be the base64 text of a minisign public-key file")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorvex_check_updater_pubkey("${QUORVEX_UPDATER_PUBKEY}")
endif()
