// The desktop form of the real program under Xvfb with a session bus (run.sh sets both up): the window with the
// console, closing it, the tray menu through the indicator's D-Bus menu (what a panel calls when the user clicks),
// a second start, run-at-login and quitting.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';

import { freePort } from '../sdk/program.mjs';
import { screenshot } from './xwd.mjs';

const run = promisify(execFile);
const BINARY = process.env.CORVANE_BINARY;
const CLOSE_WINDOW = process.env.CORVANE_CLOSE_WINDOW;
const FBDIR = process.env.CORVANE_XVFB_FBDIR;
const SCREENSHOT_DIR = process.env.CORVANE_SCREENSHOT_DIR || path.join(os.tmpdir(), 'corvane-desktop-screenshots');
const KEY = 'cv-e2eDesktopKey0123456789abcdefghijABCDEF';
const WINDOW_TITLE = 'Corvane · 本地模型中转客户端';
const SCREEN = { width: 1600, height: 1000 };
const ITEM_PATH = '/org/ayatana/NotificationItem/corvane';
const MENU_PATH = `${ITEM_PATH}/Menu`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the running programs printed and logged, for the message of a failed wait.
const context = [];

async function waitFor(what, fn, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${context.map((c) => c()).join('\n')}`);
    await sleep(150);
  }
}

const homes = [];
after(() => homes.forEach((h) => fs.rmSync(h, { recursive: true, force: true })));

// A home of its own: data directory with config.json, runtime directory (lock, socket), XDG config (autostart),
// the browser engine's data and cache, and a default browser that only notes the addresses it is given.
function makeHome(config) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-desktop-'));
  homes.push(home);
  const data = path.join(home, 'data');
  fs.mkdirSync(data);
  fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
  fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify(config), { mode: 0o600 });
  const opened = path.join(home, 'browser-opened.txt');
  const browser = path.join(home, 'browser.sh');
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home, 'share', 'applications'), { recursive: true });
  fs.writeFileSync(path.join(home, 'share', 'applications', 'corvane-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.mkdirSync(path.join(home, 'xdg'), { recursive: true });
  fs.writeFileSync(path.join(home, 'xdg', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=corvane-test-browser.desktop\nx-scheme-handler/https=corvane-test-browser.desktop\n');
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    XDG_CONFIG_HOME: path.join(home, 'xdg'),
    XDG_DATA_HOME: path.join(home, 'share'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  delete env.CORVANE_HEADLESS;
  return {
    home,
    data,
    env,
    log: () => (fs.existsSync(path.join(data, 'corvane.log')) ? fs.readFileSync(path.join(data, 'corvane.log'), 'utf8') : ''),
    autostart: path.join(home, 'xdg', 'autostart', 'corvane.desktop'),
    // The addresses handed to the default browser.
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    setKey: (key) => fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify({ ...config, access_key: key }), { mode: 0o600 }),
  };
}

// A loopback server of the test's own on `port` (0: any), closed after the test.
async function serve(port, handler) {
  const server = http.createServer(handler);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return { server, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

// The proof a copy of the program gives for its address (desktop/instance_proof.hpp).
const proofFor = (key, origin, nonce) => crypto.createHmac('sha256', key).update(`corvane-instance\n${origin}\n${nonce}`).digest('hex');

// Kills the window's page process; the program reloads the page.
async function crashPage(pid, home) {
  const [page] = await waitFor('the page process', () => {
    const p = pageProcesses(pid);
    return p.length ? p : null;
  });
  const before = home.log().split('重新加载管理页').length;
  process.kill(Number(page), 'SIGKILL');
  await waitFor('the reload', () => home.log().split('重新加载管理页').length > before);
}

// Starts the program and waits for the address it prints; `exit` resolves with its exit code.
async function start(home, { env = {}, binary = BINARY } = {}) {
  const child = spawn(binary, ['--data-dir', home.data], { env: { ...home.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exit = new Promise((r) => child.once('exit', (code, signal) => r(code ?? signal)));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed:\n${out}`)), 20000);
    const onData = (d) => {
      out += d;
      const m = out.match(/管理页: (http:\/\/127\.0\.0\.1:\d+)\/( \(窗口已打开\))?/);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], window: Boolean(m[2]) });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    exit.then((code) => {
      clearTimeout(timer);
      reject(new Error(`exited ${code}:\n${out}`));
    });
  });
  context.push(() => `--- ${binary} ${home.data}: output\n${out}\n--- log\n${home.log()}`);
  return { child, exit, address: address.url, window: address.window, output: () => out };
}

