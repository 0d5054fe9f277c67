"""Checks what the release artefacts in a dist directory hold.

Each wheel must hold the package's Python modules, their stubs, py.typed and the
extension modules (one per source folder with a CMakeLists.txt) built for the
wheel's interpreter, and nothing else (no C++ sources, no build files, no grafted
libraries), besides its metadata; its platform tag must be manylinux2014 (glibc
2.17, under either of its names), and its interpreter one of the Python versions
the metadata claims. The sdist must hold what a build needs (the CMake and
pyproject files, src/), the tests and the files they read (README.md,
examples/), and nothing else: no fuzzing corpus, benchmark, CI script or build
directory. In a git checkout, its src/, tests/ and
examples/ must be exactly the tracked files there. README.md, the long
description, must name the platform tag the wheels really have.

Usage: python scripts/check_dist.py [--list] [DIST_DIR]   (default: dist)
"""

import argparse
import re
import subprocess
import sys
import tarfile
import zipfile
from email.parser import HeaderParser
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

# The sdist's files outside its folders: metadata, build files, what the README's
# test command installs, and what the tests read.
SDIST_FILES = {
    "PKG-INFO",
    "pyproject.toml",
    "CMakeLists.txt",
    "extension_modules.txt",
    "LICENSE",
    "requirements-test.txt",
    "README.md",
}
SDIST_DIRS = ("src", "tests", "examples")
# What a build or a run leaves behind, wherever it sits.
LEFTOVER_DIRS = {"build", "dist", "__pycache__", ".pytest_cache", ".hypothesis", "corpus"}
LEFTOVER_SUFFIXES = (".so", ".o", ".a", ".pyc", ".egg-info", ".whl", ".tar.gz")

PACKAGE_FILE = re.compile(r"\.pyi?$|(^|/)py\.typed$")
DIST_INFO_FILES = {"METADATA", "WHEEL", "RECORD", "entry_points.txt", "licenses/LICENSE"}
# manylinux2014, also named manylinux_2_17: glibc 2.17 and GCC 4.8's C++ runtime.
PLATFORM = re.compile(r"manylinux(2014|_2_17)_\w+")
WHEEL_NAME = re.compile(r"morvane-(?P<version>[^-]+)-cp(?P<py>\d+)-cp\d+-(?P<platforms>.+)\.whl")


def read_sdist(path):
    """The sdist's files, relative to its top directory, and its version."""
    version = path.name.removeprefix("morvane-").removesuffix(".tar.gz")
    top = f"morvane-{version}/"
    with tarfile.open(path) as archive:
        names = [member.name for member in archive.getmembers() if not member.isdir()]
    problems = [f"{name} lies outside {top}" for name in names if not name.startswith(top)]
    return version, sorted(name.removeprefix(top) for name in names), problems


def tracked_files():
    """The files git tracks in the directories the sdist carries, or None outside a checkout."""
    try:
        listed = subprocess.run(
            ["git", "-C", str(ROOT), "ls-files", "-z", "--", *SDIST_DIRS],
            capture_output=True,
            check=True,
        ).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return {name for name in listed.decode().split("\0") if name}


def check_sdist(files):
    problems = []
    for name in files:
        parts = name.split("/")
        if name not in SDIST_FILES and (len(parts) == 1 or parts[0] not in SDIST_DIRS):
            problems.append(f"sdist: {name} is not needed for a build or the tests")
        if LEFTOVER_DIRS.intersection(parts[:-1]) or name.endswith(LEFTOVER_SUFFIXES):
            problems.append(f"sdist: {name} is left over from a build or a run")
    problems += [f"sdist: {name} is missing" for name in sorted(SDIST_FILES - set(files))]
    tracked = tracked_files()
    if tracked is None:
        print("check_dist: not a git checkout, the sdist is not compared with the tracked files")
    else:
        carried = {name for name in files if name.split("/")[0] in SDIST_DIRS}
        problems += [f"sdist: {name} is missing" for name in sorted(tracked - carried)]
        problems += [f"sdist: {name} is not tracked by git" for name in sorted(carried - tracked)]
    return problems


