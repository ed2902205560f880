// The real program against what any local process or web page can do to it: floods of connections, bodies that
// never come, a channel that leads back to the program, forged log lines; and what it leaves to other processes
// (inherited descriptors) and other users (file modes).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eHostileKey0123456789abcdefghijABCDEFG';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let upstream;

before(async () => {
  upstream = await startMockUpstream();
});

after(async () => {
  await upstream?.close();
});

const mainChannel = () => ({
  id: 'main', name: 'Main', base_url: upstream.base('main'), api_key: 'sk-main', models: ['gpt-test'], enabled: true,
});

// A raw connection that records what arrives and whether the program closed it.
function openConnection(address) {
  const { hostname, port } = new URL(address);
  const socket = net.connect(Number(port), hostname);
  const conn = { socket, data: '', closed: false, error: null };
  conn.ready = new Promise((resolve) => {
    socket.once('connect', resolve);
    socket.once('error', resolve);
  });
  socket.on('data', (d) => { conn.data += d; });
  socket.on('error', (e) => { conn.error = e.code; });
  socket.on('close', () => { conn.closed = true; });
  return conn;
}

async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check() && Date.now() < end) await sleep(20);
  return check();
}

async function healthz(address) {
  try {
    return (await fetch(`${address}/healthz`)).status;
  } catch (e) {
    return e.cause?.code ?? e.message;
  }
}

function openFilesLimit(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.slice('Max open files'.length).trim().split(/\s+/);
  return { soft, hard };
}

test('connections past the limit are answered 503 and the program serves on afterwards', async () => {
  // Started with the usual low soft limit: the program raises it to the hard one.
  const program = await startProgram({ access_key: KEY, channels: [mainChannel()] }, { fdLimit: { soft: 256 } });
  try {
    const limits = openFilesLimit(program.pid());
    assert.equal(limits.soft, limits.hard);

    const conns = Array.from({ length: 600 }, () => openConnection(program.address));
    await Promise.all(conns.map((c) => c.ready));
    const refused = () => conns.filter((c) => c.closed && c.data.startsWith('HTTP/1.1 503 Service Unavailable'));
    assert.ok(await until(() => refused().length >= 88), `${refused().length} refused`);
    await sleep(200);
    assert.equal(refused().length, 88);  // the 512 others are held, waiting for their request
    assert.match(refused()[0].data, /"message":"服务繁忙:同时连接数已达上限 512,请稍后重试"/);
    assert.equal(await healthz(program.address), 503);

    for (const c of conns) c.socket.destroy();
    let status;
    for (let i = 0; i < 250 && status !== 200; i++) {
      status = await healthz(program.address);
      if (status !== 200) await sleep(20);
    }
    assert.equal(status, 200);
    const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
    const r = await openai.chat.completions.create({ model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }] });
    assert.equal(r.choices[0].message.content, 'Hello');
    assert.equal(program.log().split('同时连接数已达上限 512').length - 1, 1);
  } finally {
    await program.stop();
  }
});

// Not for a sanitizer build (its test preset sets ASAN_OPTIONS): UBSan checks a dynamic type by testing memory
// through a pipe, and with no descriptor left it reports valid objects as having an invalid vptr, and aborts.
const sanitized = process.env.ASAN_OPTIONS !== undefined;

test('out of descriptors, connections wait and the program lives on', { skip: sanitized && 'sanitizer build' }, async () => {
  // A hard limit the program cannot raise: connections past it stay queued instead of ending the process.
  const program = await startProgram({ access_key: KEY, channels: [mainChannel()] }, { fdLimit: { soft: 64, hard: 64 } });
  try {
    const conns = Array.from({ length: 120 }, () => openConnection(program.address));
    await Promise.all(conns.map((c) => c.ready));
    await sleep(300);
    assert.ok(program.alive());
    for (const c of conns) c.socket.destroy();
    let status;
    for (let i = 0; i < 250 && status !== 200; i++) {
      status = await healthz(program.address);
      if (status !== 200) await sleep(20);
    }
    assert.equal(status, 200);
    assert.ok(program.alive());
  } finally {
    await program.stop();
  }
});

test('a declared body that never comes does not hold the connection', async () => {
  const program = await startProgram({ access_key: KEY, channels: [mainChannel()] });
  try {
    // No key: answered at once, then closed once the linger time has passed without the body.
    const conn = openConnection(program.address);
    await conn.ready;
    conn.socket.write('POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
      'Content-Length: 100\r\n\r\n{"model"');
    assert.ok(await until(() => conn.closed, 8000), `still open after: ${conn.data}`);
    assert.match(conn.data, /^HTTP\/1\.1 401 Unauthorized/);
  } finally {
    await program.stop();
  }
});

