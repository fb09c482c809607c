# The component-type table: one file per type, assembled in components/table.cpp.
target_sources(zelvar_tracking PRIVATE
  componenttype.cpp
  components/table.cpp
  components/rodsource.cpp
  components/marssource.cpp
  components/blockage.cpp
  components/solenoid.cpp
  components/bmagnet.cpp
  components/aperture.cpp
  components/rf.cpp
  components/particle.cpp
  components/drift.cpp
)
