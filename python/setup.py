"""Builds compt_frequence._native from the library's own C++ sources.

The sources (src/core, src/program and src/embedding, one folder up) and
the version (from the project's CMakeLists.txt) are the tree's own, so that
the package always counts as the library of the same tree does. The
library's sources are compiled as CMake compiles them (C++17, no
exceptions, optimised) and linked into the extension, so that no shared
library is needed at run time.
"""

import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CMAKE = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
HEADER = (ROOT / "include" / "compt_frequence" / "compt_frequence.h").read_text(encoding="utf-8")

VERSION = re.search(r"project\(compt_frequence\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", CMAKE)
if VERSION is None:
    raise SystemExit("setup.py: no project version in CMakeLists.txt")
MAJOR, MINOR, PATCH = VERSION.groups()

# The library's parts: the core and the two interfaces over it.
LIBRARY_FOLDERS = ["src/core", "src/program", "src/embedding"]
LIBRARY_SOURCES = sorted(str(path) for folder in LIBRARY_FOLDERS for path in (ROOT / folder).rglob("*.cpp"))
# The package's own parts over the core, compiled as the library is.
LIBRARY_SOURCES.append(str(HERE / "src" / "chunk_tally.cpp"))
PRIVATE_INCLUDES = [str(ROOT / folder) for folder in LIBRARY_FOLDERS]
PUBLIC_INCLUDE = str(ROOT / "include" / "compt_frequence")

# What the library of this tree offers beyond what every version has.
FEATURES = []
LIBRARY_DEFINES = []
LINK = []
if "CF_UNICODE" in HEADER:
    FEATURES.append(("CF_PY_HAVE_UNICODE", "1"))
    # The Unicode mode is built where utf8proc is, as CMake builds it.
    try:
        UTF8PROC = subprocess.run(["pkg-config", "--cflags", "--libs", "libutf8proc"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, check=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        UTF8PROC = None
    if UTF8PROC is not None:
        LIBRARY_DEFINES = ["-DCF_HAVE_UTF8PROC"] + [flag for flag in UTF8PROC if not flag.startswith("-l")]
        LINK = [flag for flag in UTF8PROC if flag.startswith("-l")]
# The word-boundary rule is built where ICU is, as CMake builds it.
try:
    ICU = subprocess.run(["pkg-config", "--cflags", "--libs", "icu-uc", "icu-i18n"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True, text=True).stdout.split()
except (OSError, subprocess.CalledProcessError):
    ICU = None
if ICU is not None and "CF_WORDS_BOUNDARIES" in HEADER:
    LIBRARY_DEFINES += ["-DCF_HAVE_ICU"] + [flag for flag in ICU if not flag.startswith("-l")]
    LINK += [flag for flag in ICU if flag.startswith("-l")]

# Each compressed format is decoded where its library is, as CMake builds
# it: by pkg-config, and bzip2 (which has no .pc file on Debian) by its
# header.
for define, module in (("CF_HAVE_GZIP", "libisal"), ("CF_HAVE_XZ", "liblzma"), ("CF_HAVE_ZSTD", "libzstd")):
    try:
        FLAGS = subprocess.run(["pkg-config", "--cflags", "--libs", module], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, check=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        continue
    LIBRARY_DEFINES += ["-D" + define] + [flag for flag in FLAGS if not flag.startswith("-l")]
    LINK += [flag for flag in FLAGS if flag.startswith("-l")]
if Path("/usr/include/bzlib.h").exists():
    LIBRARY_DEFINES.append("-DCF_HAVE_BZIP2")
    LINK.append("-lbz2")

# As CMake's Release build: later flags win over Python's own.
OPTIMISE = ["-std=c++17", "-O3", "-fno-wrapv", "-fvisibility=hidden"]
LIBRARY_FLAGS = OPTIMISE + ["-fno-exceptions", "-DNDEBUG"]


class BuildLibraryAndExtension(build_ext):
    """Compiles the library's sources with their own flags, then links
    their objects into the extension."""

    def build_extension(self, ext):
        generated = Path(self.build_temp) / "generated"
        generated.mkdir(parents=True, exist_ok=True)
        template = (ROOT / "include" / "compt_frequence" / "compt_frequence_version.h.in").read_text()
        version_header = (
            template.replace("@PROJECT_VERSION_MAJOR@", MAJOR)
            .replace("@PROJECT_VERSION_MINOR@", MINOR)
            .replace("@PROJECT_VERSION_PATCH@", PATCH)
        )
        target = generated / "compt_frequence_version.h"
        if not target.exists() or target.read_text() != version_header:
            target.write_text(version_header)
        includes = [str(generated), PUBLIC_INCLUDE]
        ext.include_dirs[:0] = includes

        def compile_one(source):
            return self.compiler.compile(
                [source],
                output_dir=os.path.join(self.build_temp, "library"),
                include_dirs=includes + PRIVATE_INCLUDES,
                extra_postargs=LIBRARY_FLAGS + LIBRARY_DEFINES,
            )[0]

        jobs = min(6, os.cpu_count() or 1)
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            ext.extra_objects = list(pool.map(compile_one, LIBRARY_SOURCES))
        # The objects are new each time, and the set of sources may have
        # changed: always link again.
        self.force = True
        super().build_extension(ext)


setup(
    version="%s.%s.%s" % (MAJOR, MINOR, PATCH),
    ext_modules=[
        Pybind11Extension(
            "compt_frequence._native",
            ["src/native.cpp"],
            define_macros=FEATURES,
            extra_compile_args=OPTIMISE,
            extra_link_args=LINK,
            cxx_std=17,
        )
    ],
    cmdclass={"build_ext": BuildLibraryAndExtension},
)
