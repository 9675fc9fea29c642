// What the page's tests do inside the page, the same in every engine: one
// object expression, evaluated in the page by each driver, whose methods it
// calls by name with JSON arguments. Each method resolves to a list of
// failures (empty when all is well) or to the value it names; every wait in it
// is bounded.
//
// The page's policy forbids every connection, a fetch of its own object URLs
// included, so the bytes behind an output's link are read from the Blob that
// the page registered under that URL (URL.createObjectURL is watched from the
// start of a case).
({
  // Resolves once `condition()` holds, or rejects after `seconds` with `what`.
  async until(condition, seconds, what) {
    const deadline = performance.now() + seconds * 1000;
    while (!condition()) {
      if (performance.now() > deadline) {
        throw new Error(`${what} (waited ${seconds} s)`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  },

  // Starts watching the page: its requests (resource entries, from the load
  // on), the requests its policy refused, its errors and the object URLs it
  // makes and revokes; then waits until the patcher is ready.
  async start(seconds) {
    this.watch();
    await this.until(() => document.getElementById("status").textContent === "", seconds,
                     "the page did not load its patcher");
    window.zorTestRecord.memory = window.Module.HEAPU8.buffer.byteLength;
    return [];
  },

  watch() {
    const record = { resources: [], violations: [], errors: [], blobs: new Map() };
    window.zorTestRecord = record;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        record.resources.push(entry.name);
      }
    }).observe({ type: "resource", buffered: true });
    document.addEventListener("securitypolicyviolation", (event) =>
      record.violations.push(`${event.effectiveDirective} refused ${event.blockedURI}`));
    window.addEventListener("error", (event) => record.errors.push(String(event.message)));
    window.addEventListener("unhandledrejection", (event) =>
      record.errors.push(String(event.reason)));
    const consoleError = console.error;
    console.error = (...parts) => {
      record.errors.push(parts.map(String).join(" "));
      consoleError.apply(console, parts);
    };
    const revokeObjectURL = URL.revokeObjectURL;
    record.revoked = new Set();
    URL.revokeObjectURL = (url) => {
      record.revoked.add(url);
      revokeObjectURL.call(URL, url);
    };
    const createObjectURL = URL.createObjectURL;
    URL.createObjectURL = (object) => {
      const url = createObjectURL.call(URL, object);
      record.blobs.set(url, object);
      return url;
    };
  },

  // For a page that cannot start its patcher: waits until it says so, and
  // returns the failures of what it says against the words it must and must
  // not hold.
  async stopped(seconds, says, never) {
    this.watch();
    const status = () => document.getElementById("status").textContent;
    await this.until(() => status() !== "" && !status().startsWith("Loading"), seconds,
                     "the page did not say that it cannot patch");
    return this.says("the page's status", status(), says, never);
  },

  // The failures of `text` (named `what`) against the words it must hold
  // (`says`) and must not (`never`).
  says(what, text, says, never = []) {
    return [...says.filter((words) => !text.includes(words)).map((words) =>
              `${what} does not say ${JSON.stringify(words)}: ${JSON.stringify(text)}`),
            ...never.filter((words) => text.includes(words)).map((words) =>
              `${what} says ${JSON.stringify(words)}: ${JSON.stringify(text)}`)];
  },

  // The failures of a tool's Patch button against `enabled`, its expected
  // state: never disabled, but aria-disabled while it cannot run, with the
  // reason (naming each of `missing`, the disks not chosen yet) in the words
  // that aria-describedby ties to it.
  patchState(prefix, enabled, missing = []) {
    const button = document.getElementById(`${prefix}-patch`);
    const failures = [];
    if (button.disabled) {
      failures.push(`${prefix}-patch is disabled, which takes it out of the keyboard's reach`);
    }
    const state = button.getAttribute("aria-disabled") === "true" ? "aria-disabled" : "enabled";
    if (state !== (enabled ? "enabled" : "aria-disabled")) {
      failures.push(`${prefix}-patch is ${state}, not ${enabled ? "enabled" : "aria-disabled"}`);
    }
    if (!enabled) {
      const reason = (button.getAttribute("aria-describedby") || "").split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent || "").join(" ");
      failures.push(...this.says(`the reason tied to ${prefix}-patch`, reason,
                                 missing.length ? missing : ["Patch"]));
    }
    return failures;
  },

  // Drops a file of `name` holding the bytes of `base64` onto the chooser of
  // the input `inputId`, as a file manager would.
  drop(inputId, name, base64) {
    const failures = this.dropFiles(`#${inputId}`, [{ name, base64 }], true);
    const chosen = document.getElementById(inputId).files;
    return chosen.length === 1 && chosen[0].name === name ? failures :
      [...failures, `a file dropped onto ${inputId} was not taken`];
  },

  // Drops `files` (name and base64 bytes) at once on the element of
  // `selector` (its chooser, for an input): the page must take the drag and
  // the drop, so that the browser opens or saves no file.
  dropFiles(selector, files, onChooser = false) {
    let target = document.querySelector(selector);
    if (onChooser) {
      target = target.closest(".chooser");
    }
    const transfer = new DataTransfer();
    for (const file of files) {
      const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], file.name));
    }
    const failures = [];
    for (const type of ["dragenter", "dragover", "drop"]) {
      const event = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      if (type !== "dragenter" && !event.defaultPrevented) {
        failures.push(`the page let the browser take the ${type} of ` +
                      files.map((file) => file.name).join(", ") + ` on ${selector}`);
      }
    }
    return failures;
  },

  // Waits until each input of `chosen` (an input's id to a file name) holds
  // that file, then returns the failures of the page's notes against the
  // words they must hold.
  async placed(chosen, notes, seconds) {
    const holds = (id) => document.getElementById(id).files[0]?.name;
    try {
      await this.until(() => Object.entries(chosen).every(([id, name]) => holds(id) === name),
                       seconds, "the dropped files did not reach their choosers");
    } catch (error) {
      return [`${error.message}: ` + Object.keys(chosen).map((id) =>
        `${id} holds ${JSON.stringify(holds(id))}, not ${JSON.stringify(chosen[id])}`).join("; ")];
    }
    return this.says("the page's notes", document.getElementById("notes").textContent, notes);
  },

  // Presses Patch of `prefix` and, while its run goes, drops the file `name`
  // on the chooser of `inputId`: the drop waits for the run, and the page
  // says so; once the run has ended the file is chosen and the tool's results
  // are gone.
  async dropDuringRun(prefix, inputId, name, base64, seconds) {
    const before = document.getElementById(inputId).files[0]?.name;
    document.getElementById(`${prefix}-patch`).click();
    const failures = this.drop(inputId, name, base64)
      .filter((failure) => !failure.includes("was not taken"));
    const now = document.getElementById(inputId).files[0]?.name;
    if (now !== before) {
      failures.push(`a file dropped during the run was taken at once, not when it ended`);
    }
    failures.push(...this.says("the page's notes", document.getElementById("notes").textContent,
                               ["when it ends"]));
    await this.until(() => document.getElementById(inputId).files[0]?.name === name, seconds,
                     "the file dropped during the run was never taken");
    return failures;
  },

  // The object URLs of the links that a tool offers.
  offered(prefix) {
    return [...document.querySelectorAll(`#${prefix}-outputs a`)].map((link) => link.href);
  },

  // Clears a chooser, as its own clearing does.
  clear(inputId) {
    const input = document.getElementById(inputId);
    input.value = "";
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return [];
  },

  // The failures of a tool whose log, status line and outputs must be gone,
  // with each of the object URLs `urls` revoked.
  fresh(prefix, urls) {
    const failures = [];
    for (const part of ["log", "status", "outputs"]) {
      const text = document.getElementById(`${prefix}-${part}`)?.textContent ?? "";
      if (text !== "") {
        failures.push(`${prefix}-${part} still shows ${JSON.stringify(text)}`);
      }
    }
    const kept = urls.filter((url) => !window.zorTestRecord.revoked.has(url));
    if (kept.length > 0) {
      failures.push(`${prefix}: object URLs not revoked: ${kept.join(", ")}`);
    }
    return failures;
  },

  // Presses the Patch buttons of `prefixes` at once.
  press(prefixes) {
    for (const prefix of prefixes) {
      document.getElementById(`${prefix}-patch`).click();
    }
    return [];
  },

  // Waits until the sections of `expected` (prefix to lines and outputs) are
  // done, then compares each one's log and offered outputs with it.
  async compare(expected, seconds) {
    const prefixes = Object.keys(expected);
    const busy = (prefix) => document.getElementById(`${prefix}-log`).getAttribute("aria-busy");
    await this.until(() => prefixes.every((prefix) => busy(prefix) === "false" &&
                                          document.getElementById(`${prefix}-log`).textContent),
                     seconds, `Patch of ${prefixes.join(" and ")} did not finish`);
    const failures = [];
    for (const prefix of prefixes) {
      failures.push(...this.compareLog(prefix, expected[prefix].lines));
      failures.push(...await this.compareOutputs(prefix, expected[prefix].outputs));
      failures.push(...this.compareStatus(prefix, expected[prefix]));
    }
    return failures;
  },

  // The status line of a run: a status role above the log, which is no live
  // region; "Patched" and each output, or "Not patched" and the words of
  // `expected.status_says`; each output of a failed run says that a later
  // disk failed.
  compareStatus(prefix, expected) {
    const status = document.getElementById(`${prefix}-status`);
    const log = document.getElementById(`${prefix}-log`);
    if (!status) {
      return [`${prefix} shows no status line (${prefix}-status)`];
    }
    const failures = [];
    if (status.getAttribute("role") !== "status") {
      failures.push(`${prefix}-status has the role ${status.getAttribute("role")}, not status`);
    }
    if (!(status.compareDocumentPosition(log) & Node.DOCUMENT_POSITION_FOLLOWING)) {
      failures.push(`${prefix}-status is not above the log`);
    }
    if (log.hasAttribute("role") || log.hasAttribute("aria-live")) {
      failures.push(`${prefix}-log is a live region, so its lines are read one by one`);
    }
    const text = status.textContent;
    const patched = expected.lines.at(-1) === "completed";
    const start = patched ? "Patched" : "Not patched";
    if (!text.startsWith(start)) {
      failures.push(`${prefix}-status reads ${JSON.stringify(text)}, not "${start}…"`);
    }
    failures.push(...this.says(`${prefix}-status`, text,
                               [...(patched ? expected.outputs.map((output) => output.name) : []),
                                ...(expected.status_says || [])]));
    if (!patched) {
      for (const item of document.querySelectorAll(`#${prefix}-outputs li`)) {
        failures.push(...this.says(`${prefix}: the output of a failed run`, item.textContent,
                                   ["failed"]));
      }
    }
    return failures;
  },

  compareLog(prefix, lines) {
    const log = document.getElementById(`${prefix}-log`).textContent;
    const shown = log.endsWith("\n") ? log.slice(0, -1).split("\n") : [log];
    if (log.endsWith("\n") && JSON.stringify(shown) === JSON.stringify(lines)) {
      return [];
    }
    return [`${prefix}-log shows\n    ${log.endsWith("\n") ? shown.join("\n    ") :
             JSON.stringify(log) + " (no end of line)"}\n  not\n    ${lines.join("\n    ")}`];
  },

  // The outputs offered under the log: their names, in order, and the bytes
  // of the object URL behind each link.
  async compareOutputs(prefix, outputs) {
    const links = [...document.querySelectorAll(`#${prefix}-outputs li > a`)];
    const names = links.map((link) => link.download);
    const expectedNames = outputs.map((output) => output.saved_as || output.name);
    if (JSON.stringify(names) !== JSON.stringify(expectedNames)) {
      return [`${prefix} offers ${JSON.stringify(names)}, not ${JSON.stringify(expectedNames)}`];
    }
    const failures = [];
    for (const [index, link] of links.entries()) {
      const name = outputs[index].name;
      // Its name, and where the browser would save it under another, that name.
      const saved = outputs[index].saved_as;
      if (!link.textContent.startsWith(name) ||
          (saved && !link.textContent.includes(`saved as ${saved}`)) ||
          (!saved && link.textContent !== name)) {
        failures.push(`${prefix}: the link to ${name} reads ${JSON.stringify(link.textContent)}`);
      }
      const blob = window.zorTestRecord.blobs.get(link.href);
      if (blob === undefined) {
        failures.push(`${prefix}: the link to ${name} is not an object URL of the page: ${link.href}`);
        continue;
      }
      const actual = new Uint8Array(await blob.arrayBuffer());
      const wanted = Uint8Array.from(atob(outputs[index].bytes), (c) => c.charCodeAt(0));
      const length = Math.min(actual.length, wanted.length);
      let at = 0;
      while (at < length && actual[at] === wanted[at]) {
        ++at;
      }
      const hex = (bytes) => at < bytes.length ? bytes[at].toString(16).padStart(2, "0") : "none";
      if (at < length || actual.length !== wanted.length) {
        failures.push(`${prefix}: ${name} holds ${actual.length} bytes, the console's ` +
                      `${wanted.length}; first difference at offset ${at} (0x${at.toString(16)}): ` +
                      `0x${hex(actual)}, the console's 0x${hex(wanted)}`);
      }
    }
    return failures;
  },

  // The id of the element that the keyboard's focus is on.
  focused() {
    return document.activeElement ? document.activeElement.id : "";
  },

  blur() {
    document.activeElement.blur();
    return [];
  },

  // The failures of the page's own checks named in `checks`, in a window
  // meant to be `width` pixels wide; `policy` is the page's expected
  // Content-Security-Policy.
  pageChecks(checks, width, policy) {
    const failures = [];
    if (checks.includes("policy")) {
      const policies = [...document.querySelectorAll('meta[http-equiv="Content-Security-Policy"]')]
        .map((meta) => meta.content);
      if (JSON.stringify(policies) !== JSON.stringify([policy])) {
        failures.push(`the page's policies are ${JSON.stringify(policies)}, not ` +
                      JSON.stringify([policy]));
      }
    }
    const controls = [...document.querySelectorAll("input, button")];
    if (checks.includes("labels")) {
      const unlabelled = controls.filter((control) =>
        control.labels.length === 0 && control.textContent.trim() === "");
      if (unlabelled.length > 0) {
        failures.push(`controls without a label: ${unlabelled.map((c) => c.id)}`);
      }
    }
    if (checks.includes("fits-width")) {
      if (window.innerWidth !== width) {
        failures.push(`the window is ${window.innerWidth} pixels wide, not ${width}`);
      }
      const overflow = document.documentElement.scrollWidth - document.documentElement.clientWidth;
      if (overflow > 0) {
        failures.push(`at ${window.innerWidth} pixels wide the page scrolls sideways by ` +
                      `${overflow} pixels`);
      }
    }
    if (checks.includes("targets")) {
      failures.push(...this.targetChecks());
    }
    if (checks.includes("unique-names")) {
      failures.push(...this.uniqueNames());
    }
    for (const scheme of ["light", "dark"]) {
      document.documentElement.style.colorScheme = scheme;
      if (checks.includes("borders")) {
        for (const control of document.querySelectorAll(".chooser, button")) {
          const ratio = this.contrast(getComputedStyle(control).borderTopColor, control.parentElement);
          if (!(ratio >= 3)) {
            failures.push(`in ${scheme} the border of ${control.id || control.className} has a ` +
                          `contrast of ${ratio.toFixed(2)}:1 with its background, under 3:1`);
          }
        }
      }
      if (checks.includes("status-contrast")) {
        for (const status of document.querySelectorAll("[id$='-status']")) {
          const ratio = this.contrast(getComputedStyle(status).color, status);
          if (!(ratio >= 4.5)) {
            failures.push(`in ${scheme} ${status.id} has a contrast of ${ratio.toFixed(2)}:1, ` +
                          "under 4.5:1");
          }
        }
      }
    }
    document.documentElement.style.colorScheme = "";
    if (checks.includes("memory-unchanged")) {
      const now = window.Module.HEAPU8.buffer.byteLength;
      if (now !== window.zorTestRecord.memory) {
        failures.push(`the patcher's memory grew from ${window.zorTestRecord.memory} to ${now} bytes`);
      }
    }
    return failures;
  },

  // Every target (inputs, buttons, links) at least 24 by 24 pixels and at
  // least 8 pixels from every other.
  targetChecks() {
    const failures = [];
    const targets = [...document.querySelectorAll("input, button, a[href]")]
      .map((target) => [target, target.getBoundingClientRect()]);
    for (const [target, box] of targets) {
      if (box.width < 24 || box.height < 24) {
        failures.push(`${target.id || target.textContent} is ${box.width.toFixed(1)} by ` +
                      `${box.height.toFixed(1)} pixels, under 24 by 24`);
      }
    }
    targets.forEach(([first, a], i) => targets.slice(i + 1).forEach(([second, b]) => {
      const gap = Math.max(b.left - a.right, a.left - b.right, b.top - a.bottom, a.top - b.bottom);
      if (gap < 8) {
        failures.push(`${first.id || first.textContent} and ${second.id || second.textContent} ` +
                      `are ${gap.toFixed(1)} pixels apart, under 8`);
      }
    }));
    return failures;
  },

  // Every control's accessible name (its aria-label, the text of what
  // aria-labelledby names, its labels or its own text) told from every other's.
  uniqueNames() {
    const nameOf = (control) => {
      const text = control.getAttribute("aria-label") ||
        (control.getAttribute("aria-labelledby") || "").split(/\s+/).filter(Boolean)
          .map((id) => document.getElementById(id).textContent).join(" ") ||
        [...(control.labels || [])].map((label) => label.textContent).join(" ") ||
        control.textContent;
      return text.replace(/\s+/g, " ").trim().toLowerCase();
    };
    const seen = new Map();
    const failures = [];
    for (const control of document.querySelectorAll("input, button, a[href], [tabindex]")) {
      const name = nameOf(control);
      if (seen.has(name)) {
        failures.push(`${seen.get(name)} and ${control.id} are both named ${JSON.stringify(name)}`);
      }
      seen.set(name, control.id);
    }
    return failures;
  },

  // The contrast ratio of `color` with the background behind `element` (the
  // first opaque background of it or an ancestor).
  contrast(color, element) {
    let background = "rgba(0, 0, 0, 0)";
    for (let at = element; at && /rgba\(.*, 0\)$|transparent/.test(background); at = at.parentElement) {
      background = getComputedStyle(at).backgroundColor;
    }
    // A colour of some transparency is seen blended with the background.
    const parts = (css) => {
      const values = css.match(/[\d.]+/g).map(Number);
      return [values.slice(0, 3), values.length > 3 ? values[3] : 1];
    };
    const [under] = parts(background);
    const [over, alpha] = parts(color);
    const seen = over.map((value, i) => value * alpha + under[i] * (1 - alpha));
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((value) => {
        const c = value / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(seen), luminance(under)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  },

  // The failures of what the page did besides patching: a request for
  // anything but the page itself and the data: and blob: addresses it makes,
  // a request that its policy refused, and errors other than the `errors`
  // (a count: their words are the engine's) that the case expects.
  requests(pageUrl, errors) {
    const record = window.zorTestRecord;
    const foreign = record.resources.filter((url) =>
      url !== pageUrl && !url.startsWith("data:") && !url.startsWith("blob:"));
    const failures = [];
    if (foreign.length > 0) {
      failures.push(`the page made requests for ${foreign.join(", ")}`);
    }
    if (record.violations.length > 0) {
      failures.push(`the page's policy refused: ${record.violations.join("; ")}`);
    }
    if (record.errors.length !== errors) {
      failures.push(`the page showed ${record.errors.length} errors, not ${errors}: ` +
                    record.errors.join("; "));
    }
    return failures;
  },
})
