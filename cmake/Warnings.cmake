# The same warnings for every target of the tree, with g++ and clang alike; CI makes them errors
# (scripts/check.sh passes -DOGT_WERROR=ON), a user's build with a newer compiler does not stop.
option(OGT_WERROR "Treat warnings as errors" OFF)
add_library(ogt_warnings INTERFACE)
if(MSVC)
    target_compile_options(ogt_warnings INTERFACE /W4 $<$<BOOL:${OGT_WERROR}>:/WX>)
else()
    target_compile_options(ogt_warnings INTERFACE -Wall -Wextra $<$<BOOL:${OGT_WERROR}>:-Werror>)
endif()

# The manual page of a tool, docs/man/<name>.1.in with the project's version filled in, into
# <build>/man/<name>.1, installed with the tool. Only @PROJECT_VERSION@ is replaced: the pages
# quote texts such as "@@TMP@@.DAT" that configure_file would take for variables.
function(ogt_man_page name template)
    set(out ${CMAKE_BINARY_DIR}/man/${name}.1)
    file(READ ${template} text)
    string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" text "${text}")
    set(old "")
    if(EXISTS ${out})
        file(READ ${out} old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE ${out} "${text}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Small helper so each subsystem library is declared the same way.
function(ogt_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ogt_warnings ${ARG_DEPS})
endfunction()

function(ogt_tool name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ogt_warnings ${ARG_DEPS})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/man/${name}.1.in)
        ogt_man_page(${name} ${PROJECT_SOURCE_DIR}/docs/man/${name}.1.in)
    endif()
endfunction()
