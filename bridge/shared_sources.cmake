# The host layer's sources that other builds run over the module's objects
# and a kernel of their own: the tile tests and fuzzer, the viewer page's
# host (natively, and compiled to WebAssembly for the page). Relative to
# this folder.
set(INGRRLE_HOST_SHARED_SOURCES tiles.cpp header_fields.cpp georeference.cpp messages.cpp data_types.cpp g4_decoder.cpp)
# Probing and reading, streams, bands and tiles, and the process's pool they
# run on: the layer's and the page's host's alike, the page's built over
# the platform without threads (where the pool is never made).
set(INGRRLE_HOST_READING_SOURCES streams.cpp reader.cpp strip_bands.cpp tiled_reader.cpp process_pool.cpp)
