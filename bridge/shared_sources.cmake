# The host layer's sources that other builds run over the module's objects
# and a kernel of their own: the tile tests and fuzzer, the viewer page's
# host (natively, and compiled to WebAssembly for the page). Relative to
# this folder.
set(INGRRLE_HOST_SHARED_SOURCES tiles.cpp header_fields.cpp georeference.cpp messages.cpp)
