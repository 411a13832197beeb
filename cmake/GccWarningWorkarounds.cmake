# Warnings GCC gives where the code is right, each switched off only where it fires, with its reason
# and when it can go. Included before any target is defined. All seen with Debian 12's GCC 12.2; clang gives none of them (and would warn
# about the unknown -Wno-tsan), so nothing here applies to it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()

# -Wmismatched-new-delete: GCC pairs the sized operator delete of asio's coroutine frames with the
# wrong allocation function (GCC bug 109224, still reported against GCC 15). It fires wherever a
# coroutine is instantiated, so it travels with asio to every target that uses it.
# Can go once the build's GCC has that bug fixed.
target_compile_options(asio_standalone INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)

# -Wmaybe-uninitialized: where a decoded message variant is moved into a Result, GCC 12 takes the
# inlined std::variant destructor for a read of an uninitialised alternative (the moved-from
# alternative is fully initialised). Only the sources that build those variants.
# Can go once a newer GCC builds these files without it warning.
# (Deferred to the end of the top-level file: varnel_wire does not exist yet.)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL set_source_files_properties
  ${PROJECT_SOURCE_DIR}/varnel/src/ibkr/wire/contract_data.cpp
  ${PROJECT_SOURCE_DIR}/varnel/src/ibkr/wire/requests.cpp
  ${PROJECT_SOURCE_DIR}/varnel/src/ibkr/wire/server_messages.cpp
  TARGET_DIRECTORY varnel_wire
  PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)

# -Wtsan: under -fsanitize=thread GCC warns that ThreadSanitizer does not model
# std::atomic_thread_fence, which asio uses; ThreadSanitizer still checks everything else.
# Can go when asio stops using standalone fences or GCC stops warning about them.
if(VARNEL_TSAN)
  add_compile_options(-Wno-tsan)
endif()
