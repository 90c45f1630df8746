# kelvarin_embed_update_root(<target> <root record file or empty> <public keys setting>):
# generates update_root.h for target with the file's text (updateRootText; empty without a
# file). The file must be a root record, and the public keys setting empty beside it: the root
# names the release keys. A changed file configures again.
function(kelvarin_embed_update_root target root_file public_keys)
  set(KELVARIN_UPDATE_ROOT_TEXT "")
  if(root_file)
    if(public_keys)
      message(FATAL_ERROR "KELVARIN_UPDATE_ROOT names the release keys: leave KELVARIN_UPDATE_PUBLIC_KEYS empty")
    endif()
    file(READ "${root_file}" KELVARIN_UPDATE_ROOT_TEXT)
    if(NOT KELVARIN_UPDATE_ROOT_TEXT MATCHES "^kelvarin-root 1\n" OR KELVARIN_UPDATE_ROOT_TEXT MATCHES "\\)kelvarin_root")
      message(FATAL_ERROR "KELVARIN_UPDATE_ROOT is not a root record: ${root_file}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${root_file}")
  endif()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/update_root.h.in ${generated}/update_root.h @ONLY)
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
