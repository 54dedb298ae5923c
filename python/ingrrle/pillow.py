"""A Pillow plugin for Intergraph bitonal files (type 9, run-length, and
type 24, CCITT Group 4): ``import ingrrle.pillow`` and then

>>> from PIL import Image
>>> image = Image.open("drawing.rle")      # mode "1": 0 black, 255 white
>>> image.crop((0, 0, 1000, 1000)).save("corner.rle")

Images open in mode "1". The file stores black as its foreground, which is
bit value 1 of the package's rows and pixel value 0 of Pillow's mode "1":
rows pass through Pillow's inverted one-bit raw mode ("1;I") both ways.
Rows are decoded and encoded a band at a time, straight from and to the
file object Pillow hands over.

Saving accepts mode "1" as it is, and mode "L" (and any mode Pillow
converts to "L") by grey level: below ``threshold`` (a save option,
default 128) is black, as the converter reduces greyscale. ``dpi`` is kept
both ways. Pillow truncates the target before the plugin runs; for the
package's all-or-nothing write use :func:`ingrrle.write`.
"""

from __future__ import annotations

from typing import IO, Any, Tuple

import numpy as np
from PIL import Image, ImageFile, UnidentifiedImageError

from . import _core, _errors, _native

FORMAT = "INGRRLE"
DESCRIPTION = "Intergraph raster"
EXTENSIONS = (".rle", ".cot")

# Bands decoded or encoded at a time.
_BAND_ROWS = 256


def _accept(prefix: bytes) -> bool:
    """Every Intergraph raster header, by the layer's rule on the leading
    bytes: a file of a data type the package does not read is then refused
    by ``_open`` saying what it is, rather than Pillow's "cannot identify
    image file". Without the layer's library nothing is claimed."""
    try:
        return _core.looks_intergraph(prefix)
    except _errors.Error:
        return False


class IngrRleImageFile(ImageFile.ImageFile):
    """An Intergraph file opened by Pillow."""

    format = FORMAT
    format_description = DESCRIPTION

    def _open(self) -> None:
        try:
            header = _core.info(self.fp)
        except _errors.Error as refusal:
            if refusal.code != _native.IHL_UNSUPPORTED:
                raise
            # Pillow's own error for a file it cannot read, with the reason.
            name = getattr(self.fp, "name", None) or "the file"
            raise UnidentifiedImageError(f"cannot identify image file {name!r}: {refusal.message}") from refusal
        # Newer Pillows make mode a read-only property over _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "1"
        else:
            self.mode = "1"
        self._size = (header.width, header.height)
        if header.dpi is not None:
            self.info["dpi"] = (header.dpi, header.dpi)
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class IngrRleDecoder(ImageFile.PyDecoder):
    """Decodes the whole file from Pillow's file object, a band at a time."""

    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        width, height = self.state.xsize, self.state.ysize
        with _core.open(self.fd) as reader:
            if (reader.info.width, reader.info.height) != (width, height):
                raise ValueError("the file changed since it was opened")
            for first in range(0, height, _BAND_ROWS):
                band = reader.read(min(_BAND_ROWS, height - first), packed=True)
                raw = Image._getdecoder(self.mode, "raw", "1;I")
                raw.setimage(self.im, (0, first, width, first + len(band)))
                consumed, status = raw.decode(band.tobytes())
                if consumed >= 0 or status < 0:
                    raise ValueError(f"rows {first} to {first + len(band) - 1} could not be stored")
        return -1, 0


def _band_packer(image: Image.Image, threshold: float) -> _core.BandPacker:
    width = image.width

    def pack(first: int, last: int) -> _core.PackedRows:
        band = image.crop((0, first, width, last))
        if band.mode == "1":
            packed = band.tobytes("raw", "1;I")
            return np.frombuffer(packed, dtype=np.uint8).reshape(last - first, (width + 7) // 8)
        grey = np.asarray(band.convert("L") if band.mode != "L" else band)
        return np.packbits(grey < threshold, axis=1)

    return pack


def _save(image: Image.Image, fp: IO[bytes], filename: Any) -> None:
    if image.mode not in ("1", "L", "RGB", "RGBA", "LA", "P", "I", "F"):
        raise OSError(f"cannot write mode {image.mode} as {FORMAT}")
    threshold = float(image.encoderinfo.get("threshold", _native.IHL_DEFAULT_THRESHOLD))
    # An opened image keeps its resolution unless the save says otherwise.
    dpi = image.encoderinfo.get("dpi", image.info.get("dpi"))
    if isinstance(dpi, (tuple, list)):
        dpi = dpi[0]
    _core.write_rows(fp, image.width, image.height, _band_packer(image, threshold), dpi=dpi)


Image.register_open(FORMAT, IngrRleImageFile, _accept)
Image.register_decoder(FORMAT, IngrRleDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, list(EXTENSIONS))
