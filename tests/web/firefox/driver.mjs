// The page's cases in Debian's Firefox ESR, driven over WebDriver BiDi by
// puppeteer-core: the runner of tests/web/page_test.py for Firefox, which
// hands it the cases made ready (their files written, the console's lines
// and bytes) in one JSON file:
//
//   node tests/web/firefox/driver.mjs PREPARED.json
//
// It does what page_test.py does for Chromium and WebKitGTK, and reports the
// same way: each case, then the engine, its version and how many passed.
// Nothing here downloads a browser: puppeteer-core starts the Firefox ESR
// that page_test.py found (prepared.browser).

import { readFileSync, unlinkSync } from "node:fs";
import puppeteer from "puppeteer-core";

class CaseFailure extends Error {}

// Calls the method of in_page.js in the page: what it resolves to.
async function call(page, inPage, method, ...values) {
  const outcome = await page.evaluate(
    `(async () => {
       const checks = ${inPage};
       try {
         return { value: await checks.${method}(...${JSON.stringify(values)}) };
       } catch (error) {
         return { error: String(error) };
       }
     })()`);
  if ("error" in outcome) {
    throw new CaseFailure(outcome.error);
  }
  return outcome.value;
}

// From the top of the page, Tab through `tabOrder`, then Enter.
async function pressByKeyboard(page, inPage, tabOrder) {
  await call(page, inPage, "blur");
  const order = [];
  while (order.length < tabOrder.length + 3 && order.at(-1) !== tabOrder.at(-1)) {
    await page.keyboard.press("Tab");
    order.push(await call(page, inPage, "focused"));
  }
  if (JSON.stringify(order) !== JSON.stringify(tabOrder)) {
    return [`Tab goes through ${JSON.stringify(order)}, not ${JSON.stringify(tabOrder)}`];
  }
  await page.keyboard.press("Enter");
  return [];
}

// Runs `testCase` in a freshly loaded page: its failures, empty when it passed.
async function runCase(page, prepared, testCase) {
  const { inPage, seconds } = prepared;
  const run = (method, ...values) => call(page, inPage, method, ...values);
  const choose = async (inputId, path) => (await page.$(`#${inputId}`)).uploadFile(path);
  await page.setViewport({ width: testCase.width, height: 900 });
  await page.goto(testCase.uri, { timeout: seconds.load * 1000 });
  if (testCase.uri !== prepared.page) {
    return [...await run("stopped", seconds.load, testCase.says, testCase.never),
            ...await run("requests", testCase.uri, testCase.page_errors)];
  }
  const failures = await run("start", seconds.load);
  for (const choice of testCase.choices) {
    if (choice.by === "page") {
      failures.push(...await run("dropFiles", choice.on, choice.files));
      failures.push(...await run("placed", choice.placed, testCase.notes, seconds.patch));
    } else if (choice.by === "drop") {
      failures.push(...await run("drop", choice.input, choice.name, choice.bytes));
    } else {
      await choose(choice.input, choice.path);
    }
    if (choice.remove) {
      unlinkSync(choice.path);
    }
    const states = new Map(choice.states.map((state) => [state[0], state]));
    for (const [prefix, enables, missing] of states.values()) {
      failures.push(...await run("patchState", prefix, enables, missing));
    }
  }
  if (failures.length > 0) {
    return failures;
  }
  if (testCase.keyboard) {
    const tabOrder = testCase.keyboard.tab_order;
    failures.push(...await pressByKeyboard(page, inPage, tabOrder));
    if (failures.length > 0) {
      return failures;
    }
    failures.push(...await run("compare", testCase.expected, seconds.patch));
    // Patch keeps the keyboard's focus through its run.
    const focused = await run("focused");
    if (focused !== tabOrder.at(-1)) {
      failures.push(`after the run the focus is on '${focused}', not ${tabOrder.at(-1)}`);
    }
  } else {
    for (const group of testCase.presses) {
      await run("press", group);
      const expected = Object.fromEntries(group.map((prefix) => [prefix, testCase.expected[prefix]]));
      failures.push(...await run("compare", expected, seconds.patch));
    }
  }
  const during = testCase.drop_during_run;
  if (during) {
    failures.push(...await run("dropDuringRun", during.prefix, during.input, during.name,
                               during.bytes, seconds.patch));
    failures.push(...await run("fresh", during.prefix, []));
  }
  const offered = {};
  for (const prefix of testCase.fresh) {
    offered[prefix] = await run("offered", prefix);
  }
  for (const step of testCase.then) {
    if ("clear" in step) {
      await run("clear", step.clear);
    } else {
      await choose(step.choose, step.path);
    }
  }
  for (const prefix of testCase.fresh) {
    failures.push(...await run("fresh", prefix, offered[prefix]));
  }
  failures.push(...await run("pageChecks", testCase.checks, testCase.width, testCase.policy));
  failures.push(...await run("requests", prepared.page, testCase.page_errors));
  return failures;
}

async function main() {
  const prepared = JSON.parse(readFileSync(process.argv[2], "utf8"));
  let browser;
  try {
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: prepared.browser,
      headless: true,
      protocolTimeout: prepared.seconds.script * 1000,
    });
  } catch (error) {
    console.error(`FAILED firefox: the browser did not start: ${error.message}`);
    return 1;
  }
  const version = "Firefox " + (await browser.version()).replace(/^firefox\//, "");
  let passed = 0;
  let skipped = 0;
  const failed = [];
  try {
    const page = await browser.newPage();
    for (const testCase of prepared.cases) {
      const reason = testCase.not_in.firefox;
      if (reason) {
        console.log(`firefox: ${testCase.name}: skipped: ${reason}`);
        ++skipped;
        continue;
      }
      const started = performance.now();
      let failures;
      try {
        failures = await runCase(page, prepared, testCase);
      } catch (error) {
        // A failure of the page's checks, a time-out, a lost browser.
        failures = [error instanceof CaseFailure ? error.message : `${error.name}: ${error.message}`];
      }
      const took = ((performance.now() - started) / 1000).toFixed(1);
      if (failures.length > 0) {
        failed.push(testCase.name);
        console.error(`FAILED firefox: ${testCase.name}:\n  ${failures.join("\n  ")}`);
      } else {
        ++passed;
        console.log(`firefox: ${testCase.name}: passed (${took} s)`);
      }
    }
  } finally {
    await browser.close();
  }
  const total = passed + skipped + failed.length;
  console.log(`firefox (${version}): ${passed} of ${total} cases passed` +
              (skipped ? `, ${skipped} skipped` : "") +
              (failed.length ? `; failed: ${failed.join(" ")}` : ""));
  return failed.length > 0 ? 1 : 0;
}

process.exitCode = await main();
