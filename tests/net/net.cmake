zelvar_test(test_net SOURCES loopserver.cpp http_test.cpp downloads_test.cpp upload_test.cpp ftp_test.cpp LIBS zelvar_net)
