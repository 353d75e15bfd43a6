# Included right after project(oldgame_tools) by the mingw-w64 toolchain. The tools are
# defined later, in their own folders, so the archive rule is deferred to the end of the
# top-level CMakeLists, when every tool target that this tree builds exists.
include_guard(GLOBAL)

set(OGT_WINDOWS_TOOLS TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK PELTRANS Quenby_Dol_RuvSlicer ogt)

function(ogt_windows_release_archive)
    set(tools "")
    set(exe_files "")
    foreach(tool IN LISTS OGT_WINDOWS_TOOLS)
        if(TARGET ${tool})
            list(APPEND tools ${tool})
            list(APPEND exe_files $<TARGET_FILE_NAME:${tool}>)
        endif()
    endforeach()
    if(NOT tools)
        return()
    endif()
    set(archive
        ${CMAKE_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}.zip)
    add_custom_command(
        OUTPUT ${archive}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
        COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${exe_files}
        WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
        DEPENDS ${tools}
        COMMENT "Release archive ${archive}"
        VERBATIM)
    add_custom_target(release_archive ALL DEPENDS ${archive})
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ogt_windows_release_archive)
