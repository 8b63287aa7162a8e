# One place for the flags every target of ours is built with.
add_library(tovimar_flags INTERFACE)
target_compile_options(tovimar_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(TOVIMAR_WERROR)
  target_compile_options(tovimar_flags INTERFACE -Werror)
endif()
target_include_directories(tovimar_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tovimar_flags INTERFACE MSGPACK_NO_BOOST)
if(TOVIMAR_SANITIZE)
  target_compile_options(tovimar_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
  target_link_options(tovimar_flags INTERFACE -fsanitize=address,undefined)
endif()
if(TOVIMAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVIMAR_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  target_compile_options(tovimar_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer -g)
  target_link_options(tovimar_flags INTERFACE -fsanitize=address,undefined)
endif()
