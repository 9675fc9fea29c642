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
  // makes; then waits until the patcher is ready.
  async start(seconds) {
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
    const createObjectURL = URL.createObjectURL;
    URL.createObjectURL = (object) => {
      const url = createObjectURL.call(URL, object);
      record.blobs.set(url, object);
      return url;
    };
    await this.until(() => document.getElementById("status").textContent === "", seconds,
                     "the page did not load its patcher");
    return [];
  },

  // The failures of a tool's Patch button against `enabled`, its expected state.
  patchState(prefix, enabled) {
    const button = document.getElementById(`${prefix}-patch`);
    return button.disabled === !enabled ? [] :
      [`${prefix}-patch is ${button.disabled ? "disabled" : "enabled"}, not ` +
       `${enabled ? "enabled" : "disabled"}`];
  },

  // Drops a file of `name` holding the bytes of `base64` onto the chooser of
  // the input `inputId`, as a file manager would.
  drop(inputId, name, base64) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const chooser = document.getElementById(inputId).closest(".chooser");
    const files = new DataTransfer();
    files.items.add(new File([bytes], name));
    chooser.dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true,
                                                  cancelable: true }));
    const chosen = document.getElementById(inputId).files;
    return chosen.length === 1 && chosen[0].name === name ? [] :
      [`a file dropped onto ${inputId} was not taken`];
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
    const expectedNames = outputs.map((output) => output.name);
    if (JSON.stringify(names) !== JSON.stringify(expectedNames)) {
      return [`${prefix} offers ${JSON.stringify(names)}, not ${JSON.stringify(expectedNames)}`];
    }
    const failures = [];
    for (const [index, link] of links.entries()) {
      const name = outputs[index].name;
      if (link.textContent !== name) {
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
    return failures;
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
