# kelvarin_embed_trusted_ca(<target> <pem file or empty>): generates trusted_ca.h for target
# with the file's text (trustedCaPem; empty without a file). A changed file configures again.
function(kelvarin_embed_trusted_ca target pem_file)
  set(KELVARIN_TRUSTED_CA_TEXT "")
  if(pem_file)
    file(READ "${pem_file}" KELVARIN_TRUSTED_CA_TEXT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  endif()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/trusted_ca.h.in ${generated}/trusted_ca.h @ONLY)
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
