# The target helpers every room declares its libraries and executables with, and the rule
# that keeps the format libraries apart from the commands:
#   ogt_format_library  a file format's reader and writer: links ogt_common alone (and the
#                       thread library), and its objects may import no file, console or
#                       system function; both are checked, so a wrong arrow fails the build
#   ogt_library         anything above the formats: commands, platform, replace, the front end;
#                       every library's include path shows its own room and the rooms of what
#                       it links, nothing else, so a wrong arrow fails at the include too
#   ogt_opens_nothing   the import check alone (common/ has it too)
#   ogt_headers_stand_alone  each header of a room compiled alone with the room's include path
#   ogt_tool            an installed executable with its manual page
#   ogt_man_page_from_markdown  a tool's reference page docs/<page>.md into <build>/man/<name>.1

set(OGT_CHECK_IMPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckFormatImports.cmake)
# What a format library may link besides ogt_common.
set(OGT_FORMAT_LINKS_ALLOWED ogt_common ogt_warnings Threads::Threads)

# The include path of one room: <build>/rooms/<room>/ holds a single link, <room> -> the
# room's source folder, so "slot/slot.hpp" is found there and nothing of another room is.
# A library puts its room's path in front of what links it; a room therefore sees its own
# headers and those of the libraries it links, and an include of a room above it fails.
function(ogt_room_include_dir room out)
    set(dir ${CMAKE_BINARY_DIR}/rooms/${room})
    if(NOT EXISTS ${dir}/${room})
        file(MAKE_DIRECTORY ${dir})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${dir}/${room} SYMBOLIC)
    endif()
    set(${out} ${dir} PARENT_SCOPE)
endfunction()

# The manual page of a tool made from its reference page at build time, so the page in docs/
# and the page `man` shows are one text (cmake/MarkdownToMan.cmake); installed with the tool.
# APPEND names sections of other pages that the manual page carries too, as <page.md>#<heading>.
set(OGT_MARKDOWN_TO_MAN ${CMAKE_CURRENT_LIST_DIR}/MarkdownToMan.cmake)
set(OGT_MAN_DATE "2027-01-03")
# The pages whose links read as manual pages: every tool's reference page of its own name.
set(OGT_MAN_LINKS TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK PELTRANS Quenby_Dol_RuvSlicer ogt)
function(ogt_man_page_from_markdown name page)
    cmake_parse_arguments(ARG "" "" "APPEND" ${ARGN})
    set(out ${CMAKE_BINARY_DIR}/man/${name}.1)
    set(depends ${page} ${OGT_MARKDOWN_TO_MAN})
    foreach(item IN LISTS ARG_APPEND)
        string(REGEX REPLACE "#.*" "" other "${item}")
        list(APPEND depends ${other})
    endforeach()
    list(JOIN ARG_APPEND "," appended)
    list(JOIN OGT_MAN_LINKS "," links)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DNAME=${name} -DOUTPUT=${out}
                -DVERSION=${PROJECT_VERSION} -DDATE=${OGT_MAN_DATE} "-DAPPEND=${appended}"
                -DMAN_LINKS=${links} -P ${OGT_MARKDOWN_TO_MAN}
        DEPENDS ${depends}
        COMMENT "Making the manual page ${name}.1 from ${page}"
        VERBATIM)
    add_custom_target(${name}_man_page ALL DEPENDS ${out})
    # Windows has no reader of manual pages: its zip carries the documents as text instead.
    if(NOT WIN32)
        install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()

# ogt_library(<name> SOURCES ... DEPS ...): a static library of the room it is declared in.
function(ogt_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" room "${path}")
    ogt_room_include_dir(${room} include_dir)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${include_dir})
    target_link_libraries(${name} PUBLIC ogt_warnings ${ARG_DEPS})
endfunction()

# Every format library's import check, so that each executable waits for all of them.
add_custom_target(ogt_format_imports ALL)

# ogt_opens_nothing(<library>): the symbols the library's objects import are checked once it
# is built; the check's stamp is written only when it passes, so a failing library fails every
# build until it is mended.
function(ogt_opens_nothing name)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.imports-checked)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${name}>
                -DSTAMP=${stamp} -P ${OGT_CHECK_IMPORTS_SCRIPT}
        DEPENDS ${name} ${OGT_CHECK_IMPORTS_SCRIPT}
        COMMENT "Checking that ${name} opens nothing"
        VERBATIM)
    add_custom_target(${name}_imports DEPENDS ${stamp})
    add_dependencies(ogt_format_imports ${name}_imports)
endfunction()

# ogt_headers_stand_alone(<library>): every header of the library's room compiled on its own
# with the library's include path, so a header that only rooms above include cannot reach
# above its room either, and each header holds what it needs.
function(ogt_headers_stand_alone name)
    file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
    set(sources "")
    foreach(header IN LISTS headers)
        string(MAKE_C_IDENTIFIER ${header} stem)
        set(source ${CMAKE_CURRENT_BINARY_DIR}/headers/${stem}.cpp)
        set(text "#include \"${header}\"\n")
        if(EXISTS ${source})
            file(READ ${source} old)
        else()
            set(old "")
        endif()
        if(NOT old STREQUAL text)
            file(WRITE ${source} "${text}")
        endif()
        list(APPEND sources ${source})
    endforeach()
    add_library(${name}_headers OBJECT ${sources})
    target_link_libraries(${name}_headers PRIVATE ${name})
endfunction()

# ogt_format_library(<name> SOURCES ... [DEPS ...]): a format library on ogt_common, which
# opens nothing, and whose headers stand alone.
function(ogt_format_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    ogt_library(${name} SOURCES ${ARG_SOURCES} DEPS ogt_common ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY OGT_FORMAT_LIBRARIES ${name})
    ogt_opens_nothing(${name})
    ogt_headers_stand_alone(${name})
endfunction()

# ogt_tool(<name> SOURCES ... DEPS ... [MAN_APPEND ...]): an installed executable, and its
# manual page, made from docs/<name>.md when that exists (with the sections MAN_APPEND names).
function(ogt_tool name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;MAN_APPEND" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ogt_warnings ${ARG_DEPS})
    add_dependencies(${name} ogt_format_imports)
    # In the Windows zip the .exe files lie at the top of its folder.
    if(WIN32)
        install(TARGETS ${name} RUNTIME DESTINATION .)
    else()
        install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/${name}.md)
        ogt_man_page_from_markdown(${name} ${PROJECT_SOURCE_DIR}/docs/${name}.md
                                   APPEND ${ARG_MAN_APPEND})
    endif()
endfunction()

# Run once every library is declared: a format library that links anything but ogt_common
# (a command library, the platform layer, replace/) fails to configure.
function(ogt_check_format_links)
    get_property(formats GLOBAL PROPERTY OGT_FORMAT_LIBRARIES)
    list(JOIN OGT_FORMAT_LINKS_ALLOWED ", " allowed)
    foreach(lib IN LISTS formats)
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(links ${lib} ${property})
            if(NOT links)
                continue()
            endif()
            foreach(link IN LISTS links)
                if(NOT link IN_LIST OGT_FORMAT_LINKS_ALLOWED)
                    message(FATAL_ERROR "${lib} is a format library and links ${link}: format "
                                        "libraries link ${allowed} alone")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()
