#!/usr/bin/env python3
"""Rewrites packages so that one commit always gives the same bytes.

    normalise-package.py [--built-using=SOURCES] FILE...
        (.tar.gz, .zip or .deb, rewritten in place; .rpm left as it is)
    normalise-package.py --modes FOLDER
        (every file and folder under FOLDER given its mode, before cpack
        packs it: the RPM keeps the modes of the files it is made of)

Whatever the file system, the umask, the user or the time of the build, every
archive then lists its entries in sorted order, owned by root, with modes
0755 (folders and programs) or 0644 (everything else), the one rule of
normal_mode() for both uses, and with no time later than SOURCE_DATE_EPOCH
(or the time in it, when it is set). The .deb also gets an Installed-Size
counted from its files, as dpkg counts it, not from the sizes that the file
system gives its folders, and the Built-Using field that --built-using gives,
when it is not empty (CPack has no setting for it).
An .rpm is already reproducible as rpmbuild makes it (see packaging.cmake).
"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH")
    return int(value) if value and value.isdigit() else None


def normal_mode(name, is_dir):
    """The mode of a packaged entry, from its path ("/"-separated) alone:
    folders, programs in a bin/ folder and Windows programs (.exe) can be
    entered or run by everyone; every other file can be read by everyone."""
    parts = name.rstrip("/").split("/")
    if is_dir or parts[-2:-1] == ["bin"] or parts[-1].lower().endswith(".exe"):
        return 0o755
    return 0o644


def normal_modes(folder):
    """Gives every file and folder under `folder` (not itself) its mode."""
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            if not os.path.islink(path):
                relative = os.path.relpath(path, folder).replace(os.sep, "/")
                os.chmod(path, normal_mode(relative, name in folders))


def clamp(mtime):
    limit = epoch()
    return min(int(mtime), limit) if limit is not None else int(mtime)


def normal_tar(data, compress):
    """The tar archive `data` (compressed as `compress` says) rewritten."""
    source = tarfile.open(fileobj=io.BytesIO(data), mode="r:*")
    members = []
    for member in source.getmembers():
        content = source.extractfile(member).read() if member.isfile() else None
        members.append((member, content))
    members.sort(key=lambda pair: pair[0].name)
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as target:
        for member, content in members:
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mtime = clamp(member.mtime)
            if not member.issym():
                member.mode = normal_mode(member.name, member.isdir())
            target.addfile(member, io.BytesIO(content) if content is not None else None)
    return compress(raw.getvalue())


def gzip_bytes(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as stream:
        stream.write(data)
    return out.getvalue()


def normal_tar_gz(path):
    with open(path, "rb") as file:
        data = file.read()
    return normal_tar(data, gzip_bytes)


def normal_zip(path):
    limit = epoch()
    stamp = time.gmtime(limit if limit is not None else time.time())
    date_time = max((stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
                     stamp.tm_sec), (1980, 1, 1, 0, 0, 0))
    out = io.BytesIO()
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(out, "w") as target:
        for info in sorted(source.infolist(), key=lambda entry: entry.filename):
            is_dir = info.filename.endswith("/")
            mode = normal_mode(info.filename, is_dir)
            entry = zipfile.ZipInfo(info.filename, date_time)
            entry.create_system = 3
            entry.external_attr = ((0o040000 if is_dir else 0o100000) | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(entry, source.read(info), compresslevel=9)
    return out.getvalue()


def read_ar(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, position = [], 8
    while position < len(data):
        header = data[position:position + 60]
        name = header[0:16].decode().strip().rstrip("/")
        size = int(header[48:58].decode().strip())
        position += 60
        members.append((name, data[position:position + size]))
        position += size + (size % 2)
    return members


def write_ar(members):
    out = bytearray(b"!<arch>\n")
    mtime = epoch() or 0
    for name, content in members:
        header = "%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, mtime, 0, 0, "100644", len(content))
        out += header.encode()
        out += content
        if len(content) % 2:
            out += b"\n"
    return bytes(out)


def installed_size(data_tar):
    """Installed-Size as dpkg counts it: each file's size in KiB, rounded up,
    and one KiB for every other entry."""
    total = 0
    with tarfile.open(fileobj=io.BytesIO(data_tar), mode="r:*") as archive:
        for member in archive.getmembers():
            if member.name in (".", "./"):
                continue
            total += (member.size + 1023) // 1024 if member.isfile() else 1
    return total


def compressor_for(name):
    if name.endswith(".gz"):
        return gzip_bytes
    if name.endswith(".tar"):
        return lambda data: data
    raise ValueError("unsupported member " + name)


def normal_deb(path, built_using):
    with open(path, "rb") as file:
        members = read_ar(file.read())
    members = dict(members)
    data_name = next(name for name in members if name.startswith("data.tar"))
    control_name = next(name for name in members if name.startswith("control.tar"))
    data = normal_tar(members[data_name], compressor_for(data_name))
    size = installed_size(data)

    control_in = tarfile.open(fileobj=io.BytesIO(members[control_name]), mode="r:*")
    files = {}
    for member in control_in.getmembers():
        if member.isfile():
            files[member.name] = (member, control_in.extractfile(member).read())
    control_key = next(name for name in files if name.lstrip("./") == "control")
    member, text = files[control_key]
    lines = [line for line in text.decode().splitlines()
             if line.strip() and not line.startswith(("Installed-Size:", "Built-Using:"))]
    if built_using:
        lines.append("Built-Using: " + built_using)
    lines.append("Installed-Size: %d" % size)
    files[control_key] = (member, ("\n".join(lines) + "\n").encode())
    md5_key = next((name for name in files if name.lstrip("./") == "md5sums"), None)
    if md5_key:
        member, text = files[md5_key]
        files[md5_key] = (member, ("\n".join(sorted(text.decode().splitlines())) + "\n").encode())
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as control_out:
        for name in sorted(files):
            member, content = files[name]
            member.size = len(content)
            control_out.addfile(member, io.BytesIO(content))
    control = normal_tar(raw.getvalue(), compressor_for(control_name))

    return write_ar([("debian-binary", members["debian-binary"]), (control_name, control),
                     (data_name, data)])


def main(arguments):
    if arguments[:1] == ["--modes"] and len(arguments) == 2:
        normal_modes(arguments[1])
        return 0
    built_using = ""
    paths = []
    for argument in arguments:
        if argument.startswith("--built-using="):
            built_using = argument[len("--built-using="):]
        else:
            paths.append(argument)
    for path in paths:
        if path.endswith(".rpm"):
            continue
        if path.endswith(".deb"):
            content = normal_deb(path, built_using)
        elif path.endswith(".tar.gz"):
            content = normal_tar_gz(path)
        elif path.endswith(".zip"):
            content = normal_zip(path)
        else:
            print("normalise-package: leaving %s as it is" % path)
            continue
        with open(path, "wb") as file:
            file.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
