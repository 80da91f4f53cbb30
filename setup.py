"""pip install . builds the module with the project's own CMake build (the same library as
the program) and installs the tarvolin package and its command. With Debian's pip,
setuptools, wheel and pybind11 and no registry:

    python3 -m venv --system-site-packages venv && venv/bin/pip install --no-build-isolation --no-index .

The processor is checked when the module runs (never -march=native), so a wheel built here
runs on any x86-64."""
import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# setup.cfg sends setuptools' files to build-python/ (never into the CMake build/).
os.makedirs(os.path.join(ROOT, "build-python"), exist_ok=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTARVOLIN_TESTS=OFF",
                               "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "--target", "_tarvolin", "-j", str(os.cpu_count() or 1)])
        built = glob.glob(os.path.join(build, "python", "tarvolin", "_tarvolin*.so"))
        if not built:
            raise RuntimeError("Tarvolin: the CMake build made no module (python3-dev and pybind11-dev are needed)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


# The name, version, licence, dependencies and command are in pyproject.toml.
setup(
    packages=["tarvolin"],
    package_dir={"": "python"},
    ext_modules=[Extension("tarvolin._tarvolin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
