# Species, particles, the counter-based random numbers, kinematics and decays.
target_sources(zelvar_tracking PRIVATE species.cpp particle.cpp decay.cpp textmatch.cpp)
