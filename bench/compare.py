#!/usr/bin/env python3
"""What one run of zor2remap costs next to the alternatives.

Makes a synthetic program disk image and measures, side by side:
  - zor2remap patching it into a new file;
  - cp copying it to a new file: the floor, what reading and writing costs;
  - xdelta3 -d and bspatch applying the same eight-byte change, from patches
    made here with xdelta3 -e and bsdiff.

Then, for each disk form, a program disk in that form as the tests' program
form_samples writes it (one file per form), patched by zor2remap and copied
by cp.

For each it reports the instructions of the whole process (valgrind's
callgrind: repeatable on a noisy machine) and the median wall time over many
runs (hyperfine, in interleaved rounds), both also as a ratio to cp. Every
tool's output is checked before anything is measured.

    bench/compare.py [--program PATH] [--form-samples PATH] [--quick]
                     [--markdown FILE]

--form-samples names the form_samples program (by default the one in the
program's build folder, tests/form_samples); without it the forms are
skipped, with a note. --quick makes few runs, for CI to see that the script
keeps working; it asserts nothing about times.
"""

import argparse
import json
import os
import platform
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import zlib

IMAGE_SIZE = 143360
# The bytes that zor2remap expects on its program disk, and what it makes of
# them: enough to build an image that it accepts.
PATCHED_BYTES = [
    (0x04129, 0x8D, 0x8B), (0x0413E, 0xAF, 0x8A), (0x04619, 0x8D, 0x8B), (0x0461D, 0xAF, 0x8A),
    (0x05285, 0x8D, 0x8B), (0x0528C, 0xAF, 0x8A), (0x20D96, 0x8D, 0x8B), (0x20DB6, 0xAF, 0x8A),
]
TARGETS = {"instructions": 0.3, "wall time": 0.8}
TRACK_SIZE = 4096
SECTOR_SIZE = 256
# The physical sector at each order-A position, and the order-B position of
# each physical sector.
ORDER_A_PHYSICAL = [0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15]
ORDER_B_POSITION = [0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15]
# The 64 nibbles of a 6-and-2 data field, by the six-bit value each stands for.
DATA_NIBBLES = bytes.fromhex(
    "96979a9b9d9e9fa6a7abacadaeafb2b3b4b5b6b7b9babbbcbdbebfcbcdcecfd3"
    "d6d7d9dadbdcdddedfe5e6e7e9eaebecedeeeff2f3f4f5f6f7f9fafbfcfdfeff")
SIX_BITS_OF = {nibble: value for value, nibble in enumerate(DATA_NIBBLES)}
NIBBLE_IMAGE_TRACKS = {232960: 6656, 223440: 6384}
# zor1remap patches its player disk after its program disk: given the program
# disk alone it writes that one's output, then ends with status 1 as it finds
# no player disk. Every output is checked, whatever the status.
MEASURED_STATUSES = (0, 1)
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    print(f"compare.py: {message}", file=sys.stderr)
    sys.exit(1)


def make_image(path):
    generator = random.Random(20261211)
    image = bytearray(generator.getrandbits(8) for _ in range(IMAGE_SIZE))
    for offset, before, _ in PATCHED_BYTES:
        image[offset] = before
    with open(path, "wb") as out:
        out.write(image)
    return bytes(image)


def run(command, cwd, allowed=(0,)):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode not in allowed:
        fail(f"{' '.join(command)} failed with {result.returncode}: {result.stdout}{result.stderr}")
    return result


def read(path):
    with open(path, "rb") as file:
        return file.read()


def prepare(work, program):
    """The commands to compare, each with the file it writes and must get."""
    original = make_image(os.path.join(work, "prog.dsk"))
    run([program, "-d", "prog.dsk"], work)
    expected = read(os.path.join(work, "prog.NEW.dsk"))
    changed = [i for i in range(IMAGE_SIZE) if original[i] != expected[i]]
    if changed != [offset for offset, _, _ in PATCHED_BYTES]:
        fail(f"zor2remap changed the bytes at {changed}")
    run(["xdelta3", "-e", "-f", "-s", "prog.dsk", "prog.NEW.dsk", "patch.xd3"], work)
    run(["bsdiff", "prog.dsk", "prog.NEW.dsk", "patch.bsdiff"], work)
    os.remove(os.path.join(work, "prog.NEW.dsk"))
    return [
        ("zor2remap", [program, "-d", "prog.dsk"], "prog.NEW.dsk", expected),
        ("cp", ["cp", "prog.dsk", "copy.dsk"], "copy.dsk", original),
        ("xdelta3 -d", ["xdelta3", "-d", "-f", "-s", "prog.dsk", "patch.xd3", "xdelta3.dsk"],
         "xdelta3.dsk", expected),
        ("bspatch", ["bspatch", "prog.dsk", "bspatch.dsk", "patch.bsdiff"], "bspatch.dsk",
         expected),
    ]


