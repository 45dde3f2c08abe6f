# Writes a C++ source holding the page files of the frontend folder as byte
# arrays (run with cmake -P; FRONTEND_DIR and OUTPUT given with -D). A missing
# folder gives a small placeholder page, so the program always builds.
set(files index.html css/app.css js/i18n.js js/app.js)
set(types text/html text/css text/javascript text/javascript)

set(out "// Generated from the frontend folder at build time; do not edit.\n")
string(APPEND out "#include \"host/assets.h\"\n\nnamespace pelora::host {\n\nnamespace {\n\n")
set(table "")
set(count 0)
foreach(file type IN ZIP_LISTS files types)
  set(path ${FRONTEND_DIR}/${file})
  if(EXISTS ${path})
    file(READ ${path} hex HEX)
  elseif(file STREQUAL "index.html" AND NOT EXISTS ${FRONTEND_DIR})
    set(placeholder "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pelora News</title></head><body><p>The page has not been built into this program.</p><script></script></body></html>\n")
    string(HEX "${placeholder}" hex)
  else()
    continue()
  endif()
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND out "const unsigned char kFile${count}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"/${file}\", \"${type}; charset=utf-8\", std::string_view(reinterpret_cast<const char*>(kFile${count}), ${size})},\n")
  math(EXPR count "${count} + 1")
endforeach()

string(APPEND out "\n}  // namespace\n\nconst std::vector<Asset>& assets() {\n  static const std::vector<Asset> table = {\n${table}  };\n  return table;\n}\n\n}  // namespace pelora::host\n")

# Rewrite only on change, so an unchanged page does not rebuild the host.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL out)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${out}")
