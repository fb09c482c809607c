# The Cish expression language: grammar and contexts, parser, evaluator.
target_sources(zelvar_lattice PRIVATE cish.cpp cish_parse.cpp cish_eval.cpp)
target_link_libraries(zelvar_lattice PUBLIC zelvar_platform)
