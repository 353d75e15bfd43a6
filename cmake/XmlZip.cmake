# The XML and zip libraries of the MusicXML reader, as two targets that format libraries may
# link: ogt_xml (pugixml) and ogt_zip (minizip, on zlib), both Debian packages.
#
# Debian builds neither pugixml nor minizip for mingw, so the Windows cross-build compiles
# them itself from Debian's source packages (pugixml, and zlib's contrib/minizip), which
# `bash scripts/setup.sh windows` fetches and unpacks into OGT_WINDOWS_SOURCES, and links
# Debian's mingw zlib (libz-mingw-w64-dev) statically.
if(WIN32)
    set(OGT_WINDOWS_SOURCES ${PROJECT_SOURCE_DIR}/build/windows-sources
        CACHE PATH "Debian source packages unpacked for the Windows cross-build")
    set(pugixml_src ${OGT_WINDOWS_SOURCES}/pugixml/src)
    set(minizip_src ${OGT_WINDOWS_SOURCES}/zlib/contrib/minizip)
    if(NOT EXISTS ${pugixml_src}/pugixml.cpp OR NOT EXISTS ${minizip_src}/unzip.c)
        message(FATAL_ERROR "The Windows build compiles pugixml and minizip from Debian's "
                            "source packages, not found in ${OGT_WINDOWS_SOURCES}: run "
                            "bash scripts/setup.sh windows")
    endif()
    enable_language(C)
    find_path(OGT_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
    find_library(OGT_MINGW_ZLIB NAMES libz.a REQUIRED)
    add_library(ogt_xml STATIC ${pugixml_src}/pugixml.cpp)
    target_include_directories(ogt_xml SYSTEM PUBLIC ${pugixml_src})
    add_library(ogt_zip STATIC ${minizip_src}/unzip.c ${minizip_src}/ioapi.c)
    target_include_directories(ogt_zip SYSTEM PUBLIC ${minizip_src} ${OGT_MINGW_ZLIB_INCLUDE})
    target_link_libraries(ogt_zip PUBLIC ${OGT_MINGW_ZLIB})
else()
    find_package(pugixml REQUIRED CONFIG)
    find_path(OGT_MINIZIP_INCLUDE unzip.h PATH_SUFFIXES minizip REQUIRED)
    find_library(OGT_MINIZIP NAMES minizip REQUIRED)
    find_package(ZLIB REQUIRED)
    add_library(ogt_xml INTERFACE)
    target_link_libraries(ogt_xml INTERFACE pugixml::pugixml)
    add_library(ogt_zip INTERFACE)
    target_include_directories(ogt_zip SYSTEM INTERFACE ${OGT_MINIZIP_INCLUDE})
    target_link_libraries(ogt_zip INTERFACE ${OGT_MINIZIP} ZLIB::ZLIB)
endif()
list(APPEND OGT_FORMAT_LINKS_ALLOWED ogt_xml ogt_zip)
