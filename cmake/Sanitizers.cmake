# NETSESSION_SANITIZE=address,undefined or thread: applied to every target of the build.
if(NETSESSION_SANITIZE)
  add_compile_options(-fsanitize=${NETSESSION_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${NETSESSION_SANITIZE})
  if(NETSESSION_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()
