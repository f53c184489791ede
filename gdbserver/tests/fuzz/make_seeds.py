#!/usr/bin/python3
"""Writes the seeds of the gdbserver fuzz targets from the inputs the tests use.

usage: make_seeds.py <gdbserver source dir> <build tree> <output dir>

<output dir>/session: the packets of the session tests, framed, one file per
  packet and one per test file with all of them in a row, each behind a few
  scene bytes;
<output dir>/loaders: the loader files the tests build;
<output dir>/cli: the argument lists and configuration texts of the cli tests.
"""
import hashlib
import pathlib
import re
import shutil
import sys

LITERAL = r'"((?:[^"\\]|\\.)*)"'
TOKEN = r'"(?:[^"\\]|\\.)*"'
# Scenes: nothing; modules, monitor, description and memory map; all that
# and a running target; everything failing.
SCENES = [0x00, 0x0F, 0x1F, 0xEF]


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1")


def frame(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) % 256)


def write(directory, data):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


# Run control the tests leave out, alone and in a row: stops and resumes of
# a halted and of a running target, in each scene.
RUN_CONTROL = [b"vCont?", b"vCont;t", b"vCont;t:1", b"vCont;c", b"vCont;s", b"vCtrlC"]


def session_seeds(source, out):
    patterns = [
        r"(?:exchange|rspFrame)\(\s*(?:std::string\()?" + LITERAL,
        r"EXPECT_REPLY\(\*?\w+,\s*(?:std::string\()?" + LITERAL,
        r"^\s*\{(?:std::string\()?" + LITERAL + r"\)?,",
    ]
    for test in sorted((source / "server" / "tests").glob("gdb_session*_test.cpp")):
        text = test.read_text()
        payloads = []
        for pattern in patterns:
            payloads += [unescape(m) for m in re.findall(pattern, text, re.M)]
        raw = [unescape(m) for m in re.findall(r"->send\(\s*(?:std::string\()?" + LITERAL, text)]
        script = b"+".join(frame(p) for p in payloads) + b"".join(raw)
        for scene in SCENES:
            write(out, bytes([scene]) + script)
        for p in payloads:
            write(out, bytes([0x0F]) + frame(p))
        for r in raw:
            write(out, bytes([0x0F]) + r)
    row = b"+".join(frame(p) for p in RUN_CONTROL + [b"vCont;c", b"vCont;t", b"?"])
    for scene in SCENES:
        write(out, bytes([scene]) + row)
        for p in RUN_CONTROL:
            write(out, bytes([scene]) + frame(p))


def loader_seeds(build, out):
    for pattern in ("**/*.kovlo", "**/fixtures/*.elf"):
        for path in sorted((build / "gdbserver").glob(pattern)):
            if path.is_file():
                write(out, path.read_bytes())


def cli_seeds(source, out):
    lists = set()
    configs = set()
    for test in sorted((source / "cli" / "tests").glob("*_test.cpp")):
        text = test.read_text()
        for group in re.findall(r"\{((?:\s*" + TOKEN + r"\s*,?)+)\}", text):
            tokens = [unescape(t) for t in re.findall(LITERAL, group)]
            if tokens and tokens[0].startswith(b"-"):
                lists.add(tuple(tokens))
        for body in re.findall(r"file\(" + LITERAL, text):
            configs.add(unescape(body))
    for tokens in sorted(lists):
        write(out, b"\0".join(tokens))
    for body in sorted(configs):
        write(out, b"\0\0" + body)
        write(out, b"-v\0\0" + body)


def main():
    source, build, out = (pathlib.Path(a) for a in sys.argv[1:4])
    for name in ("session", "loaders", "cli"):
        shutil.rmtree(out / name, ignore_errors=True)
    session_seeds(source, out / "session")
    loader_seeds(build, out / "loaders")
    cli_seeds(source, out / "cli")
    for name in ("session", "loaders", "cli"):
        print(name, len(list((out / name).iterdir())))


if __name__ == "__main__":
    main()
