include(GNUInstallDirs)

# Where the installed programs find their bundles, relative to the folder they are installed in
# (the Bundle seam looks there after the build tree's bundle beside the program).
set(LMR_INSTALL_BUNDLE_DIR ${CMAKE_INSTALL_DATADIR}/LMR)
file(RELATIVE_PATH LMR_BUNDLES_FROM_PROGRAMS ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${LMR_INSTALL_BUNDLE_DIR})
set(LMR_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where systemd units are installed, relative to the installation prefix")

# lmr_add_program(<Program> DEPENDS <targets...>): the program built from apps/<Program>/main.cpp.
# Its bundle, resources/<Program>/Contents, is copied beside it as <Program>.app in the build
# tree and installed as <datadir>/LMR/<Program>.app; resources/<Program>/<Program>.service.in,
# when present, becomes its systemd unit.
function(lmr_add_program program)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_executable(${program} main.cpp)
  target_link_libraries(${program} PRIVATE ${ARG_DEPENDS})
  lmr_set_warnings(${program})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(resources ${PROJECT_SOURCE_DIR}/resources/${program})
  if(EXISTS ${resources}/Contents)
    add_custom_command(
      TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${resources}/Contents
              $<TARGET_FILE_DIR:${program}>/${program}.app/Contents
      COMMENT "Copying the ${program} bundle resources")
    install(DIRECTORY ${resources}/Contents DESTINATION ${LMR_INSTALL_BUNDLE_DIR}/${program}.app)
  endif()

  if(EXISTS ${resources}/${program}.service.in)
    set(LMR_PROGRAM_PATH ${CMAKE_INSTALL_FULL_BINDIR}/${program})
    configure_file(${resources}/${program}.service.in ${CMAKE_CURRENT_BINARY_DIR}/${program}.service
                   @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${program}.service DESTINATION ${LMR_SYSTEMD_UNIT_DIR})
  endif()
endfunction()
