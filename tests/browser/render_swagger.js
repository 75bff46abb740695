// Opens the API browser of a running service in headless Chromium and checks that it renders
// every operation of the service's OpenAPI document.
//
//   NODE_PATH=<build>/docs/node-tools/node_modules node tests/browser/render_swagger.js BASE_URL
//
// BASE_URL is the service's address, e.g. http://127.0.0.1:6059. The script reads
// BASE_URL/swagger/doc.json, opens BASE_URL/swagger/index.html, waits until the operations are
// rendered and compares them (method and path) with the document; then it opens every operation
// and fails when the browser reports an error in the document (such as a reference it cannot
// resolve), the page throws, or a request of the page fails.
// Exit status: 0 when everything is rendered, 1 when something is missing or wrong, 2 when the
// check cannot run (usage, no document, no browser).
//
// Chromium is Debian's /usr/bin/chromium, driven by playwright-core (installed into the build
// directory by docs/CMakeLists.txt), with a fresh profile that is removed at the end.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const kChromium = '/usr/bin/chromium';
const kTimeoutMs = 60000;
const kHttpMethods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];

function fail(status, message) {
  console.error(`render_swagger: ${message}`);
  process.exitCode = status;
}

// "POST /api/v1/export" for every operation of the document.
function documentedOperations(doc) {
  const operations = [];
  for (const [route, item] of Object.entries(doc.paths || {})) {
    for (const method of Object.keys(item)) {
      if (kHttpMethods.includes(method)) operations.push(`${method.toUpperCase()} ${route}`);
    }
  }
  return operations.sort();
}

async function main() {
  const base = (process.argv[2] || '').replace(/\/+$/, '');
  if (!/^https?:\/\/[^/]+$/.test(base)) {
    return fail(2, 'usage: node render_swagger.js BASE_URL (e.g. http://127.0.0.1:6059)');
  }

  let doc;
  try {
    const answer = await fetch(`${base}/swagger/doc.json`, {signal: AbortSignal.timeout(kTimeoutMs)});
    if (!answer.ok) return fail(2, `GET /swagger/doc.json answered ${answer.status}`);
    doc = await answer.json();
  } catch (err) {
    return fail(2, `cannot read ${base}/swagger/doc.json: ${err.message}`);
  }
  const expected = documentedOperations(doc);
  if (expected.length === 0) return fail(1, 'the document has no operations');

  let chromium;
  try {
    ({chromium} = require('playwright-core'));
  } catch (err) {
    return fail(2, `playwright-core not found (set NODE_PATH): ${err.message}`);
  }

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'render-swagger-'));
  let context;
  try {
    // A persistent context is how playwright takes a profile directory of our own
    // (--user-data-dir).
    context = await chromium.launchPersistentContext(profile, {
      executablePath: kChromium,
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
      timeout: kTimeoutMs,
    });
  } catch (err) {
    fs.rmSync(profile, {recursive: true, force: true});
    return fail(2, `cannot start ${kChromium}: ${err.message}`);
  }

  const problems = [];
  try {
    const page = context.pages()[0] || (await context.newPage());
    // A script error stops the browser for good: give up at once rather than at the deadline.
    let pageFailed;
    const pageFailure = new Promise((resolve, reject) => { pageFailed = reject; });
    pageFailure.catch(() => {});
    const untilPageFails = (promise) => Promise.race([promise, pageFailure]);
    page.on('pageerror', (err) => {
      problems.push(`page error: ${err.message}`);
      pageFailed(new Error('the page stopped on a script error'));
    });
    page.on('requestfailed', (request) =>
      problems.push(`request failed: ${request.url()} (${request.failure().errorText})`));
    page.on('response', (response) => {
      if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
    });

    await page.goto(`${base}/swagger/index.html`, {timeout: kTimeoutMs});
    await untilPageFails(page.waitForFunction(
        (count) => document.querySelectorAll('.opblock').length >= count, expected.length,
        {timeout: kTimeoutMs}));

    const rendered = await page.$$eval('.opblock', (blocks) => blocks.map((block) => {
      const method = block.querySelector('.opblock-summary-method');
      const route = block.querySelector('.opblock-summary-path');
      const text = route && (route.getAttribute('data-path') || route.textContent);
      return `${method ? method.textContent.trim() : '?'} ${(text || '?').replace(/\u200b/g, '')}`;
    }));
    const shown = new Set(rendered);
    for (const operation of expected) {
      if (!shown.has(operation)) problems.push(`not rendered: ${operation}`);
    }

    // The browser resolves an operation's references only when it is opened: open them all, wait
    // until every one is resolved and rendered with its responses, then read the errors.
    await page.$$eval('.opblock-summary-control', (controls) => controls.forEach((c) => c.click()));
    await untilPageFails(page.waitForFunction(({count, methods}) => {
      const selectors = window.ui.specSelectors;
      let resolved = 0;
      selectors.specJson().get('paths').forEach((item, route) => item.forEach((_, method) => {
        if (methods.includes(method) && selectors.specResolvedSubtree(['paths', route, method])) {
          ++resolved;
        }
      }));
      return resolved >= count &&
          document.querySelectorAll('.opblock.is-open .responses-wrapper').length >= count;
    }, {count: expected.length, methods: kHttpMethods}, {timeout: kTimeoutMs}));
    const errors = await page.evaluate(() => window.ui.errSelectors.allErrors().toJS());
    for (const error of errors) problems.push(`document error: ${error.path}: ${error.message}`);

    if (problems.length === 0) {
      console.log(`render_swagger: ${expected.length} operations rendered`);
    }
  } catch (err) {
    problems.push(err.message);
  } finally {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  if (problems.length > 0) fail(1, problems.join('\n  '));
}

main().catch((err) => fail(2, err.stack || String(err)));
