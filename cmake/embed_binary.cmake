# cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DNAME=Symbol -DHEADER=path/of/header.h -P embed_binary.cmake
# Writes a C++ source that holds the file's bytes as NAME (a span over a const array): the program
# carries the file and reads its size from the array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(source ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp "// Generated from ${source} by cmake/embed_binary.cmake: do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace {\nconst uint8_t kBytes[${size}] = {\n    ${bytes}\n};\n} // namespace\n\n"
  "std::span<const uint8_t> ${NAME}() { return kBytes; }\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
