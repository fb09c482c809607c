# Data-file generators: the model code of every tool sits in one library (so the
# tests can call it) and each tool's fragment adds its sources and its program.
# The generated files go to ZELVAR_DATAGEN, installed into datafiles/.
add_library(zelvar_tools STATIC toolsupport.cpp pionproduction.cpp)
target_link_libraries(zelvar_tools PUBLIC zelvar_platform)
set(ZELVAR_DATAGEN ${CMAKE_BINARY_DIR}/datafiles)
file(MAKE_DIRECTORY ${ZELVAR_DATAGEN})
install(DIRECTORY ${ZELVAR_DATAGEN}/ DESTINATION datafiles COMPONENT app)

# zelvar_datafiles(tool): runs the tool at build time into ZELVAR_DATAGEN.
function(zelvar_datafiles tool)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${tool}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${tool} ${ZELVAR_DATAGEN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${tool}
    COMMENT "Generating data files with ${tool}"
    VERBATIM)
  add_custom_target(data_${tool} ALL DEPENDS ${stamp})
endfunction()
