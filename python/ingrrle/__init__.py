"""Intergraph type-9 raster files (run-length encoded, one bit per pixel) as
numpy arrays, read and written through the module's host layer.

>>> import ingrrle
>>> image = ingrrle.read("drawing.rle")        # bool, True = black
>>> int(image.sum())                           # black pixels
>>> ingrrle.write("corner.rle", image[:1000, :1000], dpi=400)

``import ingrrle.pillow`` registers the format with Pillow.
"""

from ._core import Info, Reader, info, open, read, write
from ._errors import Error, FileError, FormatError, ResourceError

__all__ = [
    "Error",
    "FileError",
    "FormatError",
    "Info",
    "Reader",
    "ResourceError",
    "info",
    "open",
    "read",
    "write",
]

__version__ = "0.1.0"
