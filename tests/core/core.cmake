zelvar_test(test_core SOURCES strings_test.cpp array_test.cpp numbers_test.cpp messages_test.cpp LIBS zelvar_core)
zelvar_test(test_prompt SOURCES prompt_test.cpp LIBS zelvar_core util)
