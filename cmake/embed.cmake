# cmake -DINPUT=file -DOUTPUT=file.inc -DNAME=identifier -P embed.cmake: writes the bytes of INPUT
# as a C++ array NAME (and NAME_size), so that a table kept as a data file is compiled in whole and
# the program needs no file of its own at run time.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} by cmake/embed.cmake; edit that file instead.\n"
  "inline constexpr char ${NAME}[] = {${bytes} 0};\n"
  "inline constexpr unsigned long ${NAME}_size = ${size};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
