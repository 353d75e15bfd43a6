# What a release installs besides the tools and their manual pages, and the package CPack makes
# of it, named with the project's version:
#   cmake --build --preset release --target package   build/oldgame-tools_<version>_<arch>.deb
#   cmake --build --preset windows --target package   build/windows/oldgame_tools-<version>-
#                                                      windows-x86_64.zip
# Included at the end of the top-level CMakeLists, when every tool target exists.

set(OGT_RELEASE_TOOLS TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK PELTRANS Quenby_Dol_RuvSlicer ogt)
# The documents a user reads; docs/fuzzing.md is for the developers.
file(GLOB OGT_USER_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
list(FILTER OGT_USER_DOCS EXCLUDE REGEX "/fuzzing\\.md$")
file(GLOB OGT_DOC_IMAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/images/*)
set(OGT_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(OGT_PACKAGE_NAME oldgame-tools)
set(OGT_PACKAGE_MAINTAINER "The oldgame tools developers <oldgame-tools@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME ${OGT_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The oldgame tools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools for the data files of old PC games")
set(CPACK_PACKAGE_DESCRIPTION
    "Six small command-line programs that split slot archives (TLVSPLIT, ORMSPLIT),
unpack and pack LZSS-packed music files in place (ORMUNPAK, ORMPAK), cut the
MLO scores out of trailing-directory archives (Quenby_Dol_RuvSlicer) and
convert an MLO score into a score text (PELTRANS), byte for byte as the games'
own tools did; and ogt, one command over every format in both directions,
which also plays scores as MIDI, draws them as piano rolls, imports MIDI files
and puts edited members back into their archives.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# A text file with CR LF line ends, for readers on Windows.
function(ogt_windows_text source destination)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${destination} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

if(WIN32)
    # Each .exe gets a version resource; ogt.exe the manifest that lets it take long paths. The
    # faithful tools get no manifest: their ANSI code page stays the system's.
    foreach(tool IN LISTS OGT_RELEASE_TOOLS)
        if(NOT TARGET ${tool})
            continue()
        endif()
        set(OGT_RC_NAME ${tool})
        # The description is the NAME line of the tool's manual page.
        set(OGT_RC_DESCRIPTION ${tool})
        if(EXISTS ${CMAKE_BINARY_DIR}/man/${tool}.1)
            file(STRINGS ${CMAKE_BINARY_DIR}/man/${tool}.1 name_line REGEX "^${tool} \\\\- ")
            string(REGEX REPLACE "^${tool} \\\\- " "" OGT_RC_DESCRIPTION "${name_line}")
            string(REPLACE "\"" "\"\"" OGT_RC_DESCRIPTION "${OGT_RC_DESCRIPTION}")
        endif()
        set(OGT_RC_MANIFEST "")
        if(tool STREQUAL "ogt")
            set(OGT_RC_MANIFEST
                "1 24 \"${CMAKE_CURRENT_LIST_DIR}/release/ogt.manifest\"")
        endif()
        configure_file(${CMAKE_CURRENT_LIST_DIR}/release/version.rc.in
                       ${OGT_RELEASE_DIR}/${tool}.rc @ONLY)
        target_sources(${tool} PRIVATE ${OGT_RELEASE_DIR}/${tool}.rc)
    endforeach()
    set_property(SOURCE ${OGT_RELEASE_DIR}/ogt.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${CMAKE_CURRENT_LIST_DIR}/release/ogt.manifest)

    # The documents as text with CR LF, beside the .exe files.
    ogt_windows_text(${PROJECT_SOURCE_DIR}/README.md ${OGT_RELEASE_DIR}/README.txt)
    ogt_windows_text(${PROJECT_SOURCE_DIR}/CHANGES ${OGT_RELEASE_DIR}/CHANGES.txt)
    ogt_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${OGT_RELEASE_DIR}/LICENSE.txt)
    install(FILES ${OGT_RELEASE_DIR}/README.txt ${OGT_RELEASE_DIR}/CHANGES.txt
                  ${OGT_RELEASE_DIR}/LICENSE.txt DESTINATION .)
    foreach(doc IN LISTS OGT_USER_DOCS)
        get_filename_component(stem ${doc} NAME_WE)
        ogt_windows_text(${doc} ${OGT_RELEASE_DIR}/docs/${stem}.txt)
        install(FILES ${OGT_RELEASE_DIR}/docs/${stem}.txt DESTINATION docs)
    endforeach()
    install(FILES ${OGT_DOC_IMAGES} DESTINATION docs/images)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME
        ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
    # Unpacked, the zip gives one folder of that name.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(OGT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${OGT_PACKAGE_NAME})
    # ogt's completion for each shell, made by the ogt just built from its command table.
    if(NOT CMAKE_CROSSCOMPILING)
        set(completions "")
        foreach(entry "bash|bash-completion/completions/ogt" "zsh|zsh/vendor-completions/_ogt"
                      "fish|fish/vendor_completions.d/ogt.fish")
            string(REPLACE "|" ";" entry "${entry}")
            list(GET entry 0 shell)
            list(GET entry 1 where)
            get_filename_component(file ${where} NAME)
            get_filename_component(folder ${where} DIRECTORY)
            set(out ${OGT_RELEASE_DIR}/completions/${shell}/${file})
            add_custom_command(
                OUTPUT ${out}
                COMMAND ${CMAKE_COMMAND} -DOGT=$<TARGET_FILE:ogt> -DSHELL=${shell} -DOUTPUT=${out}
                        -P ${CMAKE_CURRENT_LIST_DIR}/release/completion.cmake
                DEPENDS ogt ${CMAKE_CURRENT_LIST_DIR}/release/completion.cmake
                COMMENT "ogt's ${shell} completion"
                VERBATIM)
            list(APPEND completions ${out})
            install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/${folder})
        endforeach()
        add_custom_target(ogt_completions ALL DEPENDS ${completions})
    endif()

    # The license as Debian's copyright file, and the change log under Debian's name for it.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license}")
    set(holder "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^Copyright [^\n]*\n\n" "" license "${license}")
    string(REGEX REPLACE "\n+$" "" license "${license}")
    string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
    string(REPLACE "\n" "\n " license "${license}")
    file(WRITE ${OGT_RELEASE_DIR}/copyright
         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         "Upstream-Name: ${OGT_PACKAGE_NAME}\n\n"
         "Files: *\n"
         "Copyright: ${holder}\n"
         "License: Expat\n"
         " ${license}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
    # Debian's change log of the package (its own format) points to CHANGES, the project's.
    string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
    string(CONCAT changelog
        "${OGT_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
        "  * Release ${PROJECT_VERSION}: CHANGES in this folder says what it brings.\n\n"
        " -- ${OGT_PACKAGE_MAINTAINER}  ${now}\n")
    set(old "")
    if(EXISTS ${OGT_RELEASE_DIR}/changelog)
        file(READ ${OGT_RELEASE_DIR}/changelog old)
    endif()
    # Written only when more than its date changed, so that the package stays the same.
    string(REGEX REPLACE "  [^\n]*\n$" "" old_head "${old}")
    string(REGEX REPLACE "  [^\n]*\n$" "" new_head "${changelog}")
    if(NOT old_head STREQUAL new_head)
        file(WRITE ${OGT_RELEASE_DIR}/changelog "${changelog}")
    endif()
    install(FILES ${OGT_RELEASE_DIR}/copyright ${OGT_RELEASE_DIR}/changelog
                  ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGES
            DESTINATION ${OGT_DOC_DIR})
    install(FILES ${OGT_USER_DOCS} DESTINATION ${OGT_DOC_DIR}/docs)
    install(FILES ${OGT_DOC_IMAGES} DESTINATION ${OGT_DOC_DIR}/docs/images)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OGT_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/release/deb-staging.cmake)
endif()

include(CPack)
