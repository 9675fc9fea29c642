"""The page's cases (cases.json), made ready for a driver: each case's images
written into a folder, the console program run on the same files, and the
lines and bytes that the page must show and offer.

A case of the table:

  name       what a failure and --case call it
  choose     the files, in the order chosen: the page's input, the file's
             name, its image and, with "by": "drop", dropped onto the chooser
             rather than chosen; with "removed": true, the file is deleted
             once chosen, so that the page cannot read it. With "by": "page",
             the file is dropped together with the next ones of "by": "page"
             and the same "drop" (a number) on the element of "on" (a CSS
             selector, "h1" by default), and must reach "input" (null: no
             chooser, which the notes must say)
  notes      words that the page's notes must hold after the drops
  then       after the presses, what happens to choosers ({"clear": id}, or
             {"choose": id, "name": ..., "image": ...}, a new file); each
             tool of those inputs must then show no log, status or output,
             with their object URLs revoked
  drop_during_run  instead of press: Patch of the tool of "input" pressed and
             a file ("name", "image") dropped on that chooser during the run;
             it must wait for the run to end, the page saying so
  image      disk (zor2remap-program, zor1remap-program, zor1remap-player)
             and form (the end of a name that form_samples writes, as ".nib"),
             then changed: cut_to (bytes kept), append (zero bytes added),
             flip_at (an offset, or "middle", whose byte is inverted);
             or empty (a file of no bytes); or size (that many zero bytes)
  expect     for each tool, the lines its log shows and the names of the
             outputs it offers, in order; the console program must print the
             same lines for the same files and write those outputs, whose
             bytes the page's must match; or, with "no_console" and the
             reason, the lines as stated, where no console run can give them.
             The tool's status line must start with "Patched" (and name the
             outputs) after "completed", "Not patched" otherwise, and hold
             the words of "status_says"; "saved_as" maps an output's name to
             the one a browser saves it under, which its link must offer
  press      the groups of tools whose Patch buttons are pressed at once, one
             group after another (by default every tool of expect, once)
  keyboard   instead of press: the ids that Tab goes through from the top of
             the page (tab_order), and Enter pressed on the last
  width      the window's width in pixels (1000 by default)
  checks     the page's own checks: labels (every control has one),
             fits-width (nothing scrolls sideways), policy (the page's one
             Content-Security-Policy is the case's "policy"), targets (every
             input, button and link at least 24 by 24 pixels, 8 apart),
             unique-names (no two controls named alike), borders (of the
             choosers and buttons at least 3:1 with their background, light
             and dark), status-contrast (each status line's text at least
             4.5:1, light and dark), memory-unchanged (the patcher's memory
             no larger than when the page had loaded)
  page       "without-webassembly": the page loaded where WebAssembly is
             missing; its status must hold the words of "says" and none of
             "never", and nothing is chosen or pressed
  page_errors  how many errors the page shows (on its console, or uncaught):
             0 by default
  not_in     engine to the reason why the case cannot run in it"""

import base64
import json
import subprocess
import urllib.parse
from pathlib import Path

# Each input of the page: its tool, its section's prefix and the console
# option that names the same disk; the options in the console's order.
INPUTS = {
    "zor1-program-disk": ("zor1remap", "zor1", "-d1"),
    "zor1-player-disk": ("zor1remap", "zor1", "-d2"),
    "zor2-program-disk": ("zor2remap", "zor2", "-d"),
}
TOOL_INPUTS = {"zor1remap": ["zor1-program-disk", "zor1-player-disk"],
               "zor2remap": ["zor2-program-disk"]}
PREFIXES = {"zor1remap": "zor1", "zor2remap": "zor2"}
# The name of the images that form_samples writes of each disk.
SAMPLE_NAMES = {"zor2remap-program": "Zor2Prog", "zor1remap-program": "zor1Mater",
                "zor1remap-player": "zor1player"}
CONSOLE_SECONDS = 30


class TableError(Exception):
    """The table and the console program disagree, or the table is wrong."""


