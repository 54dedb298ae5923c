"""Fixtures of the INGRRLE driver's tests: the driver, the samples, and a
scratch folder of the run's own that is removed afterwards, also on failure."""

import os
import shutil
import uuid

import pytest
from osgeo import gdal

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))


@pytest.fixture(scope="session")
def driver():
    drv = gdal.GetDriverByName("INGRRLE")
    assert drv is not None, (
        "the INGRRLE driver is not registered: set GDAL_DRIVER_PATH to the folder of gdal_INGRRLE.so "
        "(currently %r)" % os.environ.get("GDAL_DRIVER_PATH"))
    return drv


@pytest.fixture(scope="session")
def samples():
    folder = os.environ.get("INGRRLE_SAMPLES_DIR") or os.path.join(CHECKOUT, "..", "shared", "samples")
    if not os.path.isfile(os.path.join(folder, "frmt09.cot")):
        pytest.skip("sample files not found in %s: sample-based tests skipped" % folder)
    return folder


@pytest.fixture(scope="session")
def work_root():
    root = os.environ.get("INGRRLE_TEST_WORK_DIR") or os.path.join(os.getcwd(), "ingrrle-gdal-test-work")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def work(work_root, request):
    """An empty folder for one test."""
    folder = os.path.join(work_root, request.node.name.replace("[", "-").replace("]", ""))
    os.makedirs(folder)
    return folder


@pytest.fixture
def vsimem():
    """A /vsimem/ folder for one test, emptied afterwards."""
    folder = "/vsimem/ingrrle-%s" % uuid.uuid4().hex
    yield folder
    for name in gdal.ReadDirRecursive(folder) or []:
        gdal.Unlink(folder + "/" + name)


@pytest.fixture(autouse=True)
def quiet_errors():
    """Errors the tests provoke are checked, not printed."""
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    gdal.ErrorReset()
    yield
    gdal.PopErrorHandler()