def remove_outputs(work, commands):
    for _, _, output, _ in commands:
        path = os.path.join(work, output)
        if os.path.exists(path):
            os.remove(path)


def check_outputs(work, commands):
    for name, command, output, content in commands:
        remove_outputs(work, commands)
        run(command, work, MEASURED_STATUSES)
        if read(os.path.join(work, output)) != content:
            fail(f"{name} wrote something else than expected")
    remove_outputs(work, commands)


def count_instructions(work, commands):
    counts = {}
    for name, command, _, _ in commands:
        remove_outputs(work, commands)
        result = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                     work, MEASURED_STATUSES)
        match = re.search(r"Collected : (\d+)", result.stderr)
        if not match:
            fail(f"callgrind counted nothing for {name}")
        counts[name] = int(match.group(1))
    remove_outputs(work, commands)
    return counts


def time_runs(work, commands, rounds, runs, warmup):
    """Median seconds of each command over rounds that alternate between them."""
    times = {name: [] for name, _, _, _ in commands}
    cleanup = "rm -f " + " ".join(output for _, _, output, _ in commands)
    for round_number in range(rounds):
        export = os.path.join(work, f"round{round_number}.json")
        order = commands if round_number % 2 == 0 else list(reversed(commands))
        hyperfine = ["hyperfine", "--shell=none", "--style=none", "--ignore-failure",
                     "--warmup", str(warmup),
                     "--runs", str(runs), "--prepare", cleanup, "--export-json", export]
        hyperfine += [" ".join(shlex.quote(word) for word in command) for _, command, _, _ in order]
        run(hyperfine, work)
        with open(export) as file:
            results = json.load(file)["results"]
        for (name, _, _, _), result in zip(order, results):
            times[name].extend(result["times"])
    remove_outputs(work, commands)
    return {name: statistics.median(values) for name, values in times.items()}


# --- Disk forms -------------------------------------------------------------

def u16(data, at):
    return int.from_bytes(data[at:at + 2], "little")


def u32(data, at):
    return int.from_bytes(data[at:at + 4], "little")


def describe_form(name, data):
    """The form of a sample, from its content as zor2remap tells it: a rank
    to sort the rows by, a label, and whether it keeps sectors (or tracks)."""
    if data[:4] == b"2IMG":
        image_format = u32(data, 0x0C)
        return 2 + image_format, f"2IMG container, format {image_format}", image_format < 2
    if data[:4] in (b"WOZ1", b"WOZ2") and data[4:8] == b"\xff\x0a\x0d\x0a":
        version = data[3] - ord("0")
        return 6 + version, f"bit-stream image, version {version}", False
    if len(data) in NIBBLE_IMAGE_TRACKS:
        track_length = NIBBLE_IMAGE_TRACKS[len(data)]
        return 5 + (track_length != 6656), f"nibble image, tracks of {track_length:,} bytes", False
    if len(data) == IMAGE_SIZE:
        order_b = name.lower().endswith(".po")
        return int(order_b), f"raw image, order {'B' if order_b else 'A'}", True
    fail(f"form_samples wrote {name}, of no form zor2remap knows")


