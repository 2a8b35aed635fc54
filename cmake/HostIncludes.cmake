# Our programs are hosts like any other: they see the public headers (include/, laid out as
# installed) and the headers of the few project libraries they use, never the source root.
# netsession_host_include_dir(OUT folder) gives a folder holding one link, <folder>, to that
# source folder, so that `#include "<folder>/x.h"` works without the rest of the tree.
function(netsession_host_include_dir out folder)
  set(dir ${PROJECT_BINARY_DIR}/host-include/${folder})
  if(NOT EXISTS ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${NETSESSION_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()
