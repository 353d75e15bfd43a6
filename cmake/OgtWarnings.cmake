# The same warnings for every target of the tree, with g++ and clang alike; CI makes them errors
# (scripts/check.sh passes -DOGT_WERROR=ON), a user's build with a newer compiler does not stop.
option(OGT_WERROR "Treat warnings as errors" OFF)
add_library(ogt_warnings INTERFACE)
if(MSVC)
    target_compile_options(ogt_warnings INTERFACE /W4 $<$<BOOL:${OGT_WERROR}>:/WX>)
else()
    target_compile_options(ogt_warnings INTERFACE -Wall -Wextra $<$<BOOL:${OGT_WERROR}>:-Werror>)
endif()
