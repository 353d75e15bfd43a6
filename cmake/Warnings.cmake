# Warnings are errors for every target of the tree, with g++ and clang alike.
add_library(ogt_warnings INTERFACE)
if(MSVC)
    target_compile_options(ogt_warnings INTERFACE /W4 /WX)
else()
    target_compile_options(ogt_warnings INTERFACE -Wall -Wextra -Werror)
endif()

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
endfunction()