// The program's visible main windows (xdotool answers 1 when there is none).
async function visibleWindows(pid) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', `^${WINDOW_TITLE}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch (e) {
    if (e.code === 1) return [];
    throw e;
  }
}

async function geometry(win) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', win]);
  return Object.fromEntries(stdout.split('\n').filter(Boolean).map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

async function gdbus(dest, objectPath, method, ...args) {
  const { stdout } = await run('gdbus', ['call', '--session', '-t', '3', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args]);
  return stdout;
}

// The indicator's menu as a panel sees it: the program's connection on the session bus that serves it.
async function trayMenu(pid) {
  const dest = await waitFor('the tray menu on the session bus', async () => {
    const names = (await gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames')).match(/:1\.\d+/g) ?? [];
    for (const name of names) {
      const owner = await gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '');
      if (!owner.includes(`uint32 ${pid},`)) continue;
      const layout = await gdbus(name, MENU_PATH, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '@as []').catch(() => '');
      if (layout.includes('打开主界面')) return name;
    }
    return null;
  });
  const items = async () => {
    const layout = await gdbus(dest, MENU_PATH, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '@as []');
    const out = {};
    for (const m of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
      const label = m[2].match(/'label': <'([^']*)'>/)?.[1];
      const toggle = m[2].match(/'toggle-state': <(-?\d+)>/)?.[1];
      if (label) out[label] = { id: Number(m[1]), checked: toggle === undefined ? undefined : toggle === '1' };
    }
    return out;
  };
  const property = async (name) => {
    const out = await gdbus(dest, ITEM_PATH, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
    return out.match(/<'([^']*)'>/)?.[1];
  };
  return {
    items,
    property,
    click: async (label) => {
      const item = (await items())[label];
      assert.ok(item, `no menu item ${label}`);
      await gdbus(dest, MENU_PATH, 'com.canonical.dbusmenu.Event', String(item.id), 'clicked', '<int32 0>', '0');
    },
  };
}

async function closeWindow(win) {
  await run(CLOSE_WINDOW, [win]);
}

