"""Georeferencing and resolution kept end to end: the converter's GeoTIFF and
world files, the driver's geotransform and resolution items, and what
GDAL, libgeotiff's listgeo, libtiff's tiffinfo, Pillow and QGIS (readers
nobody here wrote) make of them."""

import json
import os
import shutil
import subprocess

import numpy as np
import pytest
from osgeo import gdal

from test_ingrrle import drawing, last_error, mem_dataset, pixels_of, run_tool, write_drawing

# Scale only (rows running north), the common north-up sheet, a rotated one,
# and fine pixels far from the origin, where precision shows.
GEOTRANSFORMS = {
    "scale only": (0.0, 2.0, 0.0, 0.0, 0.0, 2.0),
    "negative y scale": (1000.0, 0.25, 0.0, 5000.0, 0.0, -0.25),
    "rotation": (-12.5, 0.001, 0.0002, 51.25, 0.0003, -0.001),
    "large false easting": (32512345.25, 0.1, 0.0, 5712345.75, 0.0, -0.1),
}
# The tags a GeoTIFF of each needs: a tie point and pixel scale only for an
# image without rotation whose rows run south.
TAGS = {
    "scale only": "ModelTransformationTag",
    "negative y scale": "ModelPixelScaleTag",
    "rotation": "ModelTransformationTag",
    "large false easting": "ModelPixelScaleTag",
}


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("INGRRLE_TOOL")
    if not path or not os.path.isfile(path):
        pytest.skip("the converter is not part of this build: its GeoTIFF and world files not checked")
    return path