def load(table_path, selected):
    """The cases of the table, or of it those named in `selected` (all when
    empty)."""
    cases = json.loads(Path(table_path).read_text())["cases"]
    names = [case["name"] for case in cases]
    if len(set(names)) != len(names):
        raise TableError("two cases share a name")
    unknown = sorted(set(selected) - set(names))
    if unknown:
        raise TableError(f"no case {', '.join(unknown)} in {table_path}; the cases: "
                         + " ".join(names))
    return [case for case in cases if not selected or case["name"] in selected]


def make_image(image, samples):
    """The bytes of the image that a case's "image" entry, `image`, describes;
    `samples(disk)` is the folder where form_samples wrote that disk."""
    if image.get("empty"):
        return b""
    if "size" in image:
        return bytes(image["size"])
    content = bytearray(samples(image["disk"]).joinpath(
        SAMPLE_NAMES[image["disk"]] + image["form"]).read_bytes())
    if "cut_to" in image:
        del content[image["cut_to"]:]
    content += bytes(image.get("append", 0))
    if "flip_at" in image:
        at = len(content) // 2 if image["flip_at"] == "middle" else image["flip_at"]
        content[at] ^= 0xFF
    return bytes(content)


def console_run(program, options_and_files, folder):
    """`program` in `folder` on the files there: its status, lines and the
    files it wrote."""
    before = {path.name for path in folder.iterdir()}
    arguments = [program]
    for option, name in options_and_files:
        arguments += [option, name]
    result = subprocess.run(arguments, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, timeout=CONSOLE_SECONDS)
    written = {path.name: path.read_bytes() for path in folder.iterdir()
               if path.name not in before}
    return result.returncode, result.stdout.decode().splitlines(), written


def prepare_case(case, work, programs, samples, page_uri):
    """The case as a driver runs it: the files written, the console's outputs
    in base64. Raises TableError where the console program disagrees."""
    folder = work / case["name"]
    folder.mkdir()
    chosen_by_tool = {}
    choices = []
    for number, choice in enumerate(case["choose"]):
        content = make_image(choice["image"], samples)
        if choice.get("by") == "page":
            add_page_drop(choices, choice, content)
            if choice["input"] is None:
                continue
        tool, prefix, _ = INPUTS[choice["input"]]
        path = folder / "chosen" / str(number) / choice["name"]
        path.parent.mkdir(parents=True)
        path.write_bytes(content)
        chosen_by_tool.setdefault(tool, {})[choice["input"]] = (choice["name"], content)
        state = [prefix, len(chosen_by_tool[tool]) == len(TOOL_INPUTS[tool]),
                 [name_of(i) for i in TOOL_INPUTS[tool] if i not in chosen_by_tool[tool]]]
        if choice.get("by") == "page":
            choices[-1]["placed"][choice["input"]] = choice["name"]
            choices[-1]["states"].append(state)
            continue
        choices.append({
            "input": choice["input"], "path": str(path), "name": choice["name"],
            "by": choice.get("by", "chooser"),
            "bytes": base64.b64encode(content).decode() if choice.get("by") == "drop" else None,
            "remove": choice.get("removed", False), "states": [state]})
    expected = {}
    for tool, expect in case["expect"].items():
        expected[PREFIXES[tool]] = console_expectation(case["name"], tool, expect,
                                                        chosen_by_tool.get(tool, {}),
                                                        folder / f"console-{tool}", programs)
    presses = case.get("press", [list(case["expect"])])
    during = case.get("drop_during_run")
    if during:
        presses = []
        during = {"prefix": INPUTS[during["input"]][1], "input": during["input"],
                  "name": during["name"],
                  "bytes": base64.b64encode(make_image(during["image"], samples)).decode()}
    return {
        "name": case["name"],
        "uri": page_variant(case.get("page"), page_uri, folder),
        "says": case.get("says", []),
        "never": case.get("never", []),
        "width": case.get("width", 1000),
        "not_in": case.get("not_in", {}),
        "choices": choices,
        "notes": case.get("notes", []),
        "presses": [[PREFIXES[tool] for tool in group] for group in presses],
        "keyboard": case.get("keyboard"),
        "then": [{"clear": step["clear"]} if "clear" in step else
                 {"choose": step["choose"], "path": write_file(
                     folder / "then" / str(number) / step["name"],
                     make_image(step["image"], samples))}
                 for number, step in enumerate(case.get("then", []))],
        "fresh": sorted({INPUTS[step.get("clear") or step.get("choose")][1]
                         for step in case.get("then", [])}),
        "drop_during_run": during,
        "checks": case.get("checks", []),
        "page_errors": case.get("page_errors", 0),
        "policy": case.get("policy"),
        "expected": expected,
    }


