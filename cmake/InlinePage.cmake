# Builds the control page as one self-contained HTML file.
#
#   cmake -DPAGE_DIR=src/page -DOUT=build/page/index.html [-DDEPFILE=file.d] -P cmake/InlinePage.cmake
#
# The template PAGE_DIR/index.html may contain, each on its own:
#   <link rel="stylesheet" href="FILE">              -> <style> with the file's text
#   <!--#include FILE-->                             -> the file's text (the SVG pictures)
#   <script type="module" src="FILE"></script>       -> one <script> holding FILE and every
#                                                       module it imports, dependencies first
#
# The modules are plain ES modules that node can import as they are. Each one is wrapped
# in a function of its own; its import lines become reads from a small module table and
# its exports the function's result. Supported forms, one per line at the start of a line:
#   import { a, b as c } from './x.js';
#   export function f / export async function f / export const x / export class C
# Anything else that imports or exports stops the build with a message.
#
# OUT is only rewritten when its content changes. DEPFILE, when given, lists every file
# the page was built from (Makefile syntax), for add_custom_command(DEPFILE).

cmake_minimum_required(VERSION 3.21)

if(NOT PAGE_DIR OR NOT OUT)
  message(FATAL_ERROR "InlinePage: give -DPAGE_DIR=<page source folder> -DOUT=<output file>")
endif()
get_filename_component(PAGE_DIR "${PAGE_DIR}" ABSOLUTE)
get_filename_component(OUT "${OUT}" ABSOLUTE)
set_property(GLOBAL PROPERTY PAGE_INPUTS "")

