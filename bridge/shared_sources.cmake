# The host layer's sources that other builds run over the module's objects
# and a kernel of their own: the tile tests and fuzzer, the viewer page's
# host (natively, and compiled to WebAssembly for the page). Relative to
# this folder.
set(INGRRLE_HOST_SHARED_SOURCES tiles.cpp header_fields.cpp georeference.cpp messages.cpp data_types.cpp
  colour_table.cpp byte_source.cpp row_codecs.cpp uncompressed_rows.cpp run_length_rows.cpp sample_strips.cpp
  sample_tiles.cpp g4_decoder.cpp g4_rows.cpp)
# Probing and reading, streams, bands and tiles, and the process's pool they
# run on: the layer's and the page's host's alike, the page's built over
# the platform without threads (where the pool is never made).
set(INGRRLE_HOST_READING_SOURCES streams.cpp reader.cpp strip_bands.cpp tiled_reader.cpp process_pool.cpp
  jpeg_tile_rows.cpp sample_ahead.cpp)
# JPEG tiles: decoded through libjpeg-turbo by the layer and its tests; the
# viewer page, whose C library lacks setjmp, refuses them with a message.
set(INGRRLE_HOST_JPEG_SOURCES jpeg_tiles.cpp)
set(INGRRLE_PAGE_JPEG_SOURCES jpeg_tiles_none.cpp)
