# zelvar_fragments(): includes every *.cmake file of the current source folder in
# name order. Each unit of a subsystem keeps its explicit source list in its own
# fragment (for example lattice/units.cmake adds units.cpp to zelvar_lattice), so
# units can join a library without touching a shared list.
macro(zelvar_fragments)
  file(GLOB _zelvar_frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _zelvar_frags)
  foreach(_f ${_zelvar_frags})
    include(${_f})
  endforeach()
endmacro()