def patched_sectors(patched_bytes):
    """The sectors a table touches: (track, order-A position) -> [(byte, old, new)]."""
    sectors = {}
    for offset, before, after in patched_bytes:
        key = (offset // TRACK_SIZE, offset // SECTOR_SIZE % 16)
        sectors.setdefault(key, []).append((offset % SECTOR_SIZE, before, after))
    return sectors


def sector_offset(track, position, order_b):
    """Where a sector lies in a raw image in either order."""
    if order_b:
        position = ORDER_B_POSITION[ORDER_A_PHYSICAL[position]]
    return (track * 16 + position) * SECTOR_SIZE


def nibbles_of_bits(stream, bit_count):
    """Two revolutions of a track of bits, as a drive's controller latches them."""
    nibbles = bytearray()
    latch = 0
    for i in range(2 * bit_count):
        n = i % bit_count
        bit = (stream[n >> 3] >> (7 - (n & 7))) & 1
        if latch == 0 and bit == 0:
            continue
        latch = latch << 1 | bit
        if latch & 0x80:
            nibbles.append(latch)
            latch = 0
    return bytes(nibbles)


def decode_data_field(field):
    """The 256 bytes of 343 data nibbles, or None when they do not decode."""
    if len(field) < 343:
        return None
    values = []
    running = 0
    for nibble in field[:342]:
        if nibble not in SIX_BITS_OF:
            return None
        running ^= SIX_BITS_OF[nibble]
        values.append(running)
    if SIX_BITS_OF.get(field[342]) != running:
        return None
    sector = bytearray(SECTOR_SIZE)
    for i in range(SECTOR_SIZE):
        pair = values[i % 86] >> (2 * (i // 86)) & 3
        sector[i] = (values[86 + i] << 2 | (pair & 1) << 1 | pair >> 1) & 0xFF
    return bytes(sector)


def sectors_of_track(nibbles, track):
    """Every copy that decodes of each sector of `track` in its nibbles:
    physical sector -> [bytes]."""
    copies = {}
    at = nibbles.find(b"\xd5\xaa\x96")
    while at >= 0:
        field = nibbles[at + 3:at + 11]
        if len(field) == 8:
            number = [((field[k] << 1) | 1) & field[k + 1] for k in range(0, 8, 2)]
            data_at = nibbles.find(b"\xd5\xaa\xad", at + 11, at + 80)
            if number[1] == track and data_at >= 0:
                sector = decode_data_field(nibbles[data_at + 3:data_at + 346])
                if sector is not None:
                    copies.setdefault(number[2], []).append(sector)
        at = nibbles.find(b"\xd5\xaa\x96", at + 3)
    return copies


def track_places(data, tracks):
    """Where a nibble or bit-stream form keeps each of `tracks`:
    track -> [(first byte, end byte, two revolutions of nibbles)]."""
    def nibble_tracks(offset, length):
        return {t: [(offset + t * length, offset + (t + 1) * length,
                     2 * data[offset + t * length:offset + (t + 1) * length])]
                for t in tracks}

    if data[:4] == b"2IMG":
        return nibble_tracks(u32(data, 0x18), 6656)
    if data[:4] not in (b"WOZ1", b"WOZ2"):
        return nibble_tracks(0, NIBBLE_IMAGE_TRACKS[len(data)])
    places = {}
    for track in tracks:
        records = {data[88 + q] for q in (4 * track - 1, 4 * track, 4 * track + 1) if q >= 0}
        for record in sorted(records - {0xFF}):
            if data[:4] == b"WOZ1":
                start, end = 256 + 6656 * record, 256 + 6656 * record + 6646
                bit_count = u16(data, 256 + 6656 * record + 6648)
            else:
                entry = 256 + 8 * record
                start = u16(data, entry) * 512
                end = start + u16(data, entry + 2) * 512
                bit_count = u32(data, entry + 4)
            places.setdefault(track, []).append(
                (start, end, nibbles_of_bits(data[start:end], bit_count)))
    return places


def expected_raw(name, original, patched_bytes):
    """A raw image or a 2IMG container of sectors, as the tool must patch it."""
    data_offset, order_b = 0, name.lower().endswith(".po")
    if original[:4] == b"2IMG":
        data_offset, order_b = u32(original, 0x18), u32(original, 0x0C) == 1
    expected = bytearray(original)
    for (track, position), changes in patched_sectors(patched_bytes).items():
        at = data_offset + sector_offset(track, position, order_b)
        for byte, before, after in changes:
            if expected[at + byte] != before:
                fail(f"the sample {name} lacks the old byte {before:02X}")
            expected[at + byte] = after
    return bytes(expected)


def check_tracks(name, original, output, patched_bytes):
    """Checks a nibble or bit-stream form as the tool patched it: on each
    track it patched, every copy of each sector decodes as before, but for the
    patched bytes; the file's length, the other tracks and (bit stream) the
    CRC hold."""
    if len(output) != len(original):
        fail(f"the tool changed the length of {name}")
    changes_of = {}
    for (track, position), changes in patched_sectors(patched_bytes).items():
        changes_of.setdefault(track, {})[ORDER_A_PHYSICAL[position]] = changes
    before_places = track_places(original, changes_of)
    after_places = track_places(output, changes_of)
    touched = []
    for track, patched in changes_of.items():
        found = set()
        for (start, end, before), (_, _, after) in zip(before_places.get(track, []),
                                                        after_places.get(track, [])):
            touched.append((start, end))
            old_copies, new_copies = sectors_of_track(before, track), sectors_of_track(after, track)
            found.update(old_copies)
            if sorted(old_copies) != sorted(new_copies):
                fail(f"track {track} of {name} holds other sectors after")
            for physical, olds in old_copies.items():
                changes = patched.get(physical, [])
                expected = bytearray(olds[0])
                for byte, before_byte, after_byte in changes:
                    if expected[byte] != before_byte:
                        fail(f"the sample {name} lacks the old byte {before_byte:02X}")
                    expected[byte] = after_byte
                if any(old != olds[0] for old in olds) or new_copies[physical] != [
                        bytes(expected)] * len(olds):
                    fail(f"the tool wrote track {track} physical sector {physical} of {name} "
                         "wrongly")
        if not found.issuperset(patched):
            fail(f"track {track} of {name} lacks a sector to patch")
    untouched = bytearray(output)
    for start, end in touched:
        untouched[start:end] = original[start:end]
    if original[:4] in (b"WOZ1", b"WOZ2") and u32(original, 8) != 0:
        untouched[8:12] = original[8:12]
        if u32(output, 8) != zlib.crc32(output[12:]):
            fail(f"the tool left a wrong CRC32 in {name}")
    if bytes(untouched) != original:
        fail(f"the tool changed {name} outside the tracks it patched")


def stated_bytes(table):
    """The bytes a tool's table rewrites, as the tests state them on their own
    in tests/support/expected_tables.hpp: [(offset, old, new)]."""
    with open(os.path.join(REPO, "tests", "support", "expected_tables.hpp")) as file:
        text = file.read()
    block = re.search(table + r"\[\] = \{(.*?)\};", text, re.S)
    if not block:
        fail(f"no {table} in expected_tables.hpp")
    return [tuple(int(value, 16) for value in entry)
            for entry in re.findall(r"\{0x(\w+), 0x(\w+), 0x(\w+)\}", block.group(1))]


def disks(programs):
    """The program disk of each tool: its label, form_samples' argument, the
    program's option and file name, and the bytes its table rewrites."""
    return [
        ("zor2remap program disk", [], "zor2remap", ["-d"], programs["zor2remap"],
         PATCHED_BYTES),
        ("zor1remap program disk", ["zor1remap-program"], "zor1remap", ["-d1"],
         programs["zor1remap"], stated_bytes("zor1remap_program_disk_bytes")),
    ]


def prepare_forms(work, builds, form_samples):
    """The forms' commands: each tool on each sample of its program disk, in
    each build (the CRC path it takes), and cp on the same file."""
    commands, labels = [], {}
    for disk_number, (disk, argument, tool, options, _, patched_bytes) in enumerate(
            disks(builds[0][1])):
        samples = os.path.join(work, f"samples-{tool}")
        os.mkdir(samples)
        run([form_samples, samples] + argument, work)
        # The tools write their output into the working folder, `work`.
        folder = f"forms-{tool}"
        os.mkdir(os.path.join(work, folder))
        # One sample in each form; the image with a sector that cannot be read
        # is for the tests.
        for name in sorted(n for n in os.listdir(samples) if ".unreadable." not in n):
            sample = os.path.join(folder, name)
            shutil.copyfile(os.path.join(samples, name), os.path.join(work, sample))
            original = read(os.path.join(work, sample))
            stem, extension = os.path.splitext(name)
            output = f"{stem}.NEW{extension}"
            rank, form, sectors = describe_form(name, original)
            for path, programs in builds:
                command = [programs[tool]] + options + [sample]
                run(command, work, MEASURED_STATUSES)
                patched = read(os.path.join(work, output))
                os.remove(os.path.join(work, output))
                if sectors:
                    if patched != expected_raw(name, original, patched_bytes):
                        fail(f"{tool} patched {name} wrongly")
                else:
                    check_tracks(name, original, patched, patched_bytes)
                key = f"{tool} {name} {path}"
                labels[key] = (disk_number, rank, disk, form, path, name, len(original),
                               f"cp {name}")
                commands.append((key, command, output, patched))
            commands.append((f"cp {name}", ["cp", sample, f"copy-{name}"], f"copy-{name}",
                             original))
    if not commands:
        fail(f"{form_samples} wrote no sample")
    return commands, labels


def peak_memory(work, commands):
    """The largest resident set of each command, in kilobytes (/usr/bin/time -v)."""
    peaks = {}
    for name, command, _, _ in commands:
        remove_outputs(work, commands)
        result = run(["/usr/bin/time", "-v"] + command, work, MEASURED_STATUSES)
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
        peaks[name] = int(match.group(1)) if match else 0
    remove_outputs(work, commands)
    return peaks


def forms_table(labels, counts, medians, peaks):
    lines = [
        "| disk | form | CRC path | bytes | instructions: tool | cp | × cp "
        "| median wall time: tool | cp | × cp | peak memory |",
        "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for name, label in sorted(labels.items(), key=lambda item: item[1][:3] + (item[1][4],)):
        _, _, disk, form, path, _, size, copy = label
        lines.append(f"| {disk} | {form} | {path} | {size:,} | {counts[name]:,} "
                     f"| {counts[copy]:,} | {counts[name] / counts[copy]:.2f} "
                     f"| {medians[name] * 1000:.2f} ms | {medians[copy] * 1000:.2f} ms "
                     f"| {medians[name] / medians[copy]:.2f} | {peaks[name]:,} KB |")
    return "\n".join(lines)


def crc_path_here():
    """The CRC-32 path that a program with its fast paths takes on this
    processor, as the processor's flags tell it."""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            flags = cpuinfo.read()
    except OSError:
        flags = ""
    machine_name = platform.machine()
    if machine_name in ("x86_64", "AMD64") and re.search(r"\bpclmulqdq\b", flags):
        if re.search(r"\bavx\b", flags):
            return "carry-less multiply, AVX encoding"
        return "carry-less multiply"
    if machine_name == "aarch64" and re.search(r"\bcrc32\b", flags):
        return "ARM CRC32"
    return "portable"


def build_portable(folder):
    """Configures and builds the two programs with the portable paths alone
    (ZOR_PORTABLE_PATHS_ONLY) in `folder`; returns their paths."""
    run(["cmake", "-S", REPO, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
         "-DZOR_BUILD_TESTS=OFF", "-DZOR_PORTABLE_PATHS_ONLY=ON"], REPO)
    run(["cmake", "--build", folder, "--target", "zor1remap", "zor2remap"], REPO)
    return {tool: os.path.join(folder, tool, tool) for tool in ("zor1remap", "zor2remap")}


def raw_system_calls(work, program):
    """The read and write calls of zor2remap on the raw image in order A
    (strace), or None without strace."""
    if not shutil.which("strace"):
        return None
    trace = os.path.join(work, "strace.txt")
    run(["strace", "-f", "-o", trace, "-e", "trace=read,write,pread64,pwrite64", program, "-d",
         "prog.dsk"], work)
    os.remove(os.path.join(work, "prog.NEW.dsk"))
    with open(trace) as file:
        calls = [line for line in file if re.search(r"\b(p?read|p?write)(64)?\(", line)]
    image = [line for line in calls if re.search(r"= 143360$", line.strip())]
    return len(calls), len(image)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}"


def versions():
    """The Debian versions of the programs compared, where dpkg knows them."""
    packages = ["coreutils", "xdelta3", "bsdiff"]
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n"] + packages,
                            capture_output=True, text=True)
    return ", ".join(result.stdout.split("\n")[:-1]) if result.returncode == 0 else "unknown"


def table(counts, medians, runs_text):
    lines = [
        f"Measured on {machine()}; {runs_text}; packages: {versions()}.",
        "",
        "| command | instructions | × cp | median wall time | × cp |",
        "|---|---:|---:|---:|---:|",
    ]
    for name in counts:
        lines.append(f"| `{name}` | {counts[name]:,} | {counts[name] / counts['cp']:.2f} "
                     f"| {medians[name] * 1000:.2f} ms | {medians[name] / medians['cp']:.2f} |")
    return "\n".join(lines)


def targets(counts, medians):
    lines = []
    instructions = counts["zor2remap"] / counts["cp"]
    wall = medians["zor2remap"] / medians["cp"]
    below = all(counts["zor2remap"] < counts[name] for name in ("xdelta3 -d", "bspatch"))
    lines.append(f"instructions: {instructions:.2f} × cp (target at most "
                 f"{TARGETS['instructions']}): {'met' if instructions <= TARGETS['instructions'] else 'missed'}")
    lines.append(f"instructions below both patchers: {'met' if below else 'missed'}")
    lines.append(f"wall time: {wall:.2f} × cp (target at most {TARGETS['wall time']}): "
                 f"{'met' if wall <= TARGETS['wall time'] else 'missed'}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(REPO, "build/release/zor2remap/zor2remap"))
    parser.add_argument("--form-samples",
                        help="the form_samples program (default: tests/form_samples in the "
                             "program's build folder)")
    parser.add_argument("--portable-build", default=os.path.join(REPO, "build/bench-portable"),
                        help="the folder in which the programs with the portable paths alone "
                             "are built")
    parser.add_argument("--quick", action="store_true", help="few runs, for CI")
    parser.add_argument("--markdown", help="also write the tables to this file")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        fail(f"no program at {program}: build the release preset first")
    build_folder = os.path.dirname(os.path.dirname(program))
    samples_program = os.path.abspath(args.form_samples or os.path.join(
        build_folder, "tests", "form_samples"))
    form_samples = samples_program if os.access(samples_program, os.X_OK) else None
    if args.form_samples and not form_samples:
        fail(f"no form_samples program at {samples_program}")
    fast = {"zor2remap": program,
            "zor1remap": os.path.join(build_folder, "zor1remap", "zor1remap")}
    builds = [(crc_path_here(), fast)]
    if form_samples:
        builds.append(("portable (built with ZOR_PORTABLE_PATHS_ONLY)",
                       build_portable(os.path.abspath(args.portable_build))))

    rounds, runs, warmup = (1, 3, 1) if args.quick else (10, 50, 10)
    with tempfile.TemporaryDirectory(prefix="zorremap-bench-") as work:
        commands = prepare(work, program)
        check_outputs(work, commands)
        counts = count_instructions(work, commands)
        medians = time_runs(work, commands, rounds, runs, warmup)
        calls = raw_system_calls(work, program)
        if form_samples:
            form_commands, labels = prepare_forms(work, builds, form_samples)
            check_outputs(work, form_commands)
            form_counts = count_instructions(work, form_commands)
            form_medians = time_runs(work, form_commands, rounds, runs, warmup)
            form_peaks = peak_memory(work, form_commands)
    runs_text = (f"wall time: median of {rounds * runs} runs each, in {rounds} interleaved "
                 f"rounds of hyperfine after {warmup} warm-up runs")
    report = table(counts, medians, runs_text) + "\n\n"
    if calls:
        report += (f"`zor2remap` on the raw image in order A: {calls[0]} read and write calls, "
                   f"{calls[1]} of them the whole image (strace).\n\n")
    if form_samples:
        report += ("Each disk form, as `form_samples` writes each tool's program disk in it: the "
                   "tool patching it, built\nwith its fast paths and with the portable ones alone, "
                   "beside `cp` copying the same file.\n\n"
                   + forms_table(labels, form_counts, form_medians, form_peaks))
    else:
        report += (f"Disk forms skipped: no form_samples program at {samples_program} "
                   "(build the tests, or name it with --form-samples).")
    print(report)
    print()
    print(targets(counts, medians))
    if args.markdown:
        with open(args.markdown, "w") as file:
            file.write(report + "\n")


if __name__ == "__main__":
    main()
