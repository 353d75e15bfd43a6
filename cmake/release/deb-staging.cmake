# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree of the Debian package: manual pages
# and the change log compressed as Debian keeps them (gzip -9n: the same bytes every time).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/usr/share/man/*.1"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/share/doc/*/changelog")
foreach(file IN LISTS staged)
    execute_process(COMMAND ${GZIP} -9nf ${file} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endforeach()
