"""Builds the netsession Python package: the compiled module by the project's CMake build
(the library linked into it), the Python files and stubs from bindings/python/netsession.

The version is the CMake project's, read from CMakeLists.txt, so that it is written once.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
PACKAGE_DIR = "bindings/python/netsession"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*netsession\s+VERSION\s+([0-9.]+)", text)
    if match is None:
        raise RuntimeError("netsession: CMakeLists.txt states no project VERSION")
    return match.group(1)


class CMakeBuild(build_ext):
    """The module as CMake's target netsession_python builds it, for this interpreter."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DNETSESSION_TESTS=OFF", "-DNETSESSION_TOOLS=OFF",
            "-DNETSESSION_PYTHON=ON", "-DNETSESSION_PYTHON_STATIC=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        self.run_cmake(configure)
        self.run_cmake(["cmake", "--build", str(build_dir), "--target", "netsession_python"])
        built = sorted((build_dir / "bindings" / "python" / "netsession").glob("_native*"))
        if not built:
            raise RuntimeError(
                f"netsession: CMake built no module for {sys.executable}; it needs pybind11 "
                "for this interpreter (Debian: python3-pybind11) and its headers (python3-dev)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)

    @staticmethod
    def run_cmake(command):
        try:
            subprocess.run(command, check=True)
        except FileNotFoundError:
            raise RuntimeError("netsession: the build needs cmake on PATH") from None
        except subprocess.CalledProcessError as error:
            raise RuntimeError(f"netsession: {' '.join(command[:3])} failed "
                               f"(exit status {error.returncode})") from None


# setuptools' default build folder, build/, is where the project's own CMake build lives.
BUILD_BASE = "build-python"
os.makedirs(ROOT / BUILD_BASE, exist_ok=True)

setup(
    version=project_version(),
    packages=["netsession"],
    package_dir={"netsession": PACKAGE_DIR},
    package_data={"netsession": ["py.typed", "_native.pyi"]},
    ext_modules=[Extension("netsession._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
