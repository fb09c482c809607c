# Sending the results file: reparsing, part sends, retries, manual send; the
# results-store steps of the sample-file refresh.
target_sources(zelvar_net PRIVATE send.cpp)
target_link_libraries(zelvar_net PUBLIC zelvar_results)
# Results shared at the pace of the search: the share block of upload answers.
target_sources(zelvar_net PRIVATE share.cpp)
