# Installs the build tree into a scratch folder and fails unless exactly the files listed in
# EXPECTED were installed, so neither a test or build-only file slips into the package nor a
# page or entry goes missing. Usage: cmake -DBUILD=dir -DEXPECTED=list -DWORK=dir -P this
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/usr
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK} ${WORK}/*)
list(SORT installed)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
set(extra ${installed})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${installed})
file(REMOVE_RECURSE ${WORK})
if(extra OR missing)
  list(JOIN extra "\n  " extra)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "installed but not listed in ${EXPECTED}:\n  ${extra}\n"
                      "listed but not installed:\n  ${missing}")
endif()
list(LENGTH installed count)
message(STATUS "${count} files installed, as listed")