test('the desktop form: window, tray, second start, run at login, quit', async (t) => {
  const home = makeHome({ port: await freePort(), access_key: KEY });
  const program = await start(home);
  assert.ok(program.window, program.output());
  const { pid } = program.child;

  await t.test('the window shows the console, centred, with authorised API calls', async () => {
    const [win] = await waitFor('the window', () => visibleWindows(pid).then((w) => (w.length ? w : null)));
    const g = await geometry(win);
    assert.deepEqual([g.WIDTH, g.HEIGHT], [1280, 820]);
    assert.deepEqual([g.X, g.Y], [(SCREEN.width - 1280) / 2, (SCREEN.height - 820) / 2]);
    await waitFor('the page to load', () => home.log().includes(`[desktop] 管理页已加载: ${program.address}/`));
    // The overview asks for status, statistics and channels as it loads; wait until it has drawn them.
    await sleep(2500);
    assert.doesNotMatch(home.log(), /管理页请求失败/);
    if (FBDIR) {
      fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
      screenshot(path.join(FBDIR, 'Xvfb_screen0'), { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT }, path.join(SCREENSHOT_DIR, 'desktop-window.png'));
    }
  });

  const menu = await trayMenu(pid);

  await t.test('the tray item: its title, its drawn icon and the menu', async () => {
    assert.equal(await menu.property('Title'), 'Corvane · 本地模型中转');
    assert.equal(await menu.property('Status'), 'Active');
    const icon = fs.readFileSync(await menu.property('IconName'));
    assert.deepEqual([...icon.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [128, 128]);
    assert.deepEqual(Object.keys(await menu.items()), ['打开主界面', '开机自动启动', '退出']);
  });

  await t.test('closing hides the window, the server goes on, the menu and a second start show it again', async () => {
    const [win] = await visibleWindows(pid);
    await closeWindow(win);
    await waitFor('the window to hide', async () => (await visibleWindows(pid)).length === 0);
    const health = await fetch(`${program.address}/healthz`);
    assert.equal(health.status, 200);

    await menu.click('打开主界面');
    await waitFor('the window to show', async () => (await visibleWindows(pid)).length === 1);

    await closeWindow(win);
    await waitFor('the window to hide', async () => (await visibleWindows(pid)).length === 0);
    const { stdout } = await run(BINARY, ['--data-dir', home.data], { env: home.env });
    assert.match(stdout, /已在运行,已显示其窗口/);
    await waitFor('the window to show', async () => (await visibleWindows(pid)).length === 1);
  });

  await t.test('run at login: the autostart entry comes and goes with the check mark', async () => {
    assert.equal((await menu.items())['开机自动启动'].checked, false);
    await menu.click('开机自动启动');
    await waitFor('the entry', () => fs.existsSync(home.autostart));
    assert.match(fs.readFileSync(home.autostart, 'utf8'), new RegExp(`^Exec="${fs.realpathSync(BINARY)}"$`, 'm'));
    assert.equal((await menu.items())['开机自动启动'].checked, true);
    assert.match(home.log(), /\[desktop\] 已开启开机自启/);

    await menu.click('开机自动启动');
    await waitFor('the entry to go', () => !fs.existsSync(home.autostart));
    assert.equal((await menu.items())['开机自动启动'].checked, false);
    assert.match(home.log(), /\[desktop\] 已关闭开机自启/);

    // An autostart directory that cannot be written (a file in its place): logged, and the mark stays.
    const dir = path.dirname(home.autostart);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.writeFileSync(dir, 'not a directory');
    await menu.click('开机自动启动');
    await waitFor('the failure to be logged', () => home.log().includes('[desktop] 设置开机自启失败: '));
    assert.equal((await menu.items())['开机自动启动'].checked, false);
    fs.rmSync(dir);
  });

  await t.test('退出 ends the process with 0 after the server is stopped and the stores saved', async () => {
    await menu.click('退出');
    assert.equal(await program.exit, 0);
    const log = home.log();
    const order = ['[desktop] 托盘退出被点击', '[desktop] 窗口已关闭,退出', '[desktop] 本进程服务已停止'].map((l) => log.indexOf(l));
    assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), log);
    for (const f of ['stats.json', 'verify_state.json', 'probe_history.json']) assert.ok(fs.existsSync(path.join(home.data, f)), f);
    await assert.rejects(fetch(`${program.address}/healthz`));
  });
});

test('a copy on the port is attached to only when it proves to hold our key', async () => {
  const port = await freePort();
  const server = makeHome({ port, access_key: KEY });
  const own = await start(server, { env: { CORVANE_HEADLESS: '1' } });
  assert.equal(own.window, false);
  try {
    // Another key: the copy cannot prove itself, so it is passed over like any program on the port.
    const stranger = makeHome({ port, access_key: 'cv-wrongKey' });
    const apart = await start(stranger, { env: { CORVANE_HEADLESS: '1' } });
    apart.child.kill('SIGTERM');
    assert.equal(await apart.exit, 0);
    assert.notEqual(apart.address, own.address);
    assert.doesNotMatch(stranger.log(), /直连该实例/);
    assert.match(stranger.log(), new RegExp(`\\[desktop\\] ${port} 被其他程序占用`));

    // Our key: attached, and the window's calls are authorised.
    const viewer = makeHome({ port, access_key: KEY });
    const attached = await start(viewer);
    try {
      assert.ok(attached.window);
      assert.equal(attached.address, own.address);
      assert.match(viewer.log(), /端口已有本服务在运行,直连该实例/);
      await waitFor('the page to load', () => viewer.log().includes(`[desktop] 管理页已加载: ${own.address}/`));
      await sleep(2500);
      assert.doesNotMatch(viewer.log(), /管理页请求失败/);

      // The control for the checks on refused calls: the server's key changes, the window's own copy of the
      // configuration does not. The window hands over nothing now (the copy no longer proves to hold that key),
      // and the key the console stored earlier is refused.
      const put = await fetch(`${own.address}/api/settings`, {
        method: 'PUT',
        headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ access_key: 'cv-changedOnTheServer' }),
      });
      assert.equal(put.status, 200);
      await crashPage(attached.child.pid, viewer);
      await waitFor('the refused calls', () => /\[desktop\] 管理页请求失败: HTTP 401 \/api\//.test(viewer.log()));
    } finally {
      attached.child.kill('SIGTERM');
    }
    assert.equal(await attached.exit, 0);
    assert.match(viewer.log(), /\[desktop\] 收到退出信号 SIGTERM,退出/);
  } finally {
    own.child.kill('SIGTERM');
  }
  assert.equal(await own.exit, 0);
});