def write_file(path, content):
    """Writes `content` at `path`, making its folder: the path, as text."""
    path.parent.mkdir(parents=True)
    path.write_bytes(content)
    return str(path)


def name_of(input_id):
    """The words of a chooser's disk: "player disk" for zor1-player-disk."""
    return input_id.split("-", 1)[1].replace("-", " ")


def add_page_drop(choices, choice, content):
    """Adds a file dropped on the page to the drop it is part of (the last
    choice when that is a drop on the page with the same number)."""
    last = choices[-1] if choices else None
    if not (last and last["by"] == "page" and last["drop"] == choice.get("drop")):
        last = {"by": "page", "drop": choice.get("drop"), "on": choice.get("on", "h1"),
                "files": [], "placed": {}, "states": [], "remove": False}
        choices.append(last)
    last["files"].append({"name": choice["name"], "base64": base64.b64encode(content).decode()})


# What a page variant puts first in the page's head: a script that the page's
# policy lets run before any other.
VARIANTS = {"without-webassembly": "<script>delete window.WebAssembly;</script>"}


def page_variant(variant, page_uri, folder):
    """The address of the page, or of a copy of it changed as `variant` says."""
    if variant is None:
        return page_uri
    page = Path(urllib.parse.urlparse(page_uri).path).read_text()
    changed = folder / "page.html"
    changed.write_text(page.replace("<head>", "<head>" + VARIANTS[variant], 1))
    return changed.as_uri()


def console_expectation(case_name, tool, expect, chosen, folder, programs):
    """What the page must show for `tool`: the table's lines, once the console
    program printed them too, and the outputs that the program wrote."""
    folder.mkdir()
    if "no_console" in expect:
        if expect["outputs"]:
            raise TableError(f"{case_name}: {tool} without the console can state no output")
        return {"lines": expect["lines"], "outputs": [],
                "status_says": expect.get("status_says", [])}
    options = []
    for input_id in TOOL_INPUTS[tool]:
        if input_id not in chosen:
            raise TableError(f"{case_name}: {tool} is expected but {input_id} is not chosen")
        name, content = chosen[input_id]
        (folder / name).write_bytes(content)
        options.append((INPUTS[input_id][2], name))
    status, lines, written = console_run(programs[tool], options, folder)
    if lines != expect["lines"]:
        raise TableError(f"{case_name}: {tool} prints\n    " + "\n    ".join(lines)
                         + "\n  but the table states\n    " + "\n    ".join(expect["lines"]))
    if status != (0 if lines[-1:] == ["completed"] else 1):
        raise TableError(f"{case_name}: {tool} exited {status} after its lines")
    if sorted(written) != sorted(expect["outputs"]):
        raise TableError(f"{case_name}: {tool} wrote {sorted(written)}, the table states "
                         f"{expect['outputs']}")
    saved = expect.get("saved_as", {})
    return {"lines": lines, "status_says": expect.get("status_says", []),
            "outputs": [{"name": name, "bytes": base64.b64encode(written[name]).decode(),
                         "saved_as": saved.get(name)}
                        for name in expect["outputs"]]}


def prepare(table_path, selected, work, programs, page_uri):
    """Every selected case of the table, ready for a driver, with its files
    under `work`. `programs` maps zor1remap, zor2remap and form_samples to
    the built programs."""
    sample_folders = {}

    def samples(disk):
        if disk not in sample_folders:
            folder = work / "samples" / disk
            subprocess.run([programs["form_samples"], str(folder), disk], check=True,
                           timeout=CONSOLE_SECONDS)
            sample_folders[disk] = folder
        return sample_folders[disk]

    return [prepare_case(case, work, programs, samples, page_uri)
            for case in load(table_path, selected)]

