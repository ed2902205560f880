// The official clients, calling through the real program to scripted channels: every answer and every stream
// must parse in the SDK exactly as it would against the provider.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

import { startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eTestKey0123456789abcdefghijABCDEFGHIJ';
let upstream, program, openai, anthropic;

before(async () => {
  upstream = await startMockUpstream();
  const channel = (id, name, kind, models, priority) => ({
    id, name, kind, base_url: upstream.base(id), api_key: `sk-${id}`, models, enabled: true, priority,
  });
  program = await startProgram({
    access_key: KEY,
    channels: [
      channel('fail', 'Flaky', 'openai', ['gpt-test'], 1),
      channel('main', 'Main', 'openai', ['gpt-test', 'embed-test'], 5),
      channel('pinned', 'Pinned', 'openai', ['gpt-test'], 10),
      channel('claude', 'Claude', 'anthropic', ['claude-test'], 5),
    ],
    max_body: 1048576,
  });
  openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
  anthropic = new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0 });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
});

test('chat completion, whole', async () => {
  const r = await openai.chat.completions.create({ model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(r.choices[0].message.content, 'Hello');
  assert.equal(r.usage.prompt_tokens, 11);
});

test('chat completion, streamed', async () => {
  const stream = await openai.chat.completions.create({
    model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }], stream: true, stream_options: { include_usage: true },
  });
  let text = '';
  let usage;
  for await (const chunk of stream) {
    text += chunk.choices[0]?.delta?.content ?? '';
    if (chunk.usage) usage = chunk.usage;
  }
  assert.equal(text, 'Hello');
  assert.equal(usage.completion_tokens, 2);
});

test('responses, streamed', async () => {
  const stream = await openai.responses.create({ model: 'gpt-test', input: 'hi', stream: true });
  let text = '';
  let completed;
  for await (const ev of stream) {
    if (ev.type === 'response.output_text.delta') text += ev.delta;
    if (ev.type === 'response.completed') completed = ev.response;
  }
  assert.equal(text, 'Hello');
  assert.equal(completed.status, 'completed');
  assert.equal(completed.output_text ?? completed.output[0].content[0].text, 'Hello');
});

test('embeddings', async () => {
  const r = await openai.embeddings.create({ model: 'embed-test', input: 'hi' });
  assert.deepEqual(Array.from(r.data[0].embedding), [0.25, -0.5, 1]);
});

test('messages to an Anthropic-style channel, whole', async () => {
  const r = await anthropic.messages.create({
    model: 'claude-test', max_tokens: 64, messages: [{ role: 'user', content: 'hi' }],
  });
  assert.equal(r.content[0].text, 'Hello');
  assert.equal(r.usage.cache_read_input_tokens, 4);
  const seen = upstream.seen.filter((s) => s.channel === 'claude').at(-1);
  assert.equal(seen.headers['x-api-key'], 'sk-claude');
  assert.equal(seen.headers.authorization, undefined);
  assert.ok(seen.headers['anthropic-version']);
});

test('messages to an Anthropic-style channel, streamed', async () => {
  const stream = anthropic.messages.stream({
    model: 'claude-test', max_tokens: 64, messages: [{ role: 'user', content: 'hi' }],
  });
  const deltas = [];
  stream.on('text', (t) => deltas.push(t));
  const final = await stream.finalMessage();
  assert.deepEqual(deltas, ['Hel', 'lo']);
  assert.equal(final.content[0].text, 'Hello');
  assert.equal(final.stop_reason, 'end_turn');
  assert.equal(final.usage.output_tokens, 2);
});

test('a failing channel is skipped for the next one', () => {
  const byChannel = (c) => upstream.seen.filter((s) => s.channel === c && s.path === '/v1/chat/completions');
  assert.ok(byChannel('fail').length >= 1, 'the first candidate was tried');
  assert.ok(byChannel('main').length >= 2, 'and the next one answered');
  for (const s of byChannel('fail')) assert.equal(s.headers.authorization, 'Bearer sk-fail');
});

test('a call pinned with "@" goes to that channel only, with the bare model name', async () => {
  const before = upstream.seen.length;
  const r = await openai.chat.completions.create({ model: 'gpt-test@Pinned', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(r.choices[0].message.content, 'from pinned');
  const calls = upstream.seen.slice(before);
  assert.deepEqual(calls.map((s) => s.channel), ['pinned']);
  assert.equal(calls[0].body.model, 'gpt-test');
  // The call is recorded just after the client has its answer.
  const line = /model=gpt-test\(路由 gpt-test@Pinned →\) channel=Pinned -> 200/;
  for (let i = 0; i < 100 && !line.test(program.log()); i++) await new Promise((r) => setTimeout(r, 20));
  assert.match(program.log(), line);
});

test('errors reach the SDK as API errors', async () => {
  await assert.rejects(
    openai.chat.completions.create({ model: 'nope', messages: [{ role: 'user', content: 'hi' }] }),
    (e) => e.status === 404 && /未在任何启用渠道中配置模型 "nope"/.test(e.message),
  );
  const bad = new OpenAI({ apiKey: 'wrong', baseURL: `${program.address}/v1`, maxRetries: 0 });
  await assert.rejects(bad.models.list(), (e) => e.status === 401);
});

test('a body over the limit reaches Node\'s fetch as the 413 answer, never as a broken connection', async () => {
  const body = JSON.stringify({ model: 'gpt-test', messages: [{ role: 'user', content: 'x'.repeat(8_000_000) }] });
  const outcomes = [];
  for (let i = 0; i < 20; i++) {
    try {
      const r = await fetch(`${program.address}/v1/chat/completions`, {
        method: 'POST', headers: { authorization: `Bearer ${KEY}`, 'content-type': 'application/json' }, body,
      });
      outcomes.push(`${r.status} ${(await r.json()).error.message}`);
    } catch (e) {
      outcomes.push(`${e.cause?.code ?? e.message}`);
    }
  }
  assert.deepEqual(new Set(outcomes), new Set(['413 请求体超过大小限制']));
  // An early refusal without any body read (401) arrives the same way.
  const r = await fetch(`${program.address}/v1/chat/completions`, { method: 'POST', body });
  assert.equal(r.status, 401);
});