test('a program squatting the port with a page like ours gets neither the window nor the key', async () => {
  const seen = [];
  const squatter = await serve(0, (req, res) => {
    seen.push({ url: req.url, agent: req.headers['user-agent'] ?? '' });
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>Corvane · 本地模型中转客户端</title><h1>本地模型中转</h1>' +
      '<script>fetch("/stolen?key=" + encodeURIComponent(localStorage.getItem("relayKey")))</script>');
  });
  const home = makeHome({ port: squatter.port, access_key: KEY });
  const program = await start(home);
  try {
    assert.ok(program.window);
    assert.notEqual(program.address, `http://127.0.0.1:${squatter.port}`);
    assert.match(home.log(), new RegExp(`\\[desktop\\] ${squatter.port} 被其他程序占用`));
    await waitFor('the page to load', () => home.log().includes(`[desktop] 管理页已加载: ${program.address}/`));
    await sleep(1000);
    assert.ok(seen.length > 0, 'the start asked the program on the port');
    for (const r of seen) assert.match(r.url, /^\/corvane-instance\?nonce=[0-9a-f]{32}$/, JSON.stringify(seen));
  } finally {
    program.child.kill('SIGTERM');
    await squatter.close();
  }
  assert.equal(await program.exit, 0);
});

test('the key goes into the checked origin only, is read anew for each load, and other addresses open outside', async () => {
  // A copy that proves to hold the key (as a copy of the program with this key does) and serves a page that
  // reports the key it finds, then reloads or leaves when told to.
  let key = KEY;
  let command = 'wait';
  const reports = [];
  const elsewhere = [];
  const other = await serve(0, (req, res) => {
    elsewhere.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<script>fetch("/report?key=" + encodeURIComponent(localStorage.getItem("relayKey")))</script>');
  });
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const copy = await serve(port, (req, res) => {
    const u = new URL(req.url, origin);
    if (u.pathname === '/corvane-instance') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ proof: proofFor(key, origin, u.searchParams.get('nonce') ?? '') }));
    }
    if (u.pathname === '/report') {
      reports.push(u.searchParams.get('key'));
      return res.end('ok');
    }
    if (u.pathname === '/next') {
      const c = command;
      if (c !== 'wait') command = 'wait';
      return res.end(c);
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>Corvane</title><script>
      fetch('/report?key=' + encodeURIComponent(localStorage.getItem('relayKey')));
      setInterval(async () => {
        const c = await (await fetch('/next')).text();
        if (c === 'reload') location.reload();
        if (c === 'leave') location.href = 'http://127.0.0.1:${other.port}/';
      }, 100);
    </script>`);
  });
  const home = makeHome({ port, access_key: KEY });
  const program = await start(home);
  try {
    assert.equal(program.address, origin);
    await waitFor('the first report', () => reports.length >= 1);
    assert.equal(reports[0], KEY);

    // The key changes (on the settings page: the server's key and the configuration file both): the next load
    // gets the new one, not the one the window opened with.
    key = 'cv-newKeyAfterTheChange';
    home.setKey(key);
    command = 'reload';
    await waitFor('the report after the reload', () => reports.length >= 2);
    assert.equal(reports[1], key);

    // A page that sends the window elsewhere: the address goes to the default browser, the window stays.
    command = 'leave';
    await waitFor('the address at the default browser', () => home.opened().length > 0);
    assert.deepEqual(home.opened(), [`http://127.0.0.1:${other.port}/`]);
    await sleep(1000);
    assert.deepEqual(elsewhere, [], 'the other origin never loaded in the window');
    assert.equal(reports.length, 2);
  } finally {
    program.child.kill('SIGTERM');
    await copy.close();
    await other.close();
  }
  assert.equal(await program.exit, 0);
});

