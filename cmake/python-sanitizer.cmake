# Tests that load our sanitized libraries into Debian's python3 (which is
# not instrumented) need the sanitizer's runtime loaded first. Sets
# ${result} to the environment entries that do so, or to "" when this build
# has no sanitizer; sets ${reason} when its libraries cannot be loaded into
# Python at all (ThreadSanitizer, or a runtime the compiler does not name).
function(ingrrle_python_sanitizer_env result reason)
  set(${result} "" PARENT_SCOPE)
  set(${reason} "" PARENT_SCOPE)
  if(NOT INGRRLE_SANITIZE)
    return()
  endif()
  if(NOT INGRRLE_SANITIZE MATCHES "address")
    set(${reason} "a ${INGRRLE_SANITIZE} build cannot be loaded into an uninstrumented python3" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
    set(${reason} "${CMAKE_CXX_COMPILER} names no AddressSanitizer runtime to preload" PARENT_SCOPE)
    return()
  endif()
  # Python and GDAL keep memory to the end of the process by design: leaks
  # are the native tests' business, where LeakSanitizer sees only ours.
  set(${result} "LD_PRELOAD=${runtime};ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      PARENT_SCOPE)
endfunction()
