# The client's HTTP response handling on any bytes: the GET reader fed in pieces
# (status test, header scan, limits, chunked decoding), the POST response parse
# over rounds of receiving ("100" responses passed over), and the URL split.
zelvar_fuzz(httpresponse
  SOURCES httpresponse_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/http.cpp
  LIBS zelvar_core)
