# makefont renders DejaVu Sans into the glyph files font.dat and fontsmall.dat at build time.
find_package(Freetype REQUIRED)
add_executable(makefont makefont.cpp)
target_link_libraries(makefont PRIVATE Freetype::Freetype zelvar_display)
set(ZELVAR_FONT_TTF /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH "TrueType font for font.dat")
set(ZELVAR_FONTS ${CMAKE_CURRENT_BINARY_DIR}/font.dat ${CMAKE_CURRENT_BINARY_DIR}/fontsmall.dat)
add_custom_command(
  OUTPUT ${ZELVAR_FONTS}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:makefont> ${ZELVAR_FONT_TTF} 18 ${CMAKE_CURRENT_BINARY_DIR}/font.dat
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:makefont> ${ZELVAR_FONT_TTF} 12 ${CMAKE_CURRENT_BINARY_DIR}/fontsmall.dat
  DEPENDS makefont ${ZELVAR_FONT_TTF}
  COMMENT "Rendering font.dat and fontsmall.dat")
add_custom_target(fonts ALL DEPENDS ${ZELVAR_FONTS})
install(FILES ${ZELVAR_FONTS} DESTINATION . COMPONENT app)
