# NETSESSION_SANITIZE=address,undefined or thread: applied to every target of the build.
if(NETSESSION_SANITIZE)
  add_compile_options(-fsanitize=${NETSESSION_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${NETSESSION_SANITIZE})
  if(NETSESSION_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
  # C programs linking the sanitized C++ library need the C++ half of the runtime.
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    set(NETSESSION_SANITIZE_C_LINK_FLAGS -fsanitize-link-c++-runtime -lstdc++)
    add_link_options("$<$<LINK_LANGUAGE:C>:${NETSESSION_SANITIZE_C_LINK_FLAGS}>")
  endif()
endif()
