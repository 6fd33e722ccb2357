# The Windows exe as it ships: its version and manifest as resources, its
# symbols and debug information in <target>.debug beside it rather than
# inside, and the same bytes from every build of one commit, whatever the
# folders.

# The target and the static libraries of this project it links, at any depth.
function(quillom_own_link_closure target out)
  set(found ${target})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT TARGET ${link} OR link IN_LIST found)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      get_target_property(type ${link} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
        list(APPEND found ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# quillom_windows_exe(TARGET RC_TEMPLATE MANIFEST): the template is configured
# with the project's version and QUILLOM_MANIFEST, the manifest's full path.
function(quillom_windows_exe target rc_template manifest)
  get_filename_component(QUILLOM_MANIFEST ${manifest} ABSOLUTE)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${rc_template} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest itself; no dependency scan sees it.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QUILLOM_MANIFEST})

  # The checkout's and the build folder's paths would end up in __FILE__ and
  # in debug information. The build folder may lie inside the checkout: its
  # map comes last, as the last matching one wins. The compilation cache
  # rewrites source paths relative to the build folder, past any map; hence
  # no -g (the exe carries the debug file's checksum), and __FILE__ in a
  # Release build would make the bytes depend on whether the cache was used.
  quillom_own_link_closure(${target} own)
  foreach(t IN LISTS own)
    target_compile_options(${t} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=/quillom
                           -ffile-prefix-map=${PROJECT_BINARY_DIR}=/quillom-build)
  endforeach()
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)

  # The exe keeps only the debug file's name and checksum, which a debugger
  # follows to find it beside the exe. objcopy stamps the time of day into
  # both files unless given a time; 0 is what the linker wrote.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${target}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${target}.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
