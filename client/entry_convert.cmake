# The conversion switches between binary and text results files.
target_sources(zelvar_client PRIVATE convert.cpp)
