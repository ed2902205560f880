// The real opencode (from npm, as users install it) through the real program, set up by exactly the file the tools
// page writes: the program writes ~/.config/opencode/opencode.json into a home of the test's own, and
// `opencode run` completes a prompt with that home - on a channel that offers only chat completions (opencode's own
// protocol) and on a Gemini channel (through the bridge). opencode is kept off the network: the models.dev
// catalogue is not fetched (OPENCODE_DISABLE_MODELS_FETCH), no update is looked for (OPENCODE_DISABLE_AUTOUPDATE),
// and the plugin package it installs in the background into its config directory is looked up in npm's cache only
// (npm_config_offline); the provider package @ai-sdk/openai-compatible ships inside opencode.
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

const KEY = 'cv-e2eOpenCodeKey0123456789abcdefghijklmn';
// The platform package holds the program itself; the opencode-ai wrapper only picks it, and names packages of other
// platforms that the registry here does not hold, so that npm ci cannot take its lock.
const OPENCODE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules', 'opencode-linux-x64', 'bin', 'opencode');
const CHECKS = { 'chat-only': assertChatRequest, 'gemini-only': assertGeminiRequest };

let upstream, program, home;
const scratch = [];

before(async () => {
  upstream = await startMockUpstream();
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-opencode-home-'));
  scratch.push(home);
  program = await startProgram({
    access_key: KEY,
    channels: [
      { id: 'chat-only', name: 'Chat-only', kind: 'openai', base_url: upstream.base('chat-only'), api_key: 'sk-chat',
        models: ['gpt-oc'], enabled: true, responses_api: 'chat' },
      { id: 'gemini-only', name: 'Gemini-only', kind: 'gemini', base_url: upstream.base('gemini-only'),
        api_key: 'AIza-gem', models: ['gemini-bridge'], enabled: true },
    ],
  }, { env: { CORVANE_HOME: home } });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

// The tools page's write, through the program's API.
async function writeConfig(model) {
  const res = await fetch(`${program.address}/api/tools/opencode`, {
    method: 'PUT', headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ model }),
  });
  const result = await res.json();
  assert.equal(res.status, 200, JSON.stringify(result));
  const file = path.join(home, '.config', 'opencode', 'opencode.json');
  assert.equal(fs.readFileSync(file, 'utf8'), result.files[0].content);
  return file;
}

// One `opencode run` with the test's home as HOME and as every XDG directory, in an empty working directory.
async function opencode(prompt) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-opencode-work-'));
  scratch.push(work);
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (/^(OPENCODE_|XDG_)/.test(name)) delete env[name];
  Object.assign(env, {
    HOME: home,
    TMPDIR: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    OPENCODE_DISABLE_MODELS_FETCH: '1',
    OPENCODE_DISABLE_AUTOUPDATE: '1',
    OPENCODE_DISABLE_PROJECT_CONFIG: '1',
    npm_config_offline: 'true',
    NO_COLOR: '1',
  });
  const child = spawn(OPENCODE, ['run', prompt], { cwd: work, env, stdio: ['ignore', 'pipe', 'pipe'] });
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
  { name: 'a chat-only channel', channel: 'chat-only', model: 'gpt-oc', channelName: 'Chat-only' },
  { name: 'a Gemini channel', channel: 'gemini-only', model: 'gemini-bridge', channelName: 'Gemini-only' },
];

for (const c of cases) {
  test(`opencode completes a prompt on ${c.name} with the file the tools page wrote`, async () => {
    const file = await writeConfig(c.model);
    const written = fs.readFileSync(file, 'utf8');
    const config = JSON.parse(written);
    assert.equal(config.model, `corvane/${c.model}`);
    assert.deepEqual(config.provider.corvane.options, { apiKey: KEY, baseURL: `${program.address}/v1` });

    const mark = upstream.seen.length;
    const run = await opencode('Say hello to the relay');
    assert.equal(run.code, 0, run.out);
    assert.match(run.out, /Hello/);

    // Every model call went to the channel, as its protocol has it, with the channel's own key: opencode's title
    // request and the turn itself (with opencode's tools).
    const sent = upstream.seen.slice(mark).filter((s) => !/\/models(\?|$)/.test(s.path));
    assert.ok(sent.length >= 1, 'no call reached the channel');
    for (const s of sent) {
      assert.equal(s.channel, c.channel);
      CHECKS[c.channel](s);
      assert.ok(!JSON.stringify(s.headers).includes(KEY), 'the access key reached the channel');
    }
    assert.ok(sent.some((s) => JSON.stringify(s.body).includes('Say hello to the relay')));

    const calls = await callsOf(program, KEY, 'opencode', sent.length);
    assert.equal(calls.length, sent.length);
    for (const call of calls) {
      assert.equal(call.status, 200);
      assert.equal(call.model, c.model);
      assert.equal(call.channel, c.channelName);
    }
    // opencode read the file and left it as the tools page wrote it.
    assert.equal(fs.readFileSync(file, 'utf8'), written);
  });
}