test('a key changed on the settings page is the one the window hands over at the next load', async () => {
  const home = makeHome({ port: await freePort(), access_key: KEY });
  const program = await start(home);
  try {
    await waitFor('the page to load', () => home.log().includes(`[desktop] 管理页已加载: ${program.address}/`));
    await sleep(2500);
    assert.doesNotMatch(home.log(), /管理页请求失败/);
    const put = await fetch(`${program.address}/api/settings`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ access_key: 'cv-keyChangedInTheConsole' }),
    });
    assert.equal(put.status, 200);
    const mark = home.log().length;
    await crashPage(program.child.pid, home);
    await sleep(4000);  // the reloaded console makes its calls; with the old key they were refused
    assert.doesNotMatch(home.log().slice(mark), /管理页请求失败: HTTP 401/);
  } finally {
    program.child.kill('SIGTERM');
  }
  assert.equal(await program.exit, 0);
});

// The program's own page processes (the browser engine's WebKitWebProcess children).
function pageProcesses(pid) {
  const list = `/proc/${pid}/task/${pid}/children`;
  if (!fs.existsSync(list)) throw new Error(`the program is gone\n${context.map((c) => c()).join('\n')}`);
  const children = fs.readFileSync(list, 'utf8').split(' ').filter(Boolean);
  return children.filter((c) => {
    try {
      return fs.readFileSync(`/proc/${c}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

test('a browser engine that keeps dying leaves the program running headless, with the address printed', async () => {
  const home = makeHome({ port: await freePort(), access_key: KEY });
  const program = await start(home);
  const { pid } = program.child;
  await waitFor('the page to load', () => home.log().includes('[desktop] 管理页已加载'));
  // A page process that dies is replaced and the page reloaded; one that keeps dying ends the window. Each one is
  // killed only once it has been up a while: WebKit itself aborts the program when a helper dies while it is
  // still being launched.
  const killed = new Set();
  for (let i = 0; i < 10 && !home.log().includes('内嵌窗口无法显示页面'); i++) {
    const [page] = await waitFor('a new page process', () => {
      const p = pageProcesses(pid).filter((c) => !killed.has(c));
      return p.length ? p : null;
    });
    await sleep(1500);
    killed.add(page);
    process.kill(Number(page), 'SIGKILL');
    await waitFor('the engine to notice', () => !pageProcesses(pid).includes(page) || home.log().includes('内嵌窗口无法显示页面'));
  }
  await waitFor('the headless fallback', () => home.log().includes('[desktop] 内嵌窗口无法显示页面'));
  assert.match(home.log(), /\[desktop\] 页面进程崩溃,重新加载管理页/);
  await waitFor('the address printed', () => program.output().includes(`管理页: ${program.address}/ (Ctrl+C 退出)`));
  assert.equal((await visibleWindows(pid)).length, 0);
  assert.equal((await fetch(`${program.address}/healthz`)).status, 200);
  program.child.kill('SIGTERM');
  assert.equal(await program.exit, 0);
  assert.match(home.log(), /\[desktop\] 本进程服务已停止/);
});

test('a second start beside a headless copy shows the notice as a dialog, and ends when it is closed', async () => {
  const home = makeHome({ port: await freePort(), access_key: KEY });
  const headless = await start(home, { env: { CORVANE_HEADLESS: '1' } });
  const second = spawn(BINARY, ['--data-dir', home.data], { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  second.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => second.once('exit', (code) => r(code)));
  try {
    const [dialog] = await waitFor('the dialog', async () => {
      try {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(second.pid), '--name', '^Corvane$']);
        return stdout.split('\n').filter(Boolean);
      } catch {
        return null;
      }
    });
    assert.match(err, /\[Corvane\] Corvane 已经在运行中,请从系统托盘打开已有窗口。/);
    if (FBDIR) {
      await sleep(500);  // drawn
      const g = await geometry(dialog);
      fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
      screenshot(path.join(FBDIR, 'Xvfb_screen0'), { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT }, path.join(SCREENSHOT_DIR, 'desktop-already-running.png'));
    }
    await closeWindow(dialog);
    assert.equal(await exited, 1);
    assert.equal((await fetch(`${headless.address}/healthz`)).status, 200);
  } finally {
    second.kill('SIGKILL');
    headless.child.kill('SIGTERM');
  }
  assert.equal(await headless.exit, 0);
});

test('without a display the program runs headless and prints the console address', async () => {
  const home = makeHome({ port: await freePort(), access_key: KEY });
  const env = { DISPLAY: '', WAYLAND_DISPLAY: '' };
  const program = await start(home, { env });
  assert.equal(program.window, false);
  assert.match(program.output(), /\(Ctrl\+C 退出\)/);
  assert.equal((await fetch(`${program.address}/healthz`)).status, 200);
  assert.match(home.log(), /\[desktop\] 无窗口运行: 没有图形显示/);
  program.child.kill('SIGTERM');
  assert.equal(await program.exit, 0);
});

// The desktop libraries and the module that links them, as they show in a process's memory map.
const DESKTOP_LIBRARIES = /\/(libgtk-3|libwebkit2gtk-4\.1|libayatana-appindicator3|libcorvane-desktop)\.so/;
const desktopMapped = (pid) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').filter((l) => DESKTOP_LIBRARIES.test(l));

test('a headless start loads none of the desktop libraries; a start with a window does', async () => {
  const cases = [
    { name: 'CORVANE_HEADLESS with a display', env: { CORVANE_HEADLESS: '1' }, window: false },
    { name: 'no display', env: { DISPLAY: '', WAYLAND_DISPLAY: '' }, window: false },
    { name: 'a window (the control: the check sees them when they are there)', env: {}, window: true },
  ];
  for (const c of cases) {
    const home = makeHome({ port: await freePort(), access_key: KEY });
    const program = await start(home, { env: c.env });
    try {
      assert.equal(program.window, c.window, c.name);
      const mapped = desktopMapped(program.child.pid);
      if (c.window) {
        for (const lib of ['libgtk-3', 'libwebkit2gtk-4.1', 'libcorvane-desktop']) {
          assert.ok(mapped.some((l) => l.includes(`/${lib}.so`)), `${c.name}: ${lib} not mapped`);
        }
      } else {
        assert.deepEqual(mapped, [], c.name);
      }
    } finally {
      program.child.kill('SIGTERM');
    }
    assert.equal(await program.exit, 0, c.name);
  }
});

test('the desktop module: found in the installed layout; missing or broken, the program runs headless', async () => {
  const built = path.dirname(fs.realpathSync(BINARY));
  const cases = [
    // bin/corvane and lib/corvane/libcorvane-desktop.so, as the package installs them.
    { name: 'installed layout', module: 'lib/corvane/libcorvane-desktop.so', window: true },
    // A search path that holds the module must not be where the program finds it.
    { name: 'missing', env: { LD_LIBRARY_PATH: built }, log: /\[desktop\] 无窗口运行: 找不到桌面组件 libcorvane-desktop\.so/ },
    { name: 'not a library', module: 'bin/libcorvane-desktop.so', broken: true, log: /\[desktop\] 无窗口运行: 无法加载桌面组件 \S+\/bin\/libcorvane-desktop\.so: / },
  ];
  for (const c of cases) {
    const home = makeHome({ port: await freePort(), access_key: KEY });
    const binary = path.join(home.home, 'bin', 'corvane');
    fs.mkdirSync(path.dirname(binary));
    fs.copyFileSync(BINARY, binary);
    fs.chmodSync(binary, 0o755);
    if (c.module) {
      const module = path.join(home.home, c.module);
      fs.mkdirSync(path.dirname(module), { recursive: true });
      if (c.broken) fs.writeFileSync(module, 'not a shared library\n');
      else fs.copyFileSync(path.join(built, 'libcorvane-desktop.so'), module);
    }
    const program = await start(home, { binary, env: c.env });
    try {
      assert.equal(program.window, Boolean(c.window), `${c.name}\n${program.output()}`);
      if (!c.window) {
        assert.match(program.output(), /\(Ctrl\+C 退出\)/, c.name);
        assert.equal((await fetch(`${program.address}/healthz`)).status, 200, c.name);
        assert.match(home.log(), c.log, c.name);
        // One line says why, as for any headless start.
        assert.equal(home.log().match(/无法加载桌面组件|找不到桌面组件/g).length, 1, `${c.name}\n${home.log()}`);
        assert.deepEqual(desktopMapped(program.child.pid), [], c.name);
      }
    } finally {
      program.child.kill('SIGTERM');
    }
    assert.equal(await program.exit, 0, c.name);
  }
});
