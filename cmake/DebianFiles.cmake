# The files Debian's policy asks of every package, made from the tree's own: the copyright
# file from LICENSE and the changelog from CHANGELOG.md. Both are read at configure time
# and CMake configures again when either changes.

# CMake's lists split at ';' and pair up brackets, so these characters travel as control
# characters of one byte each (a line's width stays what it is) until _tavix_write_text
# writes them back.
string(ASCII 1 _tavix_semicolon)
string(ASCII 2 _tavix_open)
string(ASCII 3 _tavix_close)

# The lines of <file> as a list.
function(_tavix_read_lines out file)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    string(REPLACE ";" "${_tavix_semicolon}" text "${text}")
    string(REPLACE "[" "${_tavix_open}" text "${text}")
    string(REPLACE "]" "${_tavix_close}" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_tavix_write_text file text)
    string(REPLACE "${_tavix_semicolon}" ";" text "${text}")
    string(REPLACE "${_tavix_open}" "[" text "${text}")
    string(REPLACE "${_tavix_close}" "]" text "${text}")
    file(WRITE ${file} "${text}")
endfunction()

# tavix_debian_copyright(<output> <contact>): LICENSE as a machine-readable copyright file.
function(tavix_debian_copyright output contact)
    _tavix_read_lines(lines ${PROJECT_SOURCE_DIR}/LICENSE)
    set(copyright "")
    set(text "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^Copyright \\([cC]\\) (.*)$")
            set(copyright "${CMAKE_MATCH_1}")
        elseif(copyright AND NOT text AND line STREQUAL "")
            # The blank line between the copyright line and the permission notice.
        elseif(copyright)
            if(line STREQUAL "")
                string(APPEND text " .\n")
            else()
                string(APPEND text " ${line}\n")
            endif()
        endif()
    endforeach()
    if(NOT copyright OR NOT text)
        message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the license text")
    endif()
    # Debian names the MIT license "Expat".
    _tavix_write_text(${output} "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${contact}

Files: *
Copyright: ${copyright}
License: Expat
Comment: The MIT License, as in the file LICENSE of the source tree.

License: Expat
${text}")
endfunction()

# Appends <text> to the changelog variable <out>, wrapped at 79 columns: the first line
# starts with <first>, the others with as many spaces.
function(_tavix_changelog_item out first text)
    string(LENGTH "${first}" indent_width)
    string(REPEAT " " ${indent_width} indent)
    string(REGEX REPLACE "[ \t]+" ";" words "${text}")
    set(line "${first}")
    set(result "${${out}}")
    set(empty TRUE)
    foreach(word IN LISTS words)
        if(word STREQUAL "")
            continue()
        endif()
        string(LENGTH "${line} ${word}" width)
        if(empty)
            string(APPEND line "${word}")
            set(empty FALSE)
        elseif(width GREATER 79)
            string(APPEND result "${line}\n")
            set(line "${indent}${word}")
        else()
            string(APPEND line " ${word}")
        endif()
    endforeach()
    string(APPEND result "${line}\n")
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# tavix_debian_changelog(<output> <source package> <maintainer>): CHANGELOG.md as one
# entry of Debian's changelog format for the project's version. Each "## " section becomes
# a top-level change, its "### " topics and "- " items the nested ones. While CHANGELOG.md
# has an "Unreleased" section the entry's distribution is UNRELEASED: such a tree is a
# snapshot ahead of its version's release. The date is the time of configuring, or
# SOURCE_DATE_EPOCH when set.
function(tavix_debian_changelog output source maintainer)
    _tavix_read_lines(lines ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
    set(distribution unstable)
    set(body "")
    set(item "")
    set(item_prefix "")
    set(item_level "    - ")
    foreach(line IN LISTS lines ITEMS "## ")
        set(ends_item FALSE)
        if(line MATCHES "^## " OR line MATCHES "^### " OR line MATCHES "^- " OR line MATCHES "^[ \t]*$")
            set(ends_item TRUE)
        endif()
        if(ends_item AND item)
            _tavix_changelog_item(body "${item_prefix}" "${item}")
            set(item "")
        endif()
        if(line MATCHES "^## (.+)$")
            set(section "${CMAKE_MATCH_1}")
            if(section STREQUAL "Unreleased")
                set(distribution UNRELEASED)
                set(section "Not released yet")
            else()
                set(section "Release ${section}")
            endif()
            _tavix_changelog_item(body "  * " "${section}")
            set(item_level "    - ")
        elseif(line MATCHES "^### (.+)$")
            _tavix_changelog_item(body "    - " "${CMAKE_MATCH_1}")
            set(item_level "      + ")
        elseif(line MATCHES "^- (.*)$")
            set(item "${CMAKE_MATCH_1}")
            set(item_prefix "${item_level}")
        elseif(item AND line MATCHES "^[ \t]+(.*)$")
            string(APPEND item " ${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT body)
        message(FATAL_ERROR "CHANGELOG.md has no '## ' section")
    endif()
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    _tavix_write_text(${output} "\
${source} (${PROJECT_VERSION}) ${distribution}; urgency=medium

${body}
 -- ${maintainer}  ${date}
")
endfunction()
