# Run by CPack after the installation into its staging folder: removes the .comment and .note
# sections from the programs, which the plain strip of CPACK_STRIP_FILES leaves in.
find_program(strip NAMES strip REQUIRED)
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program ${programs})
  execute_process(COMMAND ${strip} --remove-section=.comment --remove-section=.note ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
