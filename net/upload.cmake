# Results upload.
target_sources(zelvar_net PRIVATE upload.cpp)