def package_contents(sdist_files):
    """The wheel's Python files and the extensions' paths, as the sources lay them out."""
    modules, extensions = set(), set()
    for name in sdist_files:
        if not name.startswith("src/morvane/"):
            continue
        inside = name.removeprefix("src/")
        if PACKAGE_FILE.search(inside):
            modules.add(inside)
        elif inside.endswith("/CMakeLists.txt"):
            extensions.add(inside.removesuffix("/CMakeLists.txt"))
    return modules, extensions


def check_wheel(path, version, modules, extensions):
    name = WHEEL_NAME.fullmatch(path.name)
    if name is None:
        return [f"{path.name}: not a CPython wheel of morvane"], []
    problems = []
    if name["version"] != version:
        problems.append(f"{path.name}: version {name['version']}, the sdist's is {version}")
    platforms = name["platforms"].split(".")
    if not all(PLATFORM.fullmatch(platform) for platform in platforms):
        problems.append(f"{path.name}: platform {name['platforms']} is not manylinux2014")
    python = f"{name['py'][0]}.{name['py'][1:]}"
    suffix = re.compile(rf"\.cpython-{name['py']}-[\w-]+\.so$")
    dist_info = f"morvane-{name['version']}.dist-info/"

    with zipfile.ZipFile(path) as archive:
        files = sorted(entry for entry in archive.namelist() if not entry.endswith("/"))
        metadata = HeaderParser().parsestr(archive.read(dist_info + "METADATA").decode())
    found_modules, found_extensions = set(), set()
    for entry in files:
        if entry.startswith(dist_info):
            if entry.removeprefix(dist_info) not in DIST_INFO_FILES:
                problems.append(f"{path.name}: unexpected metadata file {entry}")
        elif suffix.search(entry):
            found_extensions.add(suffix.sub("", entry))
        elif PACKAGE_FILE.search(entry):
            found_modules.add(entry)
        else:
            problems.append(f"{path.name}: {entry} is no module, stub, py.typed or extension")
    for kind, found, expected in (
        ("module", found_modules, modules),
        ("extension", found_extensions, extensions),
    ):
        problems += [f"{path.name}: {kind} {item} is missing" for item in sorted(expected - found)]
        problems += [f"{path.name}: unexpected {kind} {item}" for item in sorted(found - expected)]
    for extension in sorted(extensions):
        if f"{extension}.pyi" not in found_modules:
            problems.append(f"{path.name}: {extension} has no stub")
    classifier = f"Programming Language :: Python :: {python}"
    if classifier not in metadata.get_all("Classifier", []):
        problems.append(f"{path.name}: the metadata lacks the classifier {classifier!r}")
    return problems, files


def check_platform_named(sdist, version, wheels):
    """The long description (README.md) tells users which platform tag they get: the real one."""
    with tarfile.open(sdist) as archive:
        readme = archive.extractfile(f"morvane-{version}/README.md").read().decode()
    names = (WHEEL_NAME.fullmatch(wheel.name) for wheel in wheels)
    platforms = {name["platforms"] for name in names if name is not None}
    return [
        f"README.md does not name the wheels' platform tag {platform}"
        for platform in sorted(platforms)
        if platform not in readme
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dist", nargs="?", type=Path, default=ROOT / "dist")
    parser.add_argument("--list", action="store_true", help="print every file of each artefact")
    options = parser.parse_args()

    sdists = sorted(options.dist.glob("morvane-*.tar.gz"))
    wheels = sorted(options.dist.glob("*.whl"))
    if len(sdists) != 1 or not wheels:
        sys.exit(f"check_dist: expected one sdist and wheels in {options.dist}")
    version, sdist_files, problems = read_sdist(sdists[0])
    problems += check_platform_named(sdists[0], version, wheels)
    problems += check_sdist(sdist_files)
    modules, extensions = package_contents(sdist_files)
    listings = {sdists[0].name: sdist_files}
    for wheel in wheels:
        wheel_problems, listings[wheel.name] = check_wheel(wheel, version, modules, extensions)
        problems += wheel_problems

    for artefact, files in listings.items():
        print(f"check_dist: {artefact}: {len(files)} files")
        if options.list:
            print("".join(f"    {name}\n" for name in files), end="")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)
    print(f"check_dist: the sdist and {len(wheels)} wheels hold what they should")


if __name__ == "__main__":
    main()
