# cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DCONFIG=<config> -DCASES=<case>,...
#       -P CheckRoomIncludes.cmake
#
# Each case is "<probe target>|<header>|refused" or "<probe target>|<header>|seen": the probe,
# compiled with the include path of the room it stands for, must fail at that include (the
# compiler does not find the header) or build. A refused header must exist in the source tree,
# so a refusal always comes from the include path and never from a header that is gone.
if(NOT BUILD_DIR OR NOT SOURCE_DIR OR NOT CASES)
    message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> "
                        "-DCASES=<target|header|refused|seen>,... -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

string(REPLACE "," ";" cases "${CASES}")
set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 target)
    list(GET fields 1 header)
    list(GET fields 2 expected)
    if(NOT EXISTS ${SOURCE_DIR}/${header})
        list(APPEND failures "${target}: ${header} is not in the source tree; probe another header")
        continue()
    endif()
    set(config_args "")
    if(CONFIG)
        set(config_args --config ${CONFIG})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target} ${config_args}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    # g++: "fatal error: ogt/archive.hpp: No such file or directory";
    # clang: "fatal error: 'ogt/archive.hpp' file not found".
    string(REPLACE "." "\\." header_pattern "${header}")
    set(missing "${header_pattern}'?:? (No such file or directory|file not found)")
    if(expected STREQUAL "refused")
        if(status EQUAL 0)
            list(APPEND failures "${target}: ${header} was seen; its room may not include it")
        elseif(NOT out MATCHES "${missing}")
            list(APPEND failures "${target}: failed for another reason than ${header}:\n${out}")
        else()
            message(STATUS "${target}: ${header} refused, as it should be")
        endif()
    elseif(NOT status EQUAL 0)
        list(APPEND failures "${target}: ${header} should be seen, but the probe failed:\n${out}")
    else()
        message(STATUS "${target}: ${header} seen, as it should be")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
