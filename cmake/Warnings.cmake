# Warnings for the project's own targets; errors when NETSESSION_WERROR is on (CI).
function(netsession_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
    $<$<BOOL:${NETSESSION_WERROR}>:-Werror>)
endfunction()
