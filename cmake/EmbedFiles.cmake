# Writes a C++ source file that holds files of the source tree as bytes, so
# that a program serves them without reading anything at run time:
#   cmake -DSOURCE_DIR=DIR -DNAMES=a.css,b.js -DOUTPUT=FILE.cpp -P EmbedFiles.cmake
# Each file becomes a WebFile (server/WebFiles.h): its name, its content type
# (by its ending), its bytes, and a version that changes with the bytes.
string(REPLACE "," ";" names "${NAMES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(name IN LISTS names)
  set(path "${SOURCE_DIR}/${name}")
  file(READ "${path}" bytes HEX)
  file(SHA256 "${path}" digest)
  string(SUBSTRING "${digest}" 0 12 version)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  # Lines of 16 bytes, for a readable file.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  if(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    message(FATAL_ERROR "no content type known for ${name}")
  endif()
  string(APPEND arrays "constexpr unsigned char kFile${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries
    "      {\"${name}\", \"${type}\",\n"
    "       std::string_view(reinterpret_cast<const char*>(kFile${index}), ${length}),\n"
    "       \"${version}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Made by cmake/EmbedFiles.cmake from ${NAMES}: do not edit.
#include \"server/WebFiles.h\"

namespace kelvane::server {
namespace {

${arrays}
}  // namespace

std::span<const WebFile> WebFiles() {
  static const WebFile files[] = {
${entries}  };
  return files;
}

}  // namespace kelvane::server
")
# Written only when it changes, so that nothing is rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
