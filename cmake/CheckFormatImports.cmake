# cmake -DNM=<nm> -DLIBRARY=<lib> [-DSTAMP=<file>] [-DEXPECT=<text>] -P CheckFormatImports.cmake
#
# Fails when the objects of LIBRARY import a function that opens, reads, writes or prints
# through the system (the C library's file functions, POSIX and Windows file calls, the C++
# file and console streams, std::filesystem) or call into the platform layer or replace/.
# Format code takes bytes and streams; the commands above it own every file. On success STAMP
# is written. With EXPECT the check of the check: it succeeds only when LIBRARY is refused
# and the refusal names EXPECT.
if(NOT NM OR NOT LIBRARY)
    message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<library> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

execute_process(COMMAND ${NM} -u -C ${LIBRARY} OUTPUT_VARIABLE listing
                RESULT_VARIABLE nm_status ERROR_VARIABLE nm_error)
if(NOT nm_status EQUAL 0)
    message(FATAL_ERROR "${NM} cannot list ${LIBRARY}: ${nm_error}")
endif()

# C names as the linker sees them: plain, with mingw's import prefix, or with one leading
# underscore (32-bit Windows).
set(c_functions
    fopen fopen64 freopen fdopen tmpfile fclose fread fwrite fseek fseeko fseeko64 _fseeki64
    ftell ftello ftello64 _ftelli64 fgetc fputc getc putc fgets fputs fflush fprintf printf
    vfprintf vprintf puts putchar getchar __mingw_fprintf __mingw_printf __mingw_vfprintf
    __mingw_vprintf open open64 openat creat close read write pread pwrite lseek lseek64 unlink
    remove rename stat stat64 fstat fstat64 lstat lstat64 mmap mmap64 munmap opendir readdir
    _open _wopen _read _write _close _wfopen _wstat _stat64 CreateFileA CreateFileW ReadFile
    WriteFile CloseHandle DeleteFileA DeleteFileW MoveFileExA MoveFileExW FindFirstFileA
    FindFirstFileW GetStdHandle MessageBoxA MessageBoxW)
list(JOIN c_functions "|" c_alternatives)
set(c_pattern "^(__imp_)?_?(${c_alternatives})$")
# C++ names, demangled.
set(cxx_pattern
    "^(ogt::platform::|ogt::replace::|std::basic_(i|o)?fstream|std::basic_filebuf|std::(cin|cout|cerr|clog|wcout|wcerr)$|std::filesystem::|VTT for std::basic_(i|o)?fstream)")

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
    # "                 U fopen" -> "fopen"
    string(REGEX REPLACE "^[ \t]*U[ \t]+" "" symbol "${line}")
    string(STRIP "${symbol}" symbol)
    if(symbol STREQUAL "" OR symbol STREQUAL line)
        continue()
    endif()
    if(symbol MATCHES "${c_pattern}" OR symbol MATCHES "${cxx_pattern}")
        list(APPEND found "${symbol}")
    endif()
endforeach()
list(REMOVE_DUPLICATES found)

if(DEFINED EXPECT)
    list(JOIN found "\n" found_text)
    string(FIND "${found_text}" "${EXPECT}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${LIBRARY} was not refused for ${EXPECT}; refused: ${found_text}")
    endif()
    message(STATUS "${LIBRARY} refused, as expected, for ${EXPECT}")
    return()
endif()

if(found)
    list(JOIN found "\n  " found_text)
    message(FATAL_ERROR "${LIBRARY} is a format library, and format code opens nothing; it "
                        "imports:\n  ${found_text}\nTake bytes and a ByteSource or ByteSink from "
                        "the command instead.")
endif()
if(DEFINED STAMP)
    file(WRITE ${STAMP} "")
endif()
