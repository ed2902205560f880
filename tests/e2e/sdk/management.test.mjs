// Channels managed through the API while the program runs: a change serves the very next call, a deleted channel
// stops serving, and every change is found in config.json after a restart. No answer and no log line ever shows
// a channel's key.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eManagementKey0123456789abcdefghijABCD';
const CHANNEL_KEY = 'sk-e2e-channel-secret-0123456789';
let upstream, program, openai;
const answers = [];

async function api(method, path, body) {
  const res = await fetch(`${program.address}/api${path}`, {
    method,
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  answers.push(text);
  return { status: res.status, body: JSON.parse(text) };
}

const chat = (model) => openai.chat.completions.create({ model, messages: [{ role: 'user', content: 'hi' }] });

async function notConfigured(model) {
  await assert.rejects(chat(model), (err) => {
    assert.equal(err.status, 404);
    assert.match(err.message, new RegExp(`未在任何启用渠道中配置模型 "${model}"`));
    return true;
  });
}

before(async () => {
  upstream = await startMockUpstream();
  program = await startProgram({ access_key: KEY, channels: [] });
  openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
});

test('a channel created, changed and deleted through the API serves calls at once', async () => {
  await notConfigured('live-model');
  const created = await api('POST', '/channels', {
    name: 'Live', base_url: upstream.base('main'), api_key: CHANNEL_KEY, models: ['live-model'],
  });
  assert.equal(created.status, 200);
  assert.equal(created.body.key_mask, 'sk-e2e****6789');
  const id = created.body.id;

  const r = await chat('live-model');
  assert.equal(r.choices[0].message.content, 'Hello');
  assert.equal(upstream.seen.at(-1).headers.authorization, `Bearer ${CHANNEL_KEY}`);

  const updated = await api('PUT', `/channels/${id}`, { api_key: created.body.key_mask, models: ['next-model'] });
  assert.equal(updated.status, 200);
  assert.deepEqual(updated.body.models, ['next-model']);
  assert.equal((await chat('next-model')).choices[0].message.content, 'Hello');
  assert.equal(upstream.seen.at(-1).headers.authorization, `Bearer ${CHANNEL_KEY}`); // the mask kept the key
  await notConfigured('live-model');

  assert.equal((await api('DELETE', `/channels/${id}`)).status, 200);
  await notConfigured('next-model');
  assert.equal((await api('DELETE', `/channels/${id}`)).status, 404);
});

test('changes survive a restart on the same data directory', async () => {
  const created = await api('POST', '/channels', {
    name: 'Kept', base_url: upstream.base('main'), api_key: CHANNEL_KEY, models: ['kept-model'], priority: 3,
  });
  assert.equal(created.status, 200);
  assert.equal((await api('PUT', `/channels/${created.body.id}`, { note: 'after restart' })).status, 200);
  assert.equal((await api('PUT', '/settings', { access_key: KEY, log_keep: 5000 })).status, 200);

  await program.restart();
  openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });

  const onDisk = program.config();
  assert.equal(onDisk.log_keep, 5000);
  assert.deepEqual(onDisk.channels.map((c) => [c.name, c.note, c.priority, c.api_key]),
    [['Kept', 'after restart', 3, CHANNEL_KEY]]);
  const list = await api('GET', '/channels');
  assert.deepEqual(list.body.channels.map((c) => c.id), [created.body.id]);
  assert.equal((await chat('kept-model')).choices[0].message.content, 'Hello');
});

test('no answer and no log line shows the channel key', async () => {
  const test = await api('POST', `/channels/${(await api('GET', '/channels')).body.channels[0].id}/test`, {});
  assert.equal(test.body.ok, true);
  for (const a of answers) assert.ok(!a.includes(CHANNEL_KEY), a);
  assert.ok(!program.log().includes(CHANNEL_KEY));
});
