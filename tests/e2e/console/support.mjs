// The console in a real browser: the built program (CORVANE_BINARY) with the mock upstream as its channel, and
// Debian's Chromium driven by playwright-core.
//
//   const stack = await startStack();            // program + mock upstream + browser
//   const { page, watch } = await stack.open('/usage');             // a fresh context with the access key stored
//   const { page } = await stack.open('/', { key: null });          // no key stored (first start)
//   ...
//   watch.assertClean();                          // no console error, no failed request, no HTTP error answer
//   await stack.screenshots(page, 'usage');       // light and dark, 1280×800 and 900 px wide
//   await stack.close();
//
// An HTTP error answer or a failed request that the test expects is declared with
// `open(path, { allow: [/\/api\/status/] })` (matched against the URL; the browser's console message for it is
// then allowed too).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { createRequire } from 'node:module';

import { chromium } from 'playwright-core';

import { startMockUpstream } from '../sdk/mock_upstream.mjs';
import { startProgram } from '../sdk/program.mjs';

export const KEY = 'cv-e2eConsoleKey0123456789abcdefghijABCDEF';

const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
// Playwright gives every launch a fresh temporary profile (--user-data-dir) of its own.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const SCREENSHOT_DIR = process.env.CORVANE_SCREENSHOT_DIR || path.join(os.tmpdir(), 'corvane-console-screenshots');

export const PAGES = [
  { path: '/', title: 'Corvane · 概览', heading: '概览' },
  { path: '/usage', title: 'Corvane · 用量与调用记录', heading: '用量与调用记录' },
  { path: '/channels', title: 'Corvane · 渠道管理', heading: '渠道管理' },
  { path: '/models', title: 'Corvane · 模型路由', heading: '模型路由' },
  { path: '/tools', title: 'Corvane · 工具接入', heading: '工具接入' },
  { path: '/verify', title: 'Corvane · 模型验真', heading: '模型验真' },
  { path: '/privacy', title: 'Corvane · 数据安全', heading: '数据安全' },
  { path: '/settings', title: 'Corvane · 设置与接入', heading: '设置与接入' },
  { path: '/logs', title: 'Corvane · 请求日志', heading: '请求日志' },
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// Collects what must not happen on a page: console errors, uncaught exceptions, failed requests and HTTP error
// answers, except those matching `allow`. Requests cut short by a navigation or by the page itself
// (net::ERR_ABORTED) are not failures.
export function watchPage(page, allow = []) {
  const problems = [];
  const allowed = (text) => allow.some((a) => (a instanceof RegExp ? a.test(text) : text.includes(a)));
  const allowedStatus = new Set();
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = msg.location()?.url ?? '';
    // The browser reports every HTTP error answer as a console error naming only the status; it counts as
    // allowed when its request was.
    if (/Failed to load resource/.test(msg.text()) && (allowed(where) || allowedStatus.has(where))) return;
    problems.push(`console error: ${msg.text()} (${where})`);
  });
  page.on('pageerror', (err) => problems.push(`uncaught: ${err.message}`));
  page.on('requestfailed', (req) => {
    const why = req.failure()?.errorText ?? '';
    if (why === 'net::ERR_ABORTED') return;
    if (allowed(req.url())) {
      allowedStatus.add(req.url());
      return;
    }
    problems.push(`request failed: ${req.method()} ${req.url()} ${why}`);
  });
  page.on('response', (res) => {
    if (res.status() < 400) return;
    if (allowed(res.url())) {
      allowedStatus.add(res.url());
      return;
    }
    problems.push(`HTTP ${res.status()}: ${res.request().method()} ${res.url()}`);
  });
  return {
    problems,
    assertClean() {
      if (problems.length) throw new Error('the page had problems:\n' + problems.join('\n'));
    },
  };
}

// The program with the mock upstream as a channel, an access key, and a browser.
export async function startStack({ config = {}, key = KEY } = {}) {
  const upstream = await startMockUpstream();
  const program = await startProgram({
    access_key: key,
    channels: [
      { id: 'ch-mock', name: '模拟渠道', base_url: upstream.base('echo'), api_key: 'sk-mock', models: ['gpt-mock'], enabled: true },
    ],
    ...config,
  });
  const browser = await launchBrowser();
  const contexts = [];

  const stack = {
    upstream,
    program,
    browser,
    key,
    url: (p) => program.address + p,

    // A new browser context (empty storage) with `key` stored as the console's access key (null: none), then
    // `path` opened in it.
    async open(p, { key: stored = key, allow = [], viewport = { width: 1280, height: 800 }, colorScheme = 'light' } = {}) {
      const context = await browser.newContext({ viewport, colorScheme });
      contexts.push(context);
      if (stored !== null) {
        await context.addInitScript(
          ([k]) => {
            // Only on the first document of the context: the test may change or clear the key later.
            if (!sessionStorage.getItem('corvane-test-seeded')) {
              sessionStorage.setItem('corvane-test-seeded', '1');
              localStorage.setItem('relayKey', k);
            }
          },
          [stored],
        );
      }
      const page = await context.newPage();
      const watch = watchPage(page, allow);
      await page.goto(program.address + p);
      return { context, page, watch };
    },

    // Light and dark, at 1280×800 and at 900 px wide, into SCREENSHOT_DIR/<name>-<theme>-<width>.png. The page
    // is reloaded for each theme so that the theme is applied as on a real start (before the first paint).
    async screenshots(page, name) {
      fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
      const before = page.viewportSize();
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => localStorage.setItem('relayTheme', t), theme);
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.reload();
        await settle(page);
        for (const width of [1280, 900]) {
          await page.setViewportSize({ width, height: 800 });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-${theme}-${width}.png`) });
        }
      }
      await page.evaluate(() => localStorage.removeItem('relayTheme'));
      if (before) await page.setViewportSize(before);
    },

    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await program.stop().catch(() => {});
      await upstream.close().catch(() => {});
    },
  };
  return stack;
}

// Waits until the page's first data has arrived and nothing is loading (no spinner), so a screenshot shows the
// page as a user sees it.
export async function settle(page) {
  await page.waitForLoadState('networkidle');
  await page.locator('.spinner').waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
}

let axeSource;

// axe-core's findings on the page as it stands (an open dialog included), one readable line per rule and element;
// [] when there is none.
export async function axeViolations(page) {
  axeSource ??= fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${v.help} at ${n.target.join(' ')}`));
}