function(page_read var abs)
  if(NOT EXISTS "${abs}" OR IS_DIRECTORY "${abs}")
    message(FATAL_ERROR "InlinePage: missing file ${abs}")
  endif()
  file(READ "${abs}" text)
  set_property(GLOBAL APPEND PROPERTY PAGE_INPUTS "${abs}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(page_refuse text what file)
  string(TOLOWER "${text}" lower)
  foreach(bad IN ITEMS "</script" "</style" "<!--")
    if(NOT what STREQUAL "script" AND bad STREQUAL "<!--")
      continue()
    endif()
    string(FIND "${lower}" "${bad}" at)
    if(at GREATER -1)
      message(FATAL_ERROR "InlinePage: ${file} contains \"${bad}\", which would end the inlined ${what}")
    endif()
  endforeach()
endfunction()

# Appends module `key` (path relative to PAGE_DIR) and, before it, everything it imports.
function(page_module key)
  get_property(done GLOBAL PROPERTY PAGE_DONE)
  get_property(busy GLOBAL PROPERTY PAGE_BUSY)
  if(key IN_LIST done)
    return()
  endif()
  if(key IN_LIST busy)
    message(FATAL_ERROR "InlinePage: import cycle through ${key}")
  endif()
  set_property(GLOBAL APPEND PROPERTY PAGE_BUSY "${key}")

  page_read(src "${PAGE_DIR}/${key}")
  page_refuse("${src}" script "${key}")
  set(src "\n${src}")
  get_filename_component(dir "${PAGE_DIR}/${key}" DIRECTORY)

  # import lines (matched up to their semicolon, which CMake lists cannot hold)
  string(REGEX MATCHALL "\nimport[^\n;]*" imports "${src}")
  foreach(line IN LISTS imports)
    if(NOT line MATCHES "^\nimport (\\{[^}]*\\}) from '(\\.\\.?/[^']+)'$")
      string(STRIP "${line}" shown)
      message(FATAL_ERROR "InlinePage: ${key}: unsupported import: ${shown}")
    endif()
    set(names "${CMAKE_MATCH_1}")
    get_filename_component(dep "${dir}/${CMAKE_MATCH_2}" ABSOLUTE)
    file(RELATIVE_PATH dep "${PAGE_DIR}" "${dep}")
    page_module("${dep}")
    string(REPLACE " as " ": " names "${names}")
    string(REPLACE "${line};" "\nconst ${names} = __m['${dep}'];" src "${src}")
  endforeach()

  # exports (matched up to the exported name only, which keeps brackets out of the list)
  string(REGEX MATCHALL "\nexport [A-Za-z_$0-9* {]*" exports "${src}")
  set(exported "")
  foreach(line IN LISTS exports)
    if(line MATCHES "^\nexport (async function\\*? ?|function\\*? ?|const |class )([A-Za-z_$][A-Za-z0-9_$]*)")
      list(APPEND exported "${CMAKE_MATCH_2}")
    elseif(NOT line STREQUAL "")
      string(STRIP "${line}" shown)
      message(FATAL_ERROR "InlinePage: ${key}: unsupported export: ${shown}")
    endif()
  endforeach()
  string(REPLACE "\nexport " "\n" src "${src}")
  list(JOIN exported ", " exported)

  get_property(bundle GLOBAL PROPERTY PAGE_BUNDLE)
  string(APPEND bundle "\n// ---- ${key}\n__m['${key}'] = (() => {${src}\nreturn { ${exported} };\n})();\n")
  set_property(GLOBAL PROPERTY PAGE_BUNDLE "${bundle}")
  set_property(GLOBAL APPEND PROPERTY PAGE_DONE "${key}")
endfunction()

page_read(html "${PAGE_DIR}/index.html")

# pictures and other included markup
while(TRUE)
  string(REGEX MATCH "<!--#include ([^ >]+)-->" tag "${html}")
  if(tag STREQUAL "")
    break()
  endif()
  page_read(part "${PAGE_DIR}/${CMAKE_MATCH_1}")
  string(REPLACE "${tag}" "${part}" html "${html}")
endwhile()

# style sheets
while(TRUE)
  string(REGEX MATCH "<link rel=\"stylesheet\" href=\"([^\"]+)\">" tag "${html}")
  if(tag STREQUAL "")
    break()
  endif()
  set(file "${CMAKE_MATCH_1}")
  page_read(css "${PAGE_DIR}/${file}")
  page_refuse("${css}" style "${file}")
  string(REPLACE "${tag}" "<style>\n${css}</style>" html "${html}")
endwhile()

# the script and its modules
while(TRUE)
  string(REGEX MATCH "<script type=\"module\" src=\"([^\"]+)\"></script>" tag "${html}")
  if(tag STREQUAL "")
    break()
  endif()
  set_property(GLOBAL PROPERTY PAGE_BUNDLE "")
  page_module("${CMAKE_MATCH_1}")
  get_property(bundle GLOBAL PROPERTY PAGE_BUNDLE)
  string(REPLACE "${tag}" "<script>\n(() => {\n'use strict';\nconst __m = Object.create(null);\n${bundle}})();\n</script>" html "${html}")
endwhile()

if(html MATCHES "(<link [^>]*href=|<script [^>]*src=|<!--#include)")
  message(FATAL_ERROR "InlinePage: the page still refers to an outside file: ${CMAKE_MATCH_1}")
endif()

# The page starts with a UTF-8 byte order mark. The web view on Linux receives the page
# without a usable content type (as application/octet-stream) and would otherwise decode
# it as windows-1252, ignoring the meta charset: every non-ASCII character came out
# garbled. A byte order mark decides the encoding before anything else does.
string(ASCII 239 187 191 bom)
get_filename_component(outdir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${outdir}")
file(WRITE "${OUT}.tmp" "${bom}${html}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

if(DEPFILE)
  get_property(inputs GLOBAL PROPERTY PAGE_INPUTS)
  string(REPLACE " " "\\ " target "${OUT}")
  set(dep "${target}:")
  foreach(f IN LISTS inputs)
    string(REPLACE " " "\\ " f "${f}")
    string(APPEND dep " \\\n  ${f}")
  endforeach()
  file(WRITE "${DEPFILE}" "${dep}\n")
endif()
