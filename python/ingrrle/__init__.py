"""Intergraph bitonal raster files (type 9, run-length encoded, read and
written; type 24, CCITT Group 4, read) as numpy arrays, through the
module's host layer.

>>> import ingrrle
>>> image = ingrrle.read("drawing.rle")        # bool, True = black
>>> int(image.sum())                           # black pixels
>>> ingrrle.write("corner.rle", image[:1000, :1000], dpi=400)

>>> ingrrle.convert("drawing.rle", "drawing.pdf")  # as ``ingrrle decode``

``import ingrrle.pillow`` registers the format with Pillow; ``ingrrle.batch``
converts many files on a Dask cluster.
"""

from ._convert import convert, formats, limits
from ._core import Info, Reader, default_max_pixels, info, open, read, write
from ._errors import Error, FileError, FormatError, ResourceError

__all__ = [
    "Error",
    "FileError",
    "FormatError",
    "Info",
    "Reader",
    "ResourceError",
    "convert",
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
