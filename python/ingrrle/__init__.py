"""Intergraph raster files as numpy arrays, read and written through the
module's host layer (bitonal, grey, palette, colour and grids).

>>> import ingrrle
>>> image = ingrrle.read("drawing.rle")        # bool, True = black
>>> photo = ingrrle.read("photo.cot")          # uint8, (height, width, 3)
>>> ingrrle.info("photo.cot").type_name        # "uncompressed 24-bit"
>>> int(image.sum())                           # black pixels
>>> ingrrle.write("corner.rle", image[:1000, :1000], dpi=400)  # bool: type 9
>>> ingrrle.write("copy.cot", photo)                 # uint8 colour: type 28

>>> ingrrle.convert("drawing.rle", "drawing.pdf")  # as ``ingrrle decode``

``import ingrrle.pillow`` registers the format with Pillow; ``ingrrle.batch``
converts many files on a Dask cluster.
"""

from ._convert import convert, formats, limits
from ._core import DataType, Info, Reader, data_type, data_types, default_max_pixels, info, open, read, write
from ._errors import Error, FileError, FormatError, ResourceError

__all__ = [
    "DataType",
    "Error",
    "FileError",
    "FormatError",
    "Info",
    "Reader",
    "ResourceError",
    "convert",
    "data_type",
    "data_types",
    "default_max_pixels",
    "formats",
    "info",
    "limits",
    "open",
    "read",
    "write",
]

# The project's version (CMakeLists.txt); a test keeps the two the same.
__version__ = "0.1.0"
