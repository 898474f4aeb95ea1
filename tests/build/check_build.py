#!/usr/bin/env python3
"""Configures (and where needed builds) the source tree the ways its users do, and checks
what each way builds and needs.

One case a run, a CTest test each (tests/build/CMakeLists.txt), in a directory of its own under
the work dir, removed when the case passes.
Usage: check_build.py <source dir> <work dir> --list | <case>
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import cases, fail, main_of  # noqa: E402

SRC = sys.argv[1]
WORK = None  # the case's own directory (main)
JOBS = os.environ.get("JOBS", "2")
# A configuration that fails must not be rescued by a package the project says it needs not.
NO_GTEST = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"


def run(cmd, cwd=None, timeout=600):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("timed out: " + " ".join(cmd))
    return p.returncode, p.stdout


def configure(build, *args, source=SRC):
    code, out = run(["cmake", "-S", source, "-B", build, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"] + list(args))
    if code != 0:
        fail("configure with %s failed" % " ".join(args), out)
    return out


def compiled(build):
    """The source files the build compiles, relative to the source tree, with their commands."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    src = os.path.realpath(SRC)
    files = {}
    for e in entries:
        path = os.path.realpath(e["file"])
        # The library is built as one unity source, which includes every file of src/.
        files[LIBRARY if re.search(r"/CMakeFiles/tavix_objects\.dir/Unity/unity_\d+_cxx\.cxx$", path)
              else os.path.relpath(path, src)] = e["command"]
    return files


def expect_sources(build, present=(), absent=()):
    files = compiled(build)
    for f in present:
        if f not in files:
            fail("%s is not compiled; compiled: %s" % (f, sorted(files)))
    for f in absent:
        if f in files:
            fail("%s is compiled" % f)
    return files


LIBRARY = "the library's unity source"
TEST = "tests/ConversionsTest.cpp"
TEST_SUPPORT = "tests/support/Child.cpp"
EXAMPLE = "examples/hello/Server.cpp"
EXAMPLE_TEST = "tests/RemoteTest.cpp"


def tests_off(switch):
    build = os.path.join(WORK, "build")
    configure(build, switch, NO_GTEST)
    expect_sources(build, present=[LIBRARY, EXAMPLE], absent=[TEST, TEST_SUPPORT])
    if os.path.exists(os.path.join(build, "CTestTestfile.cmake")):
        fail("tests are registered with " + switch)


def examples_off():
    build = os.path.join(WORK, "build")
    out = configure(build, "-DTAVIX_BUILD_EXAMPLES=OFF")
    if not re.search(r"examples not built.*tests that run them are left out", out):
        fail("no status line names the tests left out", out)
    expect_sources(build, present=[LIBRARY, TEST], absent=[EXAMPLE, EXAMPLE_TEST])


