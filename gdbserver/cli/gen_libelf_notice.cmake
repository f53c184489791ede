# Makes cli_libelf_notice.h from the machine-readable Debian copyright file
# of libelf: the notice of the paragraph licensed "LGPL-3+ or GPL-2+" (the
# one that covers libelf), as the licence output shows it: the licence line,
# the rights holders, the licence text and the comment that follows it, each
# line indented by eight blanks, one line end before and two after.
#
#   cmake -DCOPYRIGHT_FILE=... -DLIBELF_VERSION=... -DOUTPUT=... -P gen_libelf_notice.cmake
#
# Fields follow the Debian copyright format 1.0: a field starts at column 0
# ("Name: value"); its further lines start with a blank; in the text of a
# licence or comment the first blank belongs to the format and a line of
# " ." stands for an empty line.
cmake_minimum_required(VERSION 3.20)

set(_wanted_license "LGPL-3+ or GPL-2+")
set(_indent "        ")
set(_delimiter "cli_notice")

foreach(_var COPYRIGHT_FILE LIBELF_VERSION OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "gen_libelf_notice.cmake: ${_var} not given")
  endif()
endforeach()

file(READ "${COPYRIGHT_FILE}" _text)
# The text goes through CMake lists: characters that lists treat specially
# are kept aside as placeholders until the output is written.
string(REPLACE "\\" "@CLI_BS@" _text "${_text}")
string(REPLACE ";" "@CLI_SEMI@" _text "${_text}")
string(REPLACE "[" "@CLI_LB@" _text "${_text}")
string(REPLACE "]" "@CLI_RB@" _text "${_text}")
string(REPLACE "\r" "" _text "${_text}")
string(REPLACE "\n" ";" _lines "${_text}")
list(APPEND _lines "") # the last paragraph ends like the others

# What is known of the paragraph being read; a blank line starts a new one.
macro(_start_paragraph)
  set(_field "")
  set(_paragraph_target FALSE)
  set(_copyright "")
  set(_license_title "")
  set(_license_body "")
  set(_comment_body "")
  set(_after_license FALSE)
endmacro()

set(_found FALSE)
_start_paragraph()

# A line of licence or comment text without the format's blank; " ." is an
# empty line.
# (REGEX REPLACE would take "^" again after each replacement and strip every
# leading blank, losing the text's own indentation.)
macro(_text_line _line _out)
  set(_t "${_line}")
  if(_t MATCHES "^[ \t](.*)$")
    set(_t "${CMAKE_MATCH_1}")
  endif()
  if(_t STREQUAL ".")
    set(_t "")
  endif()
  list(APPEND ${_out} "${_t}")
endmacro()

foreach(_line IN LISTS _lines)
  if(_line MATCHES "^[ \t]*$")
    if(_paragraph_target AND _license_body)
      set(_found TRUE)
      break()
    endif()
    _start_paragraph()
  elseif(_line MATCHES "^([A-Za-z0-9-]+):[ \t]*(.*)$")
    set(_field "${CMAKE_MATCH_1}")
    set(_value "${CMAKE_MATCH_2}")
    if(_field STREQUAL "Copyright")
      list(APPEND _copyright "${_line}")
    elseif(_field STREQUAL "License")
      set(_license_title "${_line}")
      set(_after_license TRUE)
      if(_value STREQUAL _wanted_license)
        set(_paragraph_target TRUE)
      endif()
    elseif(NOT _field STREQUAL "Comment")
      set(_after_license FALSE)
    endif()
  else()
    if(_field STREQUAL "Copyright")
      list(APPEND _copyright "${_line}")
    elseif(_field STREQUAL "License")
      _text_line("${_line}" _license_body)
    elseif(_field STREQUAL "Comment" AND _after_license)
      _text_line("${_line}" _comment_body)
    endif()
  endif()
endforeach()

if(NOT _found)
  message(FATAL_ERROR
    "${COPYRIGHT_FILE}: no paragraph with the licence '${_wanted_license}' and its text")
endif()

# One empty line between the rights holders, the licence text and the
# comment.
set(_notice "\n")
foreach(_part _license_title _copyright _license_body _comment_body)
  if(_part STREQUAL "_license_body" OR (_part STREQUAL "_comment_body" AND ${_part}))
    string(APPEND _notice "\n")
  endif()
  foreach(_line IN LISTS ${_part})
    if(_line STREQUAL "")
      string(APPEND _notice "\n")
    else()
      string(APPEND _notice "${_indent}${_line}\n")
    endif()
  endforeach()
endforeach()
string(APPEND _notice "\n")

string(REPLACE "@CLI_BS@" "\\" _notice "${_notice}")
string(REPLACE "@CLI_SEMI@" ";" _notice "${_notice}")
string(REPLACE "@CLI_LB@" "[" _notice "${_notice}")
string(REPLACE "@CLI_RB@" "]" _notice "${_notice}")

string(FIND "${_notice}" ")${_delimiter}\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${COPYRIGHT_FILE}: the notice holds the raw-string delimiter")
endif()
if(NOT LIBELF_VERSION MATCHES "^[0-9.]+$")
  message(FATAL_ERROR "gen_libelf_notice.cmake: unexpected libelf version '${LIBELF_VERSION}'")
endif()

set(_header
"// Made when the server is built, from ${COPYRIGHT_FILE}
// by gen_libelf_notice.cmake: edit that script, not this file.
#pragma once

// Version of the libelf the server is built with.
#define CLI_LIBELF_VERSION \"${LIBELF_VERSION}\"

// The Debian copyright file the notice was taken from.
inline constexpr char kCliLibelfNoticeSource[] = R\"${_delimiter}(${COPYRIGHT_FILE})${_delimiter}\";

// Licence line, rights holders, licence text and comment, indented by
// eight blanks; one line end before, two after.
inline constexpr char kCliLibelfNotice[] = R\"${_delimiter}(${_notice})${_delimiter}\";
")

# Rewritten only when it changes, so that the sources that include it are
# not built again for nothing.
set(_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _header)
  file(WRITE "${OUTPUT}" "${_header}")
endif()
