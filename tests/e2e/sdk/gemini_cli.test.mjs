// The real Gemini CLI (from npm, as users install it) through the real program, set up by exactly the files the
// tools page writes: the program writes ~/.gemini/.env and ~/.gemini/settings.json into a home of the test's own,
// and `gemini -p` completes a prompt with that home - on a Gemini channel (its own protocol) and on a channel that
// offers only chat completions (through the bridge).
//
// What the run adds, none of it in the home's files: GEMINI_CLI_TRUST_WORKSPACE=true, since Gemini CLI reads
// ~/.gemini/.env only in a folder the user trusts (a user answers its trust prompt once per folder);
// GEMINI_CLI_NO_RELAUNCH, so that it runs in this process rather than a child of it; and the working folder's own
// .gemini/settings.json, which turns off its usage statistics (sent to Google) and its update checks. No variable
// of the test's environment that Gemini CLI reads for its sign-in or address is passed on.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { callsOf } from './bridge_support.mjs';
import { assertChatRequest, assertGeminiRequest, startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eGeminiCliKey0123456789abcdefghijklm';
const GEMINI = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules', '.bin', 'gemini');
const CHECKS = { 'chat-only': assertChatRequest, 'gemini-only': assertGeminiRequest };
const QUIET = { privacy: { usageStatisticsEnabled: false }, general: { enableAutoUpdate: false, enableAutoUpdateNotification: false } };

let upstream, program, home;

before(async () => {
  upstream = await startMockUpstream();
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-gcli-home-'));
  program = await startProgram({
    access_key: KEY,
    channels: [
      { id: 'gemini-only', name: 'Gemini-only', kind: 'gemini', base_url: upstream.base('gemini-only'),
        api_key: 'AIza-gem', models: ['gemini-bridge'], enabled: true },
      { id: 'chat-only', name: 'Chat-only', kind: 'openai', base_url: upstream.base('chat-only'), api_key: 'sk-chat',
        models: ['gpt-gc'], enabled: true, responses_api: 'chat' },
    ],
  }, { env: { CORVANE_HOME: home } });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// The tools page's write, through the program's API; the files' texts as written.
async function writeConfig(model) {
  const res = await fetch(`${program.address}/api/tools/gemini`, {
    method: 'PUT', headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ model }),
  });
  const result = await res.json();
  assert.equal(res.status, 200, JSON.stringify(result));
  const files = ['.env', 'settings.json'].map((name) => path.join(home, '.gemini', name));
  files.forEach((f, i) => assert.equal(fs.readFileSync(f, 'utf8'), result.files[i].content));
  return Object.fromEntries(files.map((f) => [f, fs.readFileSync(f, 'utf8')]));
}

// One `gemini -p` with the test's home, in a working folder inside it: Gemini CLI looks for a .env from the
// working folder up, and finds none before the home's own.
async function gemini(prompt) {
  const work = fs.mkdtempSync(path.join(home, 'work-'));
  fs.mkdirSync(path.join(work, '.gemini'));
  fs.writeFileSync(path.join(work, '.gemini', 'settings.json'), JSON.stringify(QUIET));
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (/^(GEMINI_|GOOGLE_|CLOUD_SHELL)/.test(name)) delete env[name];
  // TMPDIR too: Gemini CLI writes its error reports there.
  Object.assign(env, {
    HOME: home, TMPDIR: home, GEMINI_CLI_NO_RELAUNCH: 'true', GEMINI_CLI_TRUST_WORKSPACE: 'true', NO_COLOR: '1',
  });
  const child = spawn(process.execPath, [GEMINI, '-p', prompt], { cwd: work, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 120_000);
    child.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
  return { code, out };
}

const cases = [
  { name: 'a Gemini channel', channel: 'gemini-only', model: 'gemini-bridge', channelName: 'Gemini-only' },
  { name: 'a chat-only channel', channel: 'chat-only', model: 'gpt-gc', channelName: 'Chat-only' },
];

for (const c of cases) {
  test(`Gemini CLI completes a prompt on ${c.name} with the files the tools page wrote`, async () => {
    const written = await writeConfig(c.model);
    const [env, settings] = Object.values(written);
    assert.equal(env, `GEMINI_API_KEY=${KEY}\nGOOGLE_GEMINI_BASE_URL=${program.address}\n`);
    assert.deepEqual(JSON.parse(settings), { model: { name: c.model }, security: { auth: { selectedType: 'gemini-api-key' } } });

    const mark = upstream.seen.length;
    const run = await gemini('Say hello to the relay');
    assert.equal(run.code, 0, run.out);
    assert.match(run.out, /Hello/);

    const sent = upstream.seen.slice(mark).filter((s) => !/\/models(\?|$)/.test(s.path));
    assert.ok(sent.length >= 1, 'no call reached the channel');
    for (const s of sent) {
      assert.equal(s.channel, c.channel);
      CHECKS[c.channel](s);
      assert.ok(!JSON.stringify(s.headers).includes(KEY), 'the access key reached the channel');
    }
    assert.ok(sent.some((s) => JSON.stringify(s.body).includes('Say hello to the relay')));

    const calls = await callsOf(program, KEY, 'Gemini CLI', sent.length);
    assert.equal(calls.length, sent.length);
    for (const call of calls) {
      assert.equal(call.status, 200);
      assert.equal(call.model, c.model);
      assert.equal(call.channel, c.channelName);
    }
    // Gemini CLI read the files and left them as the tools page wrote them.
    for (const [file, text] of Object.entries(written)) assert.equal(fs.readFileSync(file, 'utf8'), text, file);
  });
}