def convert(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result


def gdalinfo_json(path):
    result = run_tool("gdalinfo", "-json", path)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def same(geotransform):
    return pytest.approx(geotransform, rel=1e-14, abs=1e-12)


def sheet(driver, work, name, dpi=400):
    """A type-9 sheet written through the driver, placed by GEOTRANSFORMS[name]."""
    path = os.path.join(work, "sheet.rle")
    write_drawing(driver, path, drawing(120, 80), options=["RESOLUTION=%d" % dpi], geotransform=GEOTRANSFORMS[name])
    return path


# ---- the converter's outputs as GDAL and libgeotiff read them ----------------

@pytest.mark.parametrize("name", GEOTRANSFORMS)
def test_converters_geotiff_has_the_drivers_geotransform(driver, tool, work, name):
    rle = sheet(driver, work, name)
    tif = os.path.join(work, "sheet.tif")
    convert(tool, "decode", rle, tif)
    through_driver = gdalinfo_json(rle)
    geotiff = gdalinfo_json(tif)
    assert geotiff["driverShortName"] == "GTiff"
    assert through_driver["geoTransform"] == same(GEOTRANSFORMS[name])
    assert geotiff["geoTransform"] == same(through_driver["geoTransform"])
    assert "coordinateSystem" not in geotiff, "no coordinate system is invented"
    assert np.array_equal(pixels_of(gdal.Open(tif)), pixels_of(gdal.Open(rle)))
    # and back: encode reads the same tags into the matrix
    back = os.path.join(work, "back.rle")
    convert(tool, "encode", tif, back)
    assert gdal.Open(back).GetGeoTransform() == same(GEOTRANSFORMS[name])


@pytest.mark.parametrize("name", GEOTRANSFORMS)
def test_listgeo_prints_the_tags(driver, tool, work, name):
    if shutil.which("listgeo") is None:
        pytest.skip("listgeo is not installed (Debian package geotiff-bin)")
    tif = os.path.join(work, "sheet.tif")
    convert(tool, "decode", sheet(driver, work, name), tif)
    result = subprocess.run(["listgeo", "-no_norm", tif], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    text = result.stdout
    assert "Geotiff_Information:" in text
    assert TAGS[name] in text
    other = {"ModelPixelScaleTag": "ModelTransformationTag", "ModelTransformationTag": "ModelPixelScaleTag"}[TAGS[name]]
    assert other not in text
    if TAGS[name] == "ModelPixelScaleTag":
        assert "ModelTiepointTag" in text
    gt = GEOTRANSFORMS[name]
    assert "%.15g" % gt[0] in text and "%.15g" % gt[3] in text, text
    keys = text.split("Keyed_Information:")[1].split("End_Of_Keys")[0]
    assert keys.strip() == "", "no GeoKeys: no coordinate system, raster type area by default"


@pytest.mark.parametrize("extension", ["png", "pbm"])
def test_world_file_beside_a_png_or_pbm(driver, tool, work, extension):
    rle = sheet(driver, work, "large false easting")
    out = os.path.join(work, "sheet." + extension)
    convert(tool, "decode", "--world-file", rle, out)
    world = os.path.join(work, "sheet.wld")
    numbers = [float(line) for line in open(world).read().split()]
    gt = GEOTRANSFORMS["large false easting"]
    # the centre of the first pixel, as world files hold it
    assert numbers == pytest.approx([gt[1], gt[4], gt[2], gt[5], gt[0] + gt[1] / 2, gt[3] + gt[5] / 2], rel=1e-15)
    if extension == "png":  # GDAL reads no PBM
        assert gdalinfo_json(out)["geoTransform"] == same(gt)


# ---- QGIS ---------------------------------------------------------------------

def qgis_extent(path, work):
    qgis = shutil.which("qgis_process.bin") or shutil.which("qgis_process")
    if qgis is None:
        pytest.skip("QGIS is not installed (Debian package qgis): qgis_process not checked")
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run([qgis, "--json", "run", "native:rasterlayerproperties", "--", "INPUT=" + path, "BAND=1"],
                            capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    found = json.loads(result.stdout)["results"]
    return [found[key] for key in ("X_MIN", "Y_MIN", "X_MAX", "Y_MAX", "PIXEL_WIDTH", "PIXEL_HEIGHT")]


@pytest.mark.parametrize("name", GEOTRANSFORMS)
def test_qgis_reports_the_same_extent_for_both(driver, tool, work, name):
    rle = sheet(driver, work, name)
    tif = os.path.join(work, "sheet.tif")
    convert(tool, "decode", rle, tif)
    through_driver = qgis_extent(rle, work)
    assert qgis_extent(tif, work) == pytest.approx(through_driver, rel=1e-14)
    gt = GEOTRANSFORMS[name]
    if gt[2] == gt[4] == 0:
        corners_x = sorted([gt[0], gt[0] + 120 * gt[1]])
        corners_y = sorted([gt[3], gt[3] + 80 * gt[5]])
        assert through_driver[:4] == pytest.approx([corners_x[0], corners_y[0], corners_x[1], corners_y[1]], rel=1e-14)


# ---- encode from GDAL's own files ---------------------------------------------

@pytest.mark.parametrize("name, area_or_point", [
    ("negative y scale", "Area"),
    ("negative y scale", "Point"),
    ("rotation", "Area"),
    ("rotation", "Point"),
    ("large false easting", "Point"),
    ("scale only", "Area"),
])
def test_encode_of_gdals_geotiff_keeps_its_geotransform(tool, work, name, area_or_point):
    source = mem_dataset(drawing(64, 48) * 255, geotransform=GEOTRANSFORMS[name])
    source.SetMetadataItem("AREA_OR_POINT", area_or_point)
    tif = os.path.join(work, "gdal.tif")
    assert gdal.GetDriverByName("GTiff").CreateCopy(tif, source) is not None, last_error()
    written = gdal.Open(tif).GetGeoTransform()
    assert written == same(GEOTRANSFORMS[name])  # GDAL's own view of its file
    rle = os.path.join(work, "from-gdal.rle")
    convert(tool, "encode", tif, rle)
    assert gdal.Open(rle).GetGeoTransform() == same(written)


def test_encode_of_gdals_png_and_world_file_keeps_its_geotransform(tool, work):
    source = mem_dataset(drawing(64, 48) * 255, geotransform=GEOTRANSFORMS["large false easting"])
    png = os.path.join(work, "gdal.png")
    assert gdal.GetDriverByName("PNG").CreateCopy(png, source, options=["WORLDFILE=YES"]) is not None, last_error()
    assert os.path.isfile(os.path.join(work, "gdal.wld"))
    rle = os.path.join(work, "from-gdal.rle")
    convert(tool, "encode", png, rle)
    # GDAL's world file holds ten decimals: its own reading of it is the yardstick
    assert gdal.Open(rle).GetGeoTransform() == same(gdal.Open(png).GetGeoTransform())
    convert(tool, "encode", "--no-georef", png, rle)
    assert gdal.Open(rle).GetGeoTransform(can_return_null=True) is None


# ---- resolution through GDAL's writers ------------------------------------------

def test_resolution_is_published_as_tiff_tag_items(driver, work):
    ds = gdal.Open(sheet(driver, work, "negative y scale", dpi=400))
    assert ds.GetMetadataItem("RESOLUTION") == "400"
    assert ds.GetMetadataItem("TIFFTAG_XRESOLUTION") == "400"
    assert ds.GetMetadataItem("TIFFTAG_YRESOLUTION") == "400"
    assert ds.GetMetadataItem("TIFFTAG_RESOLUTIONUNIT").startswith("2")
    plain = os.path.join(work, "plain.rle")
    write_drawing(driver, plain, drawing(30, 20))
    assert gdal.Open(plain).GetMetadataItem("TIFFTAG_XRESOLUTION") is None


def test_tiffinfo_of_gdal_translates_tiff_shows_400_dpi(driver, work):
    if shutil.which("tiffinfo") is None:
        pytest.skip("tiffinfo is not installed (Debian package libtiff-tools)")
    tif = os.path.join(work, "d.tif")
    result = run_tool("gdal_translate", "-q", "-co", "COMPRESS=CCITTFAX4", sheet(driver, work, "negative y scale"), tif)
    assert result.returncode == 0, result.stderr
    info = subprocess.run(["tiffinfo", tif], capture_output=True, text=True, timeout=60)
    assert "Resolution: 400, 400 pixels/inch" in info.stdout, info.stdout
    assert not [name for name in os.listdir(work) if name.endswith(".aux.xml")], "nothing left aside in .aux.xml"


@pytest.mark.parametrize("unit, per_unit", [("2", "400"), ("3", "157.48031496063")])
def test_resolution_of_a_tiff_goes_into_the_header(driver, work, unit, per_unit):
    # GDAL's TIFF reader states the resolution tags as TIFFTAG_ items, in
    # the file's own unit; a copy of such a TIFF has no RESOLUTION item of
    # ours, and CreateCopy takes those.
    source = mem_dataset(drawing(120, 80), nbits=1)
    for key, value in (("TIFFTAG_XRESOLUTION", per_unit), ("TIFFTAG_YRESOLUTION", per_unit),
                       ("TIFFTAG_RESOLUTIONUNIT", unit)):
        source.SetMetadataItem(key, value)
    tif = os.path.join(work, "scan.tif")
    assert gdal.GetDriverByName("GTiff").CreateCopy(tif, source) is not None, last_error()
    assert not os.path.exists(tif + ".aux.xml"), "the resolution is in the TIFF's own tags"
    assert gdal.Open(tif).GetMetadataItem("RESOLUTION") is None
    back = os.path.join(work, "back.rle")
    result = run_tool("gdal_translate", "-q", "-of", "INGRRLE", tif, back)
    assert result.returncode == 0, result.stderr
    assert gdal.Open(back).GetMetadataItem("RESOLUTION") == "400"


@pytest.mark.parametrize("format_name, extension", [("GTiff", "tif"), ("PNG", "png"), ("JPEG", "jpg")])
def test_gdal_translate_and_back_keeps_the_resolution(driver, work, format_name, extension):
    # (GDAL's PNG and JPEG writers keep it in the .aux.xml beside the file.)
    out = os.path.join(work, "d." + extension)
    result = run_tool("gdal_translate", "-q", "-of", format_name, sheet(driver, work, "negative y scale"), out)
    assert result.returncode == 0, result.stderr
    assert gdal.Open(out).GetMetadataItem("TIFFTAG_XRESOLUTION") == "400"
    back = os.path.join(work, "back.rle")
    result = run_tool("gdal_translate", "-q", "-of", "INGRRLE", "-co", "TYPE=9", out, back)
    assert result.returncode == 0, result.stderr
    assert gdal.Open(back).GetMetadataItem("RESOLUTION") == "400"


@pytest.mark.parametrize("items, options, expected", [
    ({"TIFFTAG_XRESOLUTION": "300", "TIFFTAG_RESOLUTIONUNIT": "2 (pixels/inch)"}, [], "300"),
    ({"TIFFTAG_XRESOLUTION": "118.11", "TIFFTAG_RESOLUTIONUNIT": "3 (pixels/cm)"}, [], "300"),
    ({"TIFFTAG_XRESOLUTION": "200"}, [], "200"),  # no unit: TIFF's default, the inch
    ({"TIFFTAG_XRESOLUTION": "1", "TIFFTAG_RESOLUTIONUNIT": "1 (unitless)"}, [], None),
    ({"TIFFTAG_XRESOLUTION": "40000", "TIFFTAG_RESOLUTIONUNIT": "2"}, [], None),  # beyond the header
    ({"TIFFTAG_XRESOLUTION": "300", "TIFFTAG_RESOLUTIONUNIT": "2"}, ["RESOLUTION=600"], "600"),
    ({"RESOLUTION": "250", "TIFFTAG_XRESOLUTION": "300"}, [], "250"),
    ({}, [], None),
])
def test_create_copy_takes_the_resolution_from_tiff_tag_items(driver, vsimem, items, options, expected):
    source = mem_dataset(drawing(40, 30), nbits=1)
    for key, value in items.items():
        source.SetMetadataItem(key, value)
    path = vsimem + "/copy.rle"
    assert driver.CreateCopy(path, source, options=options) is not None, last_error()
    assert gdal.Open(path).GetMetadataItem("RESOLUTION") == expected


# ---- what is claimed -----------------------------------------------------------

def test_a_type_24_file_reads_as_its_type_9_twin(driver, samples):
    group4 = gdal.Open(os.path.join(samples, "frmt24.cit"))
    assert group4 is not None, last_error()
    twin = gdal.Open(os.path.join(samples, "frmt09.cot"))
    band = group4.GetRasterBand(1)
    assert (group4.RasterXSize, group4.RasterYSize, group4.RasterCount) == (189, 135, 1)
    assert band.DataType == gdal.GDT_Byte
    assert band.GetBlockSize() == [189, 1], "blocks of rows, as type 9's"
    assert band.Checksum() == 23035
    assert band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE") == "1"
    assert group4.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE") == "CCITT Group 4"
    assert group4.GetGeoTransform(can_return_null=True) == twin.GetGeoTransform(can_return_null=True)
    for item in ("RESOLUTION", "ORIENTATION"):
        assert group4.GetMetadataItem(item) == twin.GetMetadataItem(item), item
    assert group4.GetRasterBand(1).ReadRaster() == twin.GetRasterBand(1).ReadRaster()
    result = run_tool("gdalinfo", "-checksum", os.path.join(samples, "frmt24.cit"))
    assert result.returncode == 0, result.stderr
    assert "Checksum=23035" in result.stdout
    assert "NBITS=1" in result.stdout
    assert "COMPRESSION=CCITT Group 4" in result.stdout


def test_a_file_of_a_type_not_read_is_claimed_and_refused_saying_what_it_is(driver, samples, work):
    # The sample with the data type of a type the layer does not read (7, complex).
    data = bytearray(open(os.path.join(samples, "frmt09.cot"), "rb").read())
    data[4] = 7
    path = os.path.join(work, "complex.cot")
    with open(path, "wb") as out:
        out.write(data)
    assert gdal.IdentifyDriver(path).ShortName == "INGRRLE"
    assert gdal.Open(path) is None
    reason = "Intergraph raster of data type 7 (complex), which is not read"
    assert reason in last_error()
    result = run_tool("gdalinfo", path)
    assert result.returncode != 0
    assert reason in result.stderr
    assert "not recognized as a supported file format" not in result.stderr


OTHER_FORMATS = [("GTiff", "tif", []), ("PNG", "png", []), ("BMP", "bmp", []), ("GIF", "gif", []),
                 ("JPEG", "jpg", []), ("PCIDSK", "pix", []), ("HFA", "img", []), ("ENVI", "raw", []),
                 ("EHdr", "bil", []), ("PNM", "pgm", []), ("NITF", "ntf", [])]


@pytest.mark.parametrize("format_name, extension, options", OTHER_FORMATS)
def test_other_drivers_files_are_never_claimed(driver, work, format_name, extension, options):
    other = gdal.GetDriverByName(format_name)
    if other is None:
        pytest.skip("GDAL here has no %s driver" % format_name)
    path = os.path.join(work, "other." + extension)
    assert other.CreateCopy(path, mem_dataset(drawing(40, 30) * 255), options=options) is not None, last_error()
    identified = gdal.IdentifyDriver(path)
    assert identified is not None and identified.ShortName == format_name