test('a channel that points at the program itself fails once, with a clear reason', async () => {
  const program = await startProgram({ access_key: KEY, channels: [mainChannel()] });
  try {
    const api = (method, p, body) => fetch(`${program.address}/api${p}`, {
      method, headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    // The key the program asks of its clients: the relayed call would pass it and come back as a new call.
    const created = await (await api('POST', '/channels', {
      name: 'Myself', base_url: program.address, api_key: KEY, models: ['loop-model'],
    })).json();
    assert.match(created.warning, /指向本服务自身/);
    const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
    await assert.rejects(
      openai.chat.completions.create({ model: 'loop-model', messages: [{ role: 'user', content: 'hi' }] }),
      (e) => e.status === 502 && /渠道 "Myself" 的地址指向本服务自身,请求回环已拒绝/.test(e.message),
    );
    assert.ok(await until(() => program.log().includes('model=loop-model')));
    await sleep(200);
    assert.equal(program.log().split('model=loop-model').length - 1, 1, program.log());
    assert.ok(program.log().includes('[route] 渠道 "Myself": 渠道地址'));
    // The program still serves.
    const r = await openai.chat.completions.create({ model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }] });
    assert.equal(r.choices[0].message.content, 'Hello');
  } finally {
    await program.stop();
  }
});

test('a model name cannot forge or colour log lines', async () => {
  const program = await startProgram({ access_key: KEY, channels: [mainChannel()] });
  try {
    const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
    const forged = 'x\r\n2026/01/01 00:00:00 [desktop] 已在 1 启动中转服务\x1b[31m';
    await assert.rejects(openai.chat.completions.create({ model: forged, messages: [] }), (e) => e.status === 404);
    assert.ok(await until(() => program.log().includes('model=x\\r\\n2026/01/01')), program.log());
    const lines = program.log().split('\n');
    assert.ok(!lines.some((l) => l.startsWith('2026/01/01 00:00:00')), program.log());
    assert.ok(!program.log().includes('\x1b'));
  } finally {
    await program.stop();
  }
});

test('no web page can make a model call without a preflight', async () => {
  const program = await startProgram({ channels: [mainChannel()] });  // no access key
  try {
    const calls = () => upstream.seen.filter((s) => s.path === '/v1/chat/completions').length;
    const before = calls();
    const call = (headers, body = '{"model":"gpt-test","messages":[]}') =>
      fetch(`${program.address}/v1/chat/completions`, { method: 'POST', headers, body });
    assert.equal((await call({ 'Content-Type': 'text/plain' })).status, 415);
    assert.equal((await call({ 'Content-Type': 'application/x-www-form-urlencoded' }, 'a=b')).status, 415);
    assert.equal((await call({ 'Content-Type': 'application/json', Origin: 'null' })).status, 403);
    assert.equal((await call({ 'Content-Type': 'application/json', 'Sec-Fetch-Site': 'cross-site' })).status, 403);
    assert.equal(calls(), before);
    const ok = await call({ 'Content-Type': 'application/json' });
    assert.equal(ok.status, 200);
    assert.equal(ok.headers.get('x-content-type-options'), 'nosniff');
    const page = await fetch(`${program.address}/`);
    assert.equal(page.headers.get('content-security-policy'), "frame-ancestors 'none'");
  } finally {
    await program.stop();
  }
});

test('descriptors are not inherited and files are private to the user', async () => {
  const program = await startProgram({ access_key: KEY, channels: [mainChannel()] }, { programMakesDataDir: true });
  try {
    const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
    await openai.chat.completions.create({ model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }] });
    const held = openConnection(program.address);  // an accepted connection, waiting for its request
    await held.ready;
    await sleep(100);
    // Every descriptor past the standard three is close-on-exec: a child (the window's helpers) inherits none of
    // them, not the listening socket, the log, a connection or a channel's pooled connection.
    // Descriptors this test process leaves open on exec reach the program too: they are not the program's own.
    const leaky = (pid) => {
      const out = new Map();
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`).map(Number).filter((n) => n > 2)) {
        try {
          const flags = parseInt(/flags:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))[1], 8);
          if (!(flags & 0o2000000)) out.set(fd, fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        } catch { /* closed meanwhile */ }
      }
      return out;
    };
    const ours = leaky(process.pid);
    const inherited = [...leaky(program.pid())].filter(([fd, target]) => ours.get(fd) !== target);
    assert.deepEqual(inherited, []);
    held.socket.destroy();

    await program.halt();  // the stores are saved on the way out
    const mode = (p) => (fs.statSync(p).mode & 0o777).toString(8);
    assert.equal(mode(program.dataDir), '700');
    assert.equal(mode(path.join(program.dataDir, 'corvane.log')), '600');
    assert.equal(mode(path.join(program.configDir, 'stats.json')), '600');
    const logs = path.join(program.configDir, 'logs');
    assert.equal(mode(logs), '700');
    const shards = fs.readdirSync(logs);
    assert.ok(shards.length > 0);
    for (const f of shards) assert.equal(mode(path.join(logs, f)), '600', f);
  } finally {
    await program.stop();
  }
});