def parent_project():
    """A project that adds the tree with add_subdirectory and installs a file of its own."""
    parent = os.path.join(WORK, "parent")
    os.makedirs(parent)
    with open(os.path.join(parent, "parent.txt"), "w") as f:
        f.write("the parent's own file\n")
    with open(os.path.join(parent, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\n"
                "project(Parent LANGUAGES CXX)\n"
                "add_subdirectory(\"%s\" tavix)\n"
                "install(FILES parent.txt DESTINATION share/parent)\n"
                "message(STATUS \"parent's build type: [${CMAKE_BUILD_TYPE}]\")\n" % SRC)
    return parent


def installed(build):
    """The files `cmake --install` puts into a fresh prefix, relative to it."""
    prefix = os.path.join(WORK, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    code, out = run(["cmake", "--install", build, "--prefix", prefix])
    if code != 0:
        fail("the parent's install failed", out)
    return sorted(os.path.relpath(os.path.join(root, f), prefix)
                  for root, _, files in os.walk(prefix) for f in files)


def expect_no_packaging(build):
    # CPack belongs to the project being packaged: a parent that never asked for it gets none.
    for name in ("CPackConfig.cmake", "CPackSourceConfig.cmake"):
        if os.path.exists(os.path.join(build, name)):
            fail("the parent's build has a %s:\n%s" % (name, open(os.path.join(build, name)).read()[-2000:]))


def subproject():
    build = os.path.join(WORK, "build")
    out = configure(build, NO_GTEST, source=parent_project())
    if "parent's build type: []" not in out:
        fail("a dependency chose the parent's build type", out)
    expect_sources(build, present=[LIBRARY], absent=[TEST, EXAMPLE])
    expect_no_packaging(build)
    files = installed(build)
    if files != ["share/parent/parent.txt"]:
        fail("the parent's install holds more than its own file: %s" % files)


def subproject_install():
    # A parent that asks for Tavix's files gets every one of them, and still no CPack.
    build = os.path.join(WORK, "build")
    configure(build, NO_GTEST, "-DTAVIX_INSTALL=ON", source=parent_project())
    code, out = run(["cmake", "--build", build, "-j", JOBS, "--target", "Tavix"], timeout=900)
    if code != 0:
        fail("the library does not build as a subproject", out)
    expect_no_packaging(build)
    files = installed(build)
    wanted = [r"share/parent/parent\.txt$", r"lib/(.+/)?libTavix\.so\.1\.\d+\.\d+$", r"lib/(.+/)?libTavix\.so\.1$",
              r"lib/(.+/)?libTavix\.so$", r"include/Tavix/Tavix\.h$", r"lib/(.+/)?cmake/Tavix/TavixConfig\.cmake$",
              r"lib/(.+/)?cmake/Tavix/TavixConfigVersion\.cmake$", r"lib/(.+/)?cmake/Tavix/TavixTargets\.cmake$",
              r"lib/(.+/)?pkgconfig/tavix\.pc$"]
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        if re.search(r"^TAVIX_WITH_METRICS:BOOL=ON$", f.read(), re.M):
            # The library loads it from this path relative to its own directory.
            libraries = [f for f in files if re.match(r"lib/(.+/)?libTavix\.so\.1$", f)]
            wanted += [re.escape(os.path.join(os.path.dirname(f), "tavix1", "libtavix-metrics.so")) + "$"
                       for f in libraries]
    for pattern in wanted:
        if not any(re.match(pattern, f) for f in files):
            fail("with TAVIX_INSTALL=ON the install lacks %s: %s" % (pattern, files))


def werror():
    build = os.path.join(WORK, "build")
    for value, wanted in (("", False), ("-DTAVIX_WERROR=ON", True), ("-DTAVIX_WERROR=OFF", False)):
        args = [NO_GTEST, "-DTAVIX_BUILD_TESTS=OFF"] + ([value] if value else [])
        configure(build, *args)
        command = compiled(build)[LIBRARY]
        if ("-Werror" in command.split()) != wanted:
            fail("with %s the library compiles as: %s" % (value or "no TAVIX_WERROR", command))
        if "-Wall" not in command.split():
            fail("the library compiles without its warnings: " + command)


def under(path, directory):
    return not os.path.relpath(os.path.realpath(path), os.path.realpath(directory)).startswith("..")


def user_sanitizer_flags():
    # A user's own sanitizer flags, with the tests on: GCC's -Wmaybe-uninitialized then fires
    # inside <regex>, which must warn, not fail the build. Only the test support's sources
    # that include <regex> are compiled, each with the command the build would run.
    build = os.path.join(WORK, "build")
    configure(build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
              "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -g")
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if "/tavix_test_support.dir/" in e["command"]]
    # The sources in the tree, not the code that slice2cpp would generate into the build.
    ours = [e for e in entries if under(e["file"], SRC) and not under(e["file"], build)]
    with_regex = [e for e in ours if "#include <regex>" in open(e["file"]).read()]
    if not with_regex:
        fail("no source of the test support includes <regex>: %s" % [e["file"] for e in ours])
    for e in with_regex:
        code, out = run(shlex.split(e["command"]), cwd=e["directory"], timeout=900)
        if code != 0:
            fail("%s does not compile with the user's flags" % os.path.relpath(e["file"], SRC), out)


def flags_once():
    # The warning flags and the library's source list each live in one CMake file.
    cmake_files = []
    for root, dirs, files in os.walk(SRC):
        dirs[:] = [d for d in dirs if not d.startswith(("build", "."))]
        cmake_files += [os.path.join(root, f) for f in files if f == "CMakeLists.txt" or f.endswith(".cmake")]
    for needle in ("-Wpedantic", "src/kernel/EntryPoints.cpp"):
        holders = [os.path.relpath(f, SRC) for f in cmake_files if needle in open(f).read()]
        if len(holders) != 1:
            fail("%s is written in %s" % (needle, holders or "no CMake file"))


def cpp11_mapping():
    host = os.path.join(WORK, "host.cpp")
    with open(host, "w") as f:
        f.write("#include <Tavix/Tavix.h>\nint main() { return 0; }\n")
    code, out = run(["c++", "-std=c++17", "-fsyntax-only", "-DICE_CPP11_MAPPING", "-I", os.path.join(SRC, "include"),
                     host])
    if code == 0:
        fail("a host with ICE_CPP11_MAPPING compiles")
    first_error = next((line for line in out.splitlines() if "error" in line), "")
    if "do not define ICE_CPP11_MAPPING" not in first_error:
        fail("the first error does not say why", out)


TABLE = [
    ("build_testing_off", "BUILD_TESTING=OFF: the library and the examples build, no test is compiled or registered",
     lambda: tests_off("-DBUILD_TESTING=OFF")),
    ("tavix_build_tests_off", "TAVIX_BUILD_TESTS=OFF: the library and the examples build, no test is compiled or "
     "registered", lambda: tests_off("-DTAVIX_BUILD_TESTS=OFF")),
    ("examples_off", "TAVIX_BUILD_EXAMPLES=OFF: no example is compiled, and a status line names the tests left out",
     examples_off),
    ("subproject", "added by a parent with add_subdirectory: the parent's build type stays its own, no test, "
     "example or CPack, and the parent's install holds only its own file", subproject),
    ("subproject_install", "a parent that sets TAVIX_INSTALL=ON: the library builds and installs every file of its "
     "own, still with no CPack", subproject_install),
    ("werror", "TAVIX_WERROR: -Werror only when ON, the warnings always", werror),
    ("user_sanitizer_flags", "a user's own sanitizer flags with the tests on: the test support that includes <regex> "
     "compiles", user_sanitizer_flags),
    ("flags_once", "the warning flags and the library's source list each live in one CMake file", flags_once),
    ("cpp11_mapping", "a host with ICE_CPP11_MAPPING does not compile, and the first error says why", cpp11_mapping),
]


def main(argv):
    global WORK
    which = argv[3:]
    if which == ["--list"]:
        return cases(which, TABLE)
    WORK = os.path.join(argv[2], which[0] if which else "none")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    status = cases(which, TABLE)
    if status == 0:
        shutil.rmtree(WORK, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main_of(main, sys.argv))
