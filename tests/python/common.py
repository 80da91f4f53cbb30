"""What the Python tests share: where the program and the example are, and how a child
Python finds the module."""
import os
import zlib

import tarvolin

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARVOLIN = os.environ.get("TARVOLIN_EXE", os.path.join(ROOT, "build", "Tarvolin"))
EXAMPLE = os.path.join(ROOT, "examples", "Example.fasta")
# A child Python's environment, with the module this test imports.
MODULE_PATH = os.path.dirname(os.path.dirname(tarvolin.__file__))


def module_env(*first):
    """os.environ with PYTHONPATH: the folders given, then the module's."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(f) for f in first] + [MODULE_PATH]))


def gzip_member(data):
    packer = zlib.compressobj(1, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()
