# The Windows exe as it ships: its version and manifest as resources.

# quillom_windows_exe(TARGET RC_TEMPLATE MANIFEST): the template is configured
# with the project's version and QUILLOM_MANIFEST, the manifest's full path.
function(quillom_windows_exe target rc_template manifest)
  get_filename_component(QUILLOM_MANIFEST ${manifest} ABSOLUTE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${rc_template} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest itself; no dependency scan sees it.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QUILLOM_MANIFEST})
endfunction()
